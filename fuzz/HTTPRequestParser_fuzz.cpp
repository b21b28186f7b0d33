// A client's byte stream into the request-head parser: pipelined heads and
// their bodies, fed in pieces whose sizes the input chooses. Every complete
// request then goes through a web server's routing to the management
// handlers, so their query and body parsing sees the same input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "GetPropertiesRequestHandler.h"
#include "HTTPMethod.h"
#include "HTTPRequestParser.h"
#include "HTTPServerResponse.h"
#include "HTTPServerSession.h"
#include "OpenVRCmd.h"
#include "OpenVRCmdRequestHandler.h"
#include "ServerStatusRequestHandler.h"
#include "SetPropertiesRequestHandler.h"
#include "VemoPropertyStorageExImpl.h"
#include "WebServerImpl.h"

namespace {

// Driver settings as the handlers reach them: a few properties of the usual
// types and the command face, answering like the real one.
class FuzzSettings final : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageExImpl<vemo::VemoPropertyStorageEx>>,
                           public OpenVRCmd {
public:
    FuzzSettings() {
        // Static storage keeps the table valid after the constructor returns, since Declare passes
        // on only its address. The null name closes the list, not the number: 0 is also the value
        // of the first entry.
        static constexpr vemo::VemoEnumDescriptionEntry kProfiles[] = {{0, L"A"}, {1, L"B"}, {0, nullptr}};
        Declare(L"PairingModeEnabled", vemo::VEMO_VARIANT_BOOL, vemo::VemoScopedVariant(false), nullptr);
        Declare(L"VideoBitrate", vemo::VEMO_VARIANT_INT64, vemo::VemoScopedVariant(int64_t{5}), nullptr);
        Declare(L"HeadsetProfile", vemo::VEMO_VARIANT_INT64, vemo::VemoScopedVariant(int64_t{1}), kProfiles);
        Declare(L"Hostname", vemo::VEMO_VARIANT_STRING, vemo::VemoScopedVariant(""), nullptr);
        Declare(L"FOV", vemo::VEMO_VARIANT_FLOAT_SIZE, vemo::VemoScopedVariant(vemo::VemoFloatSize{1, 1}), nullptr);
        Declare(L"Port", vemo::VEMO_VARIANT_INT64, vemo::VemoScopedVariant(int64_t{1235}), nullptr);
    }

    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    // Adds the command interface to what the base class answers. The cast comes before the store
    // because OpenVRCmd is the second base, so its address can differ from that of the whole
    // object. The caller receives a counted reference. A null ppInterface falls through to the
    // base.
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override {
        if (ppInterface != nullptr && iid == OpenVRCmd::IID()) {
            *ppInterface = static_cast<OpenVRCmd*>(this);
            Acquire();
            return VEMO_OK;
        }
        return VemoInterfaceImpl::QueryInterface(iid, ppInterface);
    }

    // Answers by command alone and keeps no pairing state. The two list commands follow a two-call
    // pattern: a call without an array gets OK and the count 3, and a second call with room for 3
    // gets three strings "x". With room for 2 it gets VEMO_OUT_OF_RANGE and the count 0.
    VEMO_RESULT Execute(uint32_t cmd, uint32_t numOfInParams, const vemo::VemoVariant* inParams,
                        uint32_t* numOfOutParams, vemo::VemoVariant** outParams) override {
        // These two commands need input, so a missing argument is told apart from a failed
        // command; neither ever succeeds here.
        if (cmd == kUnpair || cmd == kSetHeadsetName) {
            return numOfInParams == 0 || inParams == nullptr ? VEMO_INVALID_ARG : VEMO_FAIL;
        }
        if (cmd != kGetPairedHeadsets && cmd != kGetActiveHeadset) {
            return cmd == kResetPairings ? VEMO_OK : VEMO_FAIL;
        }
        if (numOfOutParams == nullptr) {
            return VEMO_INVALID_ARG;
        }
        // The same variable brings in the array's capacity and takes out the count, so the
        // capacity must be read before the next line overwrites it.
        const uint32_t room = *numOfOutParams;
        *numOfOutParams = 3;
        if (outParams == nullptr || *outParams == nullptr) {
            return VEMO_OK;
        }
        if (room < 3) {
            *numOfOutParams = 0;
            return VEMO_OUT_OF_RANGE;
        }
        for (uint32_t i = 0; i < 3; ++i) {
            vemo::VariantAssignString(&(*outParams)[i], "x");
        }
        return VEMO_OK;
    }
    VEMO_RESULT StartManagementServer() override { return VEMO_OK; }
    VEMO_RESULT StopManagementServer() override { return VEMO_OK; }

private:
    // Writes straight into the storage's property map, so a second call with the same name
    // replaces the first entry. A null pEnum means a plain property without named values.
    void Declare(const wchar_t* name, vemo::VEMO_VARIANT_TYPE type, const vemo::VemoVariant& value,
                 const vemo::VemoEnumDescriptionEntry* pEnum) {
        auto pInfo = std::make_shared<vemo::VemoPropertyInfoImpl>();
        pInfo->Init(name, name, type, 0, value, vemo::VemoVariant{}, vemo::VemoVariant{}, vemo::VEMO_PROPERTY_ACCESS_FULL,
                    pEnum);
        m_PropertiesInfo[name] = pInfo;
    }
};

class FuzzSession final : public tarn::HTTPServer::Session {
public:
    uint64_t GetSessionId() const override { return 1; }
};

// Keeps the status and drops headers and content. The status starts at 0, outside the range Serve
// accepts, so an answer that never sets one aborts the run.
class FuzzResponse final : public tarn::HTTPServer::Session::Response {
public:
    void SetStatus(int32_t code, const char*) override { status = code; }
    void AddHeader(const char*, const char*) override {}
    void SetContent(uint64_t, const char*) override {}
    int32_t status = 0;
};

// The web server of the driver's management routes over the fake settings.
class Routes {
public:
    Routes() : m_pSettings(new FuzzSettings()), m_pServer(new tarn::WebServerImpl()) {
        // The same settings object serves as both command interface and property storage; the
        // status handler below is given both.
        OpenVRCmd* pSettings = m_pSettings.GetPtr();
        m_pServer->RegisterHandler("status", tarn::HTTP_METHOD_GET,
                                   vemo::VemoInterfacePtr_T<tarn::WebServer::RequestHandler>(
                                       new tarn::ServerStatusRequestHandler(pSettings, m_pSettings.GetPtr())));
        m_pServer->RegisterHandler("getprops", tarn::HTTP_METHOD_GET,
                                   vemo::VemoInterfacePtr_T<tarn::WebServer::RequestHandler>(
                                       new tarn::GetPropertiesRequestHandler(pSettings)));
        // One handler object is registered under both POST and PUT, so the two methods share
        // whatever state it has.
        const vemo::VemoInterfacePtr_T<tarn::WebServer::RequestHandler> pSet(
            new tarn::SetPropertiesRequestHandler(pSettings));
        m_pServer->RegisterHandler("setprops", tarn::HTTP_METHOD_POST, pSet);
        m_pServer->RegisterHandler("setprops", tarn::HTTP_METHOD_PUT, pSet);
        m_pServer->RegisterHandler("exec", tarn::HTTP_METHOD_POST,
                                   vemo::VemoInterfacePtr_T<tarn::WebServer::RequestHandler>(
                                       new tarn::OpenVRCmdRequestHandler(pSettings)));
    }

