/*
 * Puts a real NerinServerImpl between recording pipelines and fake sessions, so that tests can
 * drive session control with EnableNetwork set to false. SetUp passes the server factories that
 * return the fixture's own pipelines, so the server's calls end up in counters and parameter
 * copies the test can read. A test makes a session with NewSession, passes it to Admit, then reads
 * what the server sent with SentOn or SawText. SetUp must come first, because Admit works through
 * the server pointer set there.
 */
#include "SessionFakes.h"

#include "VemoPropertyInfo.h"

namespace servertest {

namespace {

template <class Storage>
void Declare(Storage& storage, const wchar_t* name,
             vemo::VEMO_VARIANT_TYPE type, const vemo::VemoScopedVariant& value, const vemo::VemoScopedVariant& min,
             const vemo::VemoScopedVariant& max) {
    // Assigning through the index replaces whatever the storage already holds under this name.
    storage[name] = std::make_shared<vemo::VemoPropertyInfoImpl>(name, name, type, 0, value, min, max, uint32_t{3});
}

}  // namespace

// After the type come the starting value, the minimum and the maximum: FrameRate starts at 75 and
// is declared from 10 to 10000.
RecordingVideoPipeline::RecordingVideoPipeline() {
    using V = vemo::VemoScopedVariant;
    Declare(m_PropertiesInfo, L"FrameRate", vemo::VEMO_VARIANT_FLOAT, V(75.0f), V(10.0f), V(10000.0f));
    Declare(m_PropertiesInfo, L"CurFrameRate", vemo::VEMO_VARIANT_FLOAT, V(75.0f), V(10.0f), V(10000.0f));
    Declare(m_PropertiesInfo, L"MinFramerate", vemo::VEMO_VARIANT_FLOAT, V(30.0f), V(1.0f), V(10000.0f));
    Declare(m_PropertiesInfo, L"MaxFramerate", vemo::VEMO_VARIANT_FLOAT, V(120.0f), V(1.0f), V(10000.0f));
    // The int64_t braces keep each variant's type in step with the declared one; a bare literal
    // here would be an int.
    Declare(m_PropertiesInfo, L"VideoBitrate", vemo::VEMO_VARIANT_INT64, V(int64_t{50000000}),
            V(int64_t{1000000}), V(int64_t{170000000}));
    Declare(m_PropertiesInfo, L"MaxVideoBitrate", vemo::VEMO_VARIANT_INT64, V(int64_t{0}), V(int64_t{0}),
            V(int64_t{170000000}));
    Declare(m_PropertiesInfo, L"VideoCodec", vemo::VEMO_VARIANT_INT64, V(int64_t{0}), V(int64_t{0}), V(int64_t{3}));
    Declare(m_PropertiesInfo, L"FOV", vemo::VEMO_VARIANT_FLOAT_SIZE, V(vemo::VemoFloatSize{1.5f, 1.25f}),
            V(vemo::VemoFloatSize{0, 0}), V(vemo::VemoFloatSize{10, 10}));
    Declare(m_PropertiesInfo, L"EncoderResolution", vemo::VEMO_VARIANT_SIZE, V(vemo::VemoSize{0, 0}),
            V(vemo::VemoSize{0, 0}), V(vemo::VemoSize{100000, 100000}));
    Declare(m_PropertiesInfo, L"EyeResolution", vemo::VEMO_VARIANT_SIZE, V(vemo::VemoSize{1440, 1440}),
            V(vemo::VemoSize{0, 0}), V(vemo::VemoSize{100000, 100000}));
}

// The two extra interfaces are answered here and everything else, a null ppInterface included,
// goes to the base. With several base classes each interface can have its own address, so the cast
// must come before the pointer is stored as void. Acquire gives the caller a reference that it has
// to release.
VEMO_RESULT RecordingVideoPipeline::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface != nullptr && iid == nerin::VideoPipelineBase::IID()) {
        *ppInterface = static_cast<nerin::VideoPipelineBase*>(this);
        Acquire();
        return VEMO_OK;
    }
    if (ppInterface != nullptr && iid == tarn::VideoCodecSource::IID()) {
        *ppInterface = static_cast<tarn::VideoCodecSource*>(this);
        Acquire();
        return VEMO_OK;
    }
    return FakeVideoPipeline::QueryInterface(iid, ppInterface);
}

