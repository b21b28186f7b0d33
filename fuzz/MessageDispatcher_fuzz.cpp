// Feeds an admitted session's messages to the streaming server's dispatcher:
// the first byte picks the channel, the rest is the message (opcode, JSON,
// and whatever follows). The server runs over fake pipelines, so every
// START, UPDATE and STOP goes through session control for real.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "NerinServerImpl.h"
#include "ServerFakes.h"

namespace {

struct Harness {
    Harness() {
        NerinServerImpl::Options options;
        options.createVideoPipeline = [](nerin::NerinVideoCompositor** pp) {
            *pp = new servertest::FakeVideoPipeline();
            (*pp)->Acquire();
            return VEMO_OK;
        };
        options.createAudioPipeline = [](nerin::NerinAudioOutput** pp) {
            *pp = new servertest::FakeAudioPipeline();
            (*pp)->Acquire();
            return VEMO_OK;
        };
        NerinServerImpl::Create(&pServer, options);
        pImpl = static_cast<NerinServerImpl*>(pServer.GetPtr());
        pServer->SetProperty(L"CfgPath", vemo::VemoScopedVariant(L"/nonexistent/settings.json"));
        pServer->SetProperty(L"EnableNetwork", vemo::VemoScopedVariant(false));
        pServer->SetProperty(L"Microphone", vemo::VemoScopedVariant(true));
        pServer->AddCallback(&callback);
        pServer->Initialize(nullptr);
    }
    servertest::AcceptingServerCallback callback;
    vemo::VemoInterfacePtr_T<nerin::NerinServer> pServer;
    NerinServerImpl* pImpl = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    if (size < 1) {
        return 0;
    }
    vemo::VemoInterfacePtr_T<servertest::FakeTarnSession> pSession;
    pSession.Attach(new servertest::FakeTarnSession());
    pSession->Acquire();
    vemo::SetProperty(static_cast<vemo::VemoPropertyStorage*>(pSession.GetPtr()), L"TarnClientAddr", "10.0.0.2");
    if (harness.pImpl->OnClientConnected(pSession.GetPtr()) != VEMO_OK ||
        !harness.pImpl->AuthorizeConnecitonFromDevice(pSession.GetPtr(), "fuzz")) {
        return 0;
    }
    // Several messages per input: a length byte before each.
    size_t at = 0;
    uint16_t id = 0;
    while (at < size && harness.pImpl->FindUserBySession(pSession.GetPtr())) {
        const int32_t channel = data[at] % 10;
        const size_t length = at + 1 < size ? data[at + 1] : 0;
        at += 2;
        const size_t take = std::min(length == 0 ? size - std::min(at, size) : length, size - std::min(at, size));
        const std::vector<uint8_t> message(data + std::min(at, size), data + std::min(at, size) + take);
        harness.pImpl->GetDispatcher().Deliver(pSession.GetPtr(), channel, id++, message.data(),
                                               static_cast<uint32_t>(message.size()),
                                               harness.pImpl->FindUserBySession(pSession.GetPtr()));
        at += take;
    }
    harness.pImpl->OnTerminate(pSession.GetPtr(), 0);
    return 0;
}