    // One request with its head and its body, as a session hands them over.
    void Serve(const tarn::HTTPRequestParser& parser, const uint8_t* pBody, size_t bodySize) {
        // A flat list of name and value pointers: two headers give four pointers and two closing
        // nulls, six entries in all. The strings still belong to the parser, so it must not be
        // reset or fed before OnRequest returns.
        std::vector<const char*> headers;
        for (const auto& [name, value] : parser.GetHeaders()) {
            headers.push_back(name.c_str());
            headers.push_back(value.c_str());
        }
        // Two nulls close the list, so a reader that steps by pairs meets a whole empty pair, even
        // when there are no headers.
        headers.push_back(nullptr);
        headers.push_back(nullptr);
        m_pServer->OnRequest(&m_Session, parser.GetMethod(), parser.GetResource().c_str(),
                             parser.GetVersion().c_str(), headers.data());
        // A request without a body skips all the body calls and goes straight to the answer.
        if (bodySize > 0) {
            m_pServer->OnRequestBody(&m_Session, bodySize);
            size_t at = 0;
            while (at < bodySize) {
                const std::span<uint8_t> buffer = m_pServer->GetReceiveBuffer(&m_Session, bodySize - at);
                // An empty buffer means the server takes no more of the body. Leaving the loop
                // also prevents spinning without progress; OnBodyComplete and the answer still
                // follow.
                if (buffer.empty()) {
                    break;
                }
                // The server picks the buffer size, so the copy is bounded by both sides. A body
                // of 10 bytes with buffers of 4 goes over as 4, 4 and 2.
                const size_t length = std::min(buffer.size(), bodySize - at);
                std::copy(pBody + at, pBody + at + length, buffer.data());
                m_pServer->OnBodyData(&m_Session, buffer.data(), length);
                at += length;
            }
            m_pServer->OnBodyComplete(&m_Session);
        }
        FuzzResponse response;
        m_pServer->OnResponse(&m_Session, &response);
        if (response.status < 200 || response.status > 599) {
            std::abort();
        }
        // Drains the answer until an empty chunk, so the body is produced to its end before the
        // next request uses the same session.
        while (!m_pServer->ReadResponseBody(&m_Session, 1).empty()) {
        }
    }

private:
    // Declared before the server, so the settings are built first and their pointer is released
    // after the server's.
    vemo::VemoInterfacePtr_T<FuzzSettings> m_pSettings;
    vemo::VemoInterfacePtr_T<tarn::WebServerImpl> m_pServer;
    FuzzSession m_Session;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // Built once, at the first input that isn't empty, and kept for the life of the process.
    // Settings changed by one input therefore remain for the next, and a result can depend on the
    // inputs before it.
    static Routes* s_pRoutes = new Routes();
    // The first byte sets the piece size, as reads of a socket would cut the stream.
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    // From here data and size cover the stream only. A first byte of 0 gives pieces of 1 byte and
    // 255 gives pieces of 256; a piece is never empty, so the loop can always advance.
    ++data;
    --size;
    tarn::HTTPRequestParser parser;
    size_t at = 0;
    while (at < size) {
        const size_t length = std::min(piece, size - at);
        size_t consumed = 0;
        const tarn::HTTPRequestParser::Status status = parser.Feed(data + at, length, &consumed);
        // Checked before the position moves: a consumed count beyond the piece could carry it past
        // size, and size - at would then wrap around.
        if (consumed > length || parser.GetHeadBytes() > tarn::HTTPRequestParser::kMaxHeadBytes) {
            std::abort();
        }
        // Feed may stop inside a piece. If a head ends after 40 of 64 bytes, the other 24 are
        // still unread and begin the body or the next head.
        at += consumed;
        if (status == tarn::HTTPRequestParser::Status::Failed) {
            break;
        }
        if (status == tarn::HTTPRequestParser::Status::Complete) {
            const tarn::HTTPRequestParser::Framing framing = parser.GetFraming();
            // A refused request must also close the connection and announce no body, because
            // nothing after it in the stream is read as a request.
            if (framing.bodyBytes > tarn::HTTPRequestParser::kMaxBodyBytes ||
                parser.GetHeaders().size() > tarn::HTTPRequestParser::kMaxHeaderCount ||
                (framing.refusedStatus != 0 && (!framing.closeAfterAnswer || framing.bodyBytes != 0))) {
                std::abort();
            }
            if (framing.refusedStatus != 0) {
                break;
            }
            // The body is whatever of it the input holds.
            const size_t body = static_cast<size_t>(std::min<uint64_t>(framing.bodyBytes, size - at));
            // The body goes over in one call, not cut by the piece size. If the head states 100
            // bytes and 30 are left, 30 are served and the loop then ends.
            s_pRoutes->Serve(parser, data + at, body);
            at += body;
            if (framing.closeAfterAnswer) {
                break;
            }
            // Only after Serve, which passes on pointers into the parser's strings. The next
            // pipelined head then starts from an empty state.
            parser.Reset();
        } else if (consumed != length) {
            std::abort();  // a head in progress takes every byte it is given
        }
    }
    const std::string decoded =
        tarn::HTTPRequestParser::PercentDecode(std::string_view(reinterpret_cast<const char*>(data), size));
    // Decoding can only shrink or keep the length: "%41" is three bytes and becomes the single
    // byte "A".
    if (decoded.size() > size) {
        std::abort();
    }
    return 0;
}