// Lets a caller enumerate by raising the index until VEMO_OUT_OF_RANGE. With the default codecs
// {1, 2}, index 0 gives 1, index 1 gives 2 and index 2 ends the walk. Only the codec field is
// written.
VEMO_RESULT RecordingVideoPipeline::GetCodecAt(uint32_t index, tarn::VideoCodecRecord* pCodec) {
    if (pCodec == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (index >= codecs.size()) {
        return VEMO_OUT_OF_RANGE;
    }
    pCodec->codec = codecs[index];
    return VEMO_OK;
}

VEMO_RESULT RecordingVideoPipeline::Initialize(const nerin::NerinVideoClientParams* pParams) {
    // The struct is copied because the caller's may be gone by the time a test looks; pParams must
    // not be null.
    lastParams = *pParams;
    ++initializations;
    // Asks about the calling thread only, so the lock being held by some other thread is not
    // counted.
    if (pServerLock != nullptr && pServerLock->IsHeldByCurrentThread()) {
        ++initializationsUnderLock;
    }
    initialized = true;
    return VEMO_OK;
}

VEMO_RESULT RecordingVideoPipeline::Terminate() {
    // As the real one: the stream is off until it is enabled again.
    initialized = false;
    streaming = false;
    return FakeVideoPipeline::Terminate();
}

float RecordingVideoPipeline::Float(const wchar_t* name) {
    // The result of GetProperty is ignored, so -1 is what remains if nothing is written. It lies
    // below the minimum of every float property declared above.
    float value = -1;
    vemo::GetProperty(static_cast<nerin::NerinVideoCompositor*>(this), name, &value);
    return value;
}

int64_t RecordingVideoPipeline::Int(const wchar_t* name) {
    // The integer properties are declared from 0 upwards, so -1 cannot be mistaken for a valid
    // one.
    int64_t value = -1;
    vemo::GetProperty(static_cast<nerin::NerinVideoCompositor*>(this), name, &value);
    return value;
}

VEMO_RESULT RecordingAudioPipeline::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface != nullptr && iid == tarn::AudioCodecSource::IID()) {
        *ppInterface = static_cast<tarn::AudioCodecSource*>(this);
        Acquire();
        return VEMO_OK;
    }
    return FakeAudioPipeline::QueryInterface(iid, ppInterface);
}

VEMO_RESULT RecordingAudioPipeline::GetSupportedCodec(tarn::AudioCodecRecord* pRecord, uint32_t index) {
    if (pRecord == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // Two entries exist: index 0 is codec 1 at 44100, index 1 is codec 2 at 48000, and index 2
    // ends the enumeration.
    if (index >= 2) {
        return VEMO_OUT_OF_RANGE;
    }
    pRecord->codec = index == 0 ? 1 : 2;  // aac, opus
    pRecord->sampleRate = index == 0 ? 44100 : 48000;
    return VEMO_OK;
}

VEMO_RESULT RecordingAudioPipeline::Init(const nerin::NerinAudioRequest* pRequest) {
    lastRequest = *pRequest;
    ++initializations;
    return VEMO_OK;
}

bool AdmissionCallback::OnUserConnecting(const char*, tarn::TarnSession*, bool discovery) {
    // Counts discovery calls too: one discovery call and one plain call leave asked at 2 and
    // askedDiscovery at 1.
    ++asked;
    if (discovery) {
        ++askedDiscovery;
    }
    // Read during the call, so the test learns what the property held at the moment of the
    // decision, not afterwards.
    if (pServer != nullptr) {
        sawHeadsetType = vemo::GetPropertyString(pServer, L"HeadsetType");
    }
    return accept;
}

void SessionServerTest::SetUp() {
    m_pVideo = new RecordingVideoPipeline();
    m_pAudio = new RecordingAudioPipeline();
    m_pContext = new fakes::FakeContext();
    NerinServerImpl::Options options;
    // The factory hands out the same object on every call, so counts add up if the server asks
    // again. Acquire gives the server its own reference beside the fixture's.
    options.createVideoPipeline = [this](nerin::NerinVideoCompositor** pp) {
        *pp = m_pVideo.GetPtr();
        (*pp)->Acquire();
        return VEMO_OK;
    };
    options.createAudioPipeline = [this](nerin::NerinAudioOutput** pp) {
        *pp = m_pAudio.GetPtr();
        (*pp)->Acquire();
        return VEMO_OK;
    };
    // A failure here leaves SetUp at once with m_pImpl still null; gtest then skips the test body
    // but still runs TearDown.
    ASSERT_EQ(NerinServerImpl::Create(&m_pServer, options), VEMO_OK);
    m_pImpl = static_cast<NerinServerImpl*>(m_pServer.GetPtr());
    m_pVideo->pServerLock = &m_pImpl->GetServerLock();
    m_pAudio->pServerLock = &m_pImpl->GetServerLock();
    m_pServer->SetProperty(
        L"CfgPath", vemo::VemoScopedVariant(vemo::ConvertUtf8ToUtf16(m_Folder.File("settings.json")).c_str()));
    m_pServer->SetProperty(L"EnableNetwork", vemo::VemoScopedVariant(false));
    m_Callback.pServer = m_pServer.GetPtr();
    m_pServer->AddCallback(&m_Callback);
}

void SessionServerTest::TearDown() {
    if (m_pServer) {
        // The callback is still registered while the server stops, so disconnects reported by Stop
        // can be counted.
        m_pServer->Stop();
        m_pServer->RemoveCallback(&m_Callback);
    }
    m_pServer = nullptr;
}

vemo::VemoInterfacePtr_T<FakeTarnSession> SessionServerTest::NewSession(const std::string& address,
                                                                        const std::string& headsetType) {
    vemo::VemoInterfacePtr_T<FakeTarnSession> pSession;
    pSession.Attach(new FakeTarnSession());
    pSession->Acquire();
    vemo::SetProperty(static_cast<vemo::VemoPropertyStorage*>(pSession.GetPtr()), L"TarnClientAddr",
                      address.c_str());
    // An empty type leaves the property unset instead of storing an empty string.
    if (!headsetType.empty()) {
        vemo::SetProperty(static_cast<vemo::VemoPropertyStorage*>(pSession.GetPtr()), L"HeadsetType",
                          headsetType.c_str());
    }
    return pSession;
}

bool SessionServerTest::Admit(FakeTarnSession* pSession, const char* deviceId) {
    // Authorization is tried only after the connect returned VEMO_OK, so false can come from
    // either step.
    return m_pImpl->OnClientConnected(pSession) == VEMO_OK &&
           m_pImpl->AuthorizeConnecitonFromDevice(pSession, deviceId);
}

std::vector<std::vector<uint8_t>> SessionServerTest::SentOn(FakeTarnSession* pSession, uint8_t channel) {
    std::vector<std::vector<uint8_t>> messages;
    for (const FakeTarnSession::Sent& sent : pSession->SentMessages()) {
        if (sent.channel == channel) {
            messages.push_back(sent.data);
        }
    }
    return messages;
}

bool SessionServerTest::SawText(FakeTarnSession* pSession, uint8_t channel, const std::string& text) {
    for (const std::vector<uint8_t>& message : SentOn(pSession, channel)) {
        // The search covers the opcode byte as well as the text, and zero bytes do not cut it
        // short.
        if (std::string(message.begin(), message.end()).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> Bytes(uint8_t opcode, const std::string& json) {
    // The count constructor keeps an opcode of 0 as a real byte. Bytes(5, "{}") gives 05 7B 7D.
    const std::string text = std::string(1, static_cast<char>(opcode)) + json;
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace servertest
