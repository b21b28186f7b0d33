/*
 * Answers the service requests of clients: it agrees on codecs, starts or reconfigures the video
 * and audio pipelines, applies updates while streaming, and fills in the options a client is
 * offered. A start compares the codecs before and after the agreement to decide between
 * initializing the pipelines and merely sending a joining client the stored init messages. The
 * parameters of the last start or update stay in m_ClientParams, the baseline for later updates.
 * The session lock covers these parameters and the negotiated codecs; the server lock is taken
 * inside it for short reads, and the init messages have a lock of their own.
 */
#include "SessionControl.h"

#include <algorithm>
#include <cmath>

#include "CodecIndex.h"
#include "CodecListBuilder.h"
#include "CodecNegotiator.h"
#include "HighPrecisionClock.h"
#include "JSONHelpers.h"
#include "NerinCustomAudioOutput.h"
#include "NerinServerImpl.h"
#include "SessionMessages.h"
#include "TarnProtocol.h"
#include "TraceAdapter.h"
#include "VemoLock.h"
#include "VideoPipelineBase.h"

namespace {

constexpr const wchar_t* kScope = L"NetworkServer";
// The resolution and client-request bits of the controller's "QoSStrategy".
constexpr int64_t kQoSResolutionBit = 4;
constexpr int64_t kQoSClientRequestBit = 512;

const char* Text(const char* text) { return text != nullptr ? text : ""; }

// The "VideoCodec" enum value of a codec id; 0 for none of avc, hevc, av1.
int32_t VideoCodecNumberOf(uint32_t codecId) {
    for (const tarn::CodecIndexEntry& entry : tarn::g_VideoCodecIndex) {
        // Entries numbered 0 are passed over, so a result of 0 can only mean that no entry
        // matched.
        if (entry.number != 0 && static_cast<uint32_t>(entry.codecId) == codecId) {
            return entry.number;
        }
    }
    return 0;
}

// Never gives 0: with no agreed codec, or one the table does not number, the result is 1.
int32_t VideoCodecNumber(const tarn::CodecConfigPtr& pCodec) {
    const int32_t number = pCodec ? VideoCodecNumberOf(pCodec->m_codecId) : 0;
    return number != 0 ? number : 1;
}

// The later codec judges the earlier one. A missing codec on either side counts as incompatible,
// even when both are missing.
bool Compatible(const tarn::CodecConfigPtr& pBefore, const tarn::CodecConfigPtr& pAfter) {
    return pBefore && pAfter && pAfter->IsCompatible(pBefore.GetPtr());
}

// Whether a medium's pipeline must be initialized after an agreement.
bool NeedsInit(const tarn::CodecConfigPtr& pBefore, const tarn::CodecConfigPtr& pAfter, bool onlyUser) {
    // With a codec on both sides, a compatible change leaves the pipeline running for the other
    // users, but a sole user gets a fresh start. Gaining or losing the codec forces an
    // initialization; having none before or after does so for a sole user only.
    if (pBefore && pAfter) {
        return !Compatible(pBefore, pAfter) || onlyUser;
    }
    if (pBefore || pAfter) {
        return true;
    }
    return onlyUser;
}

std::string RequestText(const uint8_t* pData, uint32_t size) {
    // The opcode is not text; a bounded excerpt is enough for the trace.
    constexpr uint32_t kMaxTraceBytes = 512;
    // A size of 1 is the opcode alone and gives an empty text. A message of 600 bytes gives 512 of
    // its 599 bytes after the opcode.
    if (pData == nullptr || size <= 1) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(pData) + 1, std::min(size - 1, kMaxTraceBytes));
}

}  // namespace

SessionControl::SessionControl(NerinServerImpl& server) : m_Server(server) {}

// Checks the numbers of a start request before anything is changed. The limits themselves are
// allowed, and so is 0, which OnServiceStart takes for the frame rate and bitrate as leaving the
// pipeline's values alone.
bool SessionControl::InRange(const tarn::StartRequest& request) const {
    const auto side = [](int32_t value) { return value >= 0 && value <= kMaxDisplaySide; };
    return side(request.DisplayWidth) && side(request.DisplayHeight) && side(request.ClientDisplayWidth) &&
           side(request.ClientDisplayHeight) && std::isfinite(request.FrameRate) && request.FrameRate >= 0 &&
           request.FrameRate <= kMaxFrameRate && request.Bitrate >= 0 && request.Bitrate <= kMaxBitrate &&
           request.AudioChannels >= 0 && request.AudioChannels <= 64 && request.AudioChannelLayout >= 0;
}

// Negotiates afresh between the server's codecs and one client's lists, and leaves the outcome in
// the shared holder. Callers hold the session lock, since the holder is rewritten in several
// steps. A true result says only that the negotiation ran: whether a common codec was found must
// be read from m_currentCodec.
bool SessionControl::AgreeCodecs(const tarn::CodecList& clientVideo, const tarn::CodecList& clientAudio) {
    vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> pHolder;
    tarn::VideoCodecPriority* pVideoPriority;
    tarn::AudioCodecPriority* pAudioPriority;
    {
        // The pointers are copied out so that the server lock is free again before the pipelines
        // are queried.
        vemo::VemoLock lock(m_Server.m_Lock);
        pHolder = m_Server.m_pServerCodecs;
        pVideoPriority = m_Server.m_pVideoCodecPriority;
        pAudioPriority = m_Server.m_pAudioCodecPriority;
    }
    if (!pHolder) {
        return false;
    }
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
    vemo::VemoInterfacePtr_T<nerin::NerinAudioOutput> pAudio;
    m_Server.GetVideoPipeline(&pVideo);
    m_Server.GetAudioPipeline(&pAudio);
    // Replacing the whole descriptions also drops the current codecs of the previous agreement, so
    // a caller that wants to compare must copy them first.
    pHolder->m_videoCodecs = tarn::CodecsDescription{};
    pHolder->m_audioCodecs = tarn::CodecsDescription{};
    pHolder->m_videoCodecs.m_serverCodecs = tarn::BuildVideoCodecConfigList(
        vemo::VemoInterfacePtr_T<tarn::VideoCodecSource>::QueryFrom(pVideo), pVideoPriority);
    pHolder->m_audioCodecs.m_serverCodecs = tarn::BuildAudioCodecConfigList(
        vemo::VemoInterfacePtr_T<tarn::AudioCodecSource>::QueryFrom(pAudio), pAudioPriority);
    tarn::CodecNegotiator::Negotiate({clientVideo}, pHolder->m_videoCodecs);
    tarn::CodecNegotiator::Negotiate({clientAudio}, pHolder->m_audioCodecs);
    return true;
}

bool SessionControl::OnServiceStart(tarn::TarnSession* pSession, const uint8_t* pData, uint32_t size,
                                    const UserPtr& pUser) {
    const char* address = pUser ? Text(pUser->GetIPAddress()) : "";
    tarn::StartRequest request;
    // A start without a body is accepted and runs on the default values of the request. A body
    // that fails to parse or is out of range ends the call before any state is touched.
    if (pData != nullptr && size > 0) {
        if (!request.Parse(pData, size)) {
            VEMO_TRACE_E(kScope, L"OnServiceStart from %S - invalid JSON: %S", address,
                         RequestText(pData, size).c_str());
            return false;
        }
        if (!InRange(request)) {
            VEMO_TRACE_E(kScope, L"OnServiceStart from %S - request out of range: %S", address,
                         RequestText(pData, size).c_str());
            return false;
        }
    }
    // Held to the end, so that the agreement, the new parameters and the pipeline initialization
    // of one start cannot mix with those of another start or update.
    vemo::VemoLock lock(m_Lock);
    vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> pHolder;
    {
        vemo::VemoLock serverLock(m_Server.m_Lock);
        pHolder = m_Server.m_pServerCodecs;
    }
    // Copied before AgreeCodecs overwrites them; they are the "before" side of NeedsInit.
    tarn::CodecConfigPtr pVideoBefore, pAudioBefore;
    if (pHolder) {
        pVideoBefore = pHolder->m_videoCodecs.m_currentCodec;
        pAudioBefore = pHolder->m_audioCodecs.m_currentCodec;
    }
    // Without a user there is no agreement to compare, so both stay true and the pipelines are
    // initialized.
    bool needVideo = true;
    bool needAudio = true;
    if (pUser) {
        const bool onlyUser = m_Server.UserCount() <= 1;
        vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> pUserCodecs = pUser->GetClientCodecsHolder();
        void* pFace = nullptr;
        // The cast from void* holds only if the session hands out exactly a ClientCodecsHolder
        // pointer for this identifier. The session's lists then replace those of the user, and the
        // negotiation below reads them from there.
        if (pSession != nullptr && pSession->QueryInterface(tarn::kCodecsHolderIID, &pFace) == VEMO_OK &&
            pFace != nullptr) {
            vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> pSessionCodecs;
            pSessionCodecs.Attach(static_cast<tarn::ClientCodecsHolder*>(pFace));
            if (pUserCodecs) {
                pUserCodecs->m_videoCodecs = pSessionCodecs->m_videoCodecs;
                pUserCodecs->m_audioCodecs = pSessionCodecs->m_audioCodecs;
            }
        }
        tarn::CodecList clientVideo, clientAudio;
        if (pUserCodecs) {
            // A client that listed no codecs at all gets one video codec, looked up from the name
            // in its request, and AAC at 44100. Both lists must be empty for this: a client that
            // listed only video codecs gets no audio default.
            if (pUserCodecs->m_videoCodecs.empty() && pUserCodecs->m_audioCodecs.empty()) {
                uint32_t codecId = tarn::kCodecIdUnknown;
                tarn::CodecNameToId(request.VideoCodec, &codecId);
                pUserCodecs->m_videoCodecs.push_back(tarn::CodecConfigPtr(new tarn::VideoCodecConfig(codecId)));
                pUserCodecs->m_audioCodecs.push_back(
                    tarn::CodecConfigPtr(new tarn::AudioCodecConfig(tarn::kCodecIdAac, 44100)));
            }
            clientVideo = pUserCodecs->m_videoCodecs;
            clientAudio = pUserCodecs->m_audioCodecs;
        }
        // The result can be ignored: without a holder the codecs are null before and after, and
        // NeedsInit then goes by the user count alone.
        AgreeCodecs(clientVideo, clientAudio);
        tarn::CodecConfigPtr pVideoAfter, pAudioAfter;
        if (pHolder) {
            pVideoAfter = pHolder->m_videoCodecs.m_currentCodec;
            pAudioAfter = pHolder->m_audioCodecs.m_currentCodec;
        }
        needVideo = NeedsInit(pVideoBefore, pVideoAfter, onlyUser);
        needAudio = NeedsInit(pAudioBefore, pAudioAfter, onlyUser);

        pUser->SetVideoInitAck(request.VideoInitAck);
        if (!request.VideoInitAck) {
            VEMO_TRACE_I(kScope, L"Legacy user %S at %S: will not wait for video init ACK from it",
                         Text(pUser->GetID()), address);
        }
        if (!request.AudioInitAck) {
            VEMO_TRACE_I(kScope, L"Legacy user %S at %S: will not wait for audio init ACK from it",
                         Text(pUser->GetID()), address);
        }
        pUser->SetProperty(L"ClientResolution",
                           vemo::VemoScopedVariant(vemo::VemoSize{request.ClientDisplayWidth,
                                                                  request.ClientDisplayHeight}));
    }

    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
    vemo::VemoInterfacePtr_T<nerin::NerinAudioOutput> pAudio;
    m_Server.GetVideoPipeline(&pVideo);
    m_Server.GetAudioPipeline(&pAudio);
    // The stream already runs and suits this client, so the pipelines and the other users are left
    // undisturbed. The client only has to catch up: it gets the stored video init message, the
    // sensor start and the stored audio init message, in that order. Either medium needing an
    // initialization rules this path out.
    if (pVideo && pVideo->GetStatus() == 0 && !needVideo && !needAudio) {
        if (pUser) {
            if (SendVideoInit(pUser)) {
                VEMO_TRACE_I(kScope, L"OnServiceStart: Sent message CHANNEL_VIDEO_OUT::VIDEO_OP_CODE_INIT to %S at %S",
                             Text(pUser->GetID()), address);
            }
            tarn::Message start(tarn::TARN_START_SENSOR);
            start.Serialize();
            pUser->SendMessage(tarn::CHANNEL_SERVICE, start.GetData(), static_cast<uint32_t>(start.GetSize()));
            VEMO_TRACE_I(kScope, L"Sent CHANNEL_SERVICE::TARN_START_SENSOR to %S at %S", Text(pUser->GetID()),
                         address);
            SendAudioInit(pUser);
        }
        VEMO_TRACE_I(kScope, L"OnServiceStart - already running");
        return true;
    }

    // Built anew from defaults, so nothing of an earlier client's parameters carries over.
    // OnServiceUpdate later compares its requests with these values, and ReinitializeVideo passes
    // them on again.
    m_ClientParams = nerin::NerinVideoClientParams{};
    m_ClientParams.codec = VideoCodecNumber(pHolder ? pHolder->m_videoCodecs.m_currentCodec : nullptr);
    m_ClientParams.width = request.DisplayWidth;
    m_ClientParams.height = request.DisplayHeight;
    m_ClientParams.separateEye = request.SeparateEyeProcessing;
    m_ClientParams.nonLinearScale = request.NonLinearScalingSupported;
    // The Terminate ahead of every Initialize below stops the pose manager:
    // each initialization comes after a stop and must resume it.
    m_ClientParams.resume = true;

    if (needVideo && pVideo) {
        if (request.FrameRate != 0) {
            vemo::SetProperty(pVideo.GetPtr(), L"FrameRate", vemo::VemoScopedVariant(request.FrameRate));
            vemo::SetProperty(pVideo.GetPtr(), L"CurFrameRate", vemo::VemoScopedVariant(request.FrameRate));
        }
        if (request.Bitrate > 0) {
            // A start can lower the bitrate but not raise it; only the maximum follows the request
            // both ways. From a current 30 Mbps, a request for 50 keeps 30 and sets the maximum to
            // 50, while a request for 20 sets both to 20. Starting at the requested value makes
            // the minimum harmless if the read leaves the variable untouched.
            int64_t current = request.Bitrate;
            vemo::GetProperty(pVideo.GetPtr(), L"VideoBitrate", &current);
            vemo::SetProperty(pVideo.GetPtr(), L"VideoBitrate", std::min(current, request.Bitrate));
            vemo::SetProperty(pVideo.GetPtr(), L"MaxVideoBitrate", request.Bitrate);
        }
    }
    nerin::NerinAudioRequest audioRequest;
    // Channels and layout come from the client's request, but the codec and sample rate come from
    // the agreement. Without an agreed audio codec those two keep their defaults.
    if (needAudio) {
        audioRequest.channels = request.AudioChannels;
        audioRequest.channelLayout = request.AudioChannelLayout;
        tarn::CodecConfigPtr pAudioCodec = pHolder ? pHolder->m_audioCodecs.m_currentCodec : nullptr;
        if (pAudioCodec) {
            if (auto* pConfig = dynamic_cast<tarn::AudioCodecConfig*>(pAudioCodec.GetPtr())) {
                audioRequest.sampleRate = pConfig->m_sampleRate;
            }
            tarn::VemoCodecToNerinAudioCodec(pAudioCodec->m_codecId, &audioRequest.codec);
        }
    }
    bool videoReady = true;
    // A pipeline that lacks the custom interface counts as a failed initialization. Failures here
    // and in the audio part are traced but do not change the return value: false is kept for
    // requests that cannot be parsed or are out of range.
    if (needVideo) {
        auto pCustom = vemo::VemoInterfacePtr_T<nerin::NerinCustomVideoOutput>::QueryFrom(pVideo);
        if (pCustom) {
            pCustom->Terminate();
        }
        if (!pCustom || pCustom->Initialize(&m_ClientParams) != VEMO_OK) {
            VEMO_TRACE_E(kScope, L"Failed to initialize video pipeline");
            videoReady = false;
        }
    }
    // Audio is skipped after a failed video initialization. When video needed none, videoReady is
    // still true and audio goes ahead by itself.
    if (needAudio && videoReady) {
        auto pCustom = vemo::VemoInterfacePtr_T<nerin::NerinCustomAudioOutput>::QueryFrom(pAudio);
        if (pCustom) {
            pCustom->Terminate();
            vemo::VemoInterfacePtr_T<vemo::VemoContext> pContext;
            {
                // Only the copy is made under the server lock; SetContext runs without it, after
                // Terminate and ahead of Init.
                vemo::VemoLock serverLock(m_Server.m_Lock);
                pContext = m_Server.m_pContext;
            }
            pCustom->SetContext(pContext.GetPtr());
        }
        if (!pCustom || pCustom->Init(&audioRequest) != VEMO_OK) {
            VEMO_TRACE_E(kScope, L"Failed to initialize audio pipeline");
        }
    }
    // Reads back the flag stored from this request above. The check inside keeps a stream that is
    // already enabled from being enabled a second time.
    if (pUser && pUser->GetVideoInitAck()) {
        if (auto pBase = vemo::VemoInterfacePtr_T<nerin::VideoPipelineBase>::QueryFrom(pVideo)) {
            if (!pBase->IsStreamingEnabled()) {
                pBase->EnableStreaming();
            }
        }
    }
    {
        vemo::VemoLock serverLock(m_Server.m_Lock);
        // The first start begins the logging; later ones find it running and leave it.
        if (!m_Server.m_HWStats.IsLogging()) {
            m_Server.m_HWStats.StartLogging();
        }
    }
    VEMO_TRACE_I(kScope, L"OnServiceStart - Success");
    return true;
}

// Applies each field of the request by itself, with zero or empty meaning no change. Frame rate
// and bitrate go straight to the running pipeline as properties, while resolution and codec are
// gathered in a copy of the parameters and cost at most one reinitialization at the end. Unlike a
// start, an update without a body is refused.
void SessionControl::OnServiceUpdate(const uint8_t* pData, uint32_t size, const UserPtr& pUser) {
    const char* name = pUser ? Text(pUser->GetID()) : "";
    const char* address = pUser ? Text(pUser->GetIPAddress()) : "";
    tarn::UpdateRequest request;
    if (pData == nullptr || !request.Parse(pData, size)) {
        VEMO_TRACE_E(kScope, L"OnServiceUpdate from %S - invalid JSON: %S", address, RequestText(pData, size).c_str());
        return;
    }
    vemo::VemoLock lock(m_Lock);
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
    m_Server.GetVideoPipeline(&pVideo);
    if (!pVideo) {
        return;
    }
    vemo::VemoInterfacePtr_T<nerin::NerinQoS> pQoS;
    m_Server.GetQoS(&pQoS);

    if (request.FrameRate != 0) {
        // The limits start at 0: if the pipeline supplies neither, the range is 0 to 0 and no
        // non-zero rate is accepted.
        float minRate = 0, maxRate = 0, current = 0;
        vemo::GetProperty(pVideo.GetPtr(), L"MinFramerate", &minRate);
        vemo::GetProperty(pVideo.GetPtr(), L"MaxFramerate", &maxRate);
        vemo::GetProperty(pVideo.GetPtr(), L"FrameRate", &current);
        // The finite check is needed because NaN compares false with both limits and would pass as
        // within range.
        if (!std::isfinite(request.FrameRate) || request.FrameRate < minRate || request.FrameRate > maxRate) {
            VEMO_TRACE_W(kScope,
                         L"OnServiceUpdate(): %5.2f fps requested by client %S at %S is outside valid range "
                         L"[%5.2f-%5.2f] fps, current: %5.2f fps",
                         static_cast<double>(request.FrameRate), name, address, static_cast<double>(minRate),
                         static_cast<double>(maxRate), static_cast<double>(current));
        } else {
            // The controller hears of the request (its events, its fresh
            // windows) and may clamp the rate to its own limits; the client's
            // rate within the pipeline's range is set after it all the same.
            if (pQoS) {
                pQoS->OnClientFpsRequest(request.FrameRate);
            }
            vemo::SetProperty(pVideo.GetPtr(), L"FrameRate", vemo::VemoScopedVariant(request.FrameRate));
            VEMO_TRACE_I(kScope, L"OnServiceUpdate() client %S at %S requested frame rate change to: %5.2f", name,
                         address, static_cast<double>(request.FrameRate));
        }
    }
    // A repeat of the last requested value is ignored, so it does not undo what the bitrate has
    // become since. The value is remembered before the controller is asked: one it refused is not
    // put to it again until a different value arrives or streaming stops.
    if (request.Bitrate > 0 && request.Bitrate <= kMaxBitrate && request.Bitrate != m_LastRequestedBitrate) {
        m_LastRequestedBitrate = request.Bitrate;
        if (!pQoS || pQoS->OnClientBitrateRequest(request.Bitrate) == VEMO_OK) {
            // The request is raised to the smallest value the property allows: with a minimum of
            // 5000000, a request for 1000000 sets 5000000. Without a 64-bit integer minimum the
            // floor stays 0 and the request is used as it is.
            int64_t floor = 0;
            const vemo::VemoPropertyInfo* pInfo = nullptr;
            if (pVideo->GetPropertyInfo(L"VideoBitrate", &pInfo) == VEMO_OK && pInfo != nullptr &&
                pInfo->minValue.type == vemo::VEMO_VARIANT_INT64) {
                floor = pInfo->minValue.int64Value;
            }
            vemo::SetProperty(pVideo.GetPtr(), L"VideoBitrate", std::max(request.Bitrate, floor));
        }
        VEMO_TRACE_I(kScope, L"OnServiceUpdate(): Client %S at %S requested bitrate change to: %5.2f Mbps", name,
                     address, static_cast<double>(request.Bitrate) / 1000000.0);
    }
    // Changes are collected in a copy, so a refused resolution or codec leaves the parameters in
    // force untouched.
    nerin::NerinVideoClientParams params = m_ClientParams;
    const int32_t width = request.Resolution[0];
    const int32_t height = request.Resolution[1];
    // Both sides must be positive and within the limit, and at least one must differ from the
    // current size; otherwise the controller is not consulted.
    if (width > 0 && height > 0 && width <= kMaxDisplaySide && height <= kMaxDisplaySide &&
        (width != m_ClientParams.width || height != m_ClientParams.height)) {
        // The controller's strategy decides whether a client may change the
        // resolution; the controller itself never applies it.
        bool accepted = !pQoS;
        if (pQoS) {
            int64_t strategy = 0;
            vemo::GetProperty(pQoS.GetPtr(), L"QoSStrategy", &strategy);
            // Both bits are required: a strategy of 516 (512 + 4) lets the request through, while
            // 4 or 512 alone does not. The controller is asked last, so it does not hear of a
            // request its strategy rules out.
            accepted = (strategy & kQoSResolutionBit) != 0 && (strategy & kQoSClientRequestBit) != 0 &&
                       pQoS->OnClientResolutionRequest(vemo::VemoSize{width, height}) == VEMO_OK;
        }
        VEMO_TRACE_I(kScope, L"OnServiceUpdate(): Client %S at %S requested resolution change to: %dx%d", name,
                     address, width, height);
        if (accepted) {
            params.width = width;
            params.height = height;
        }
    }
    if (!request.Codec.empty()) {
        uint32_t codecId = tarn::kCodecIdUnknown;
        // A name that is unknown or has no number becomes 0. A start never stores 0 as the codec,
        // so after one such a name counts as a change and is turned down below.
        const int32_t number =
            tarn::CodecNameToId(request.Codec, &codecId) == VEMO_OK ? VideoCodecNumberOf(codecId) : 0;
        // Compared with the codec the stream runs: the pipeline's own
        // "VideoCodec" is the server's forced codec, 0 unless one is forced.
        if (number != m_ClientParams.codec) {
            VEMO_TRACE_I(kScope, L"OnServiceUpdate(): Client %S at %S requested codec change to %S", name, address,
                         request.Codec.c_str());
            // Checked before the switch because the pipeline is terminated to change codecs; a
            // codec it cannot encode would cost the users their running stream.
            if (number != 0 && ServerEncodes(pVideo, codecId)) {
                params.codec = number;
            } else {
                VEMO_TRACE_E(kScope, L"OnServiceUpdate(): the server has no encoder for codec %S; it stays",
                             request.Codec.c_str());
            }
        }
    }
    // Only recorded as a property of the user. It describes the client's side and does not cause a
    // reinitialization, unlike the resolution above.
    if (pUser && request.ClientResolution[0] > 0 && request.ClientResolution[1] > 0) {
        pUser->SetProperty(L"ClientResolution", vemo::VemoScopedVariant(vemo::VemoSize{request.ClientResolution[0],
                                                                                       request.ClientResolution[1]}));
    }
    // A new size and a new codec in one request share a single restart. The parameters are stored
    // first because ReinitializeVideo reads them from the member.
    if (params.codec != m_ClientParams.codec || params.width != m_ClientParams.width ||
        params.height != m_ClientParams.height) {
        m_ClientParams = params;
        ReinitializeVideo(pVideo);
    }
}

// Builds a fresh list from the pipeline instead of reading the shared holder, so the outcome of
// the last negotiation stays as it was.
bool SessionControl::ServerEncodes(const vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor>& pVideo,
                                   uint32_t codecId) {
    tarn::VideoCodecPriority* pPriority;
    {
        vemo::VemoLock serverLock(m_Server.m_Lock);
        pPriority = m_Server.m_pVideoCodecPriority;
    }
    const tarn::CodecList codecs = tarn::BuildVideoCodecConfigList(
        vemo::VemoInterfacePtr_T<tarn::VideoCodecSource>::QueryFrom(pVideo), pPriority);
    return std::any_of(codecs.begin(), codecs.end(),
                       [codecId](const tarn::CodecConfigPtr& pCodec) { return pCodec && pCodec->m_codecId == codecId; });
}

void SessionControl::ReinitializeVideo(const vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor>& pVideo) {
    // Runs under the session lock alone: the pipeline's threads, which
    // Terminate waits for, take the server lock but never this one.
    auto pCustom = vemo::VemoInterfacePtr_T<nerin::NerinCustomVideoOutput>::QueryFrom(pVideo);
    if (!pCustom) {
        return;
    }
    // Terminate switches the stream off; the users that had it keep it.
    auto pBase = vemo::VemoInterfacePtr_T<nerin::VideoPipelineBase>::QueryFrom(pVideo);
    const bool streaming = pBase && pBase->IsStreamingEnabled();
    VEMO_RESULT result = pCustom->Terminate();
    // A failed Terminate is only traced, and the initialization is still attempted.
    if (result != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to terminate video pipeline, resuslt: %d", static_cast<int>(result));
    }
    // Terminate stopped the pose manager: the resume flag, kept set in the
    // parameters, starts it again.
    result = pCustom->Initialize(&m_ClientParams);
    // After a failure here the stream is not switched back on, and m_ClientParams keeps the new
    // values.
    if (result != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to initialize video pipeline, resuslt: %d", static_cast<int>(result));
        return;
    }
    // The flag can only be true when pBase was found, so no further null check is needed.
    if (streaming) {
        pBase->EnableStreaming();
    }
    VEMO_TRACE_I(kScope, L"Video Pipeline reinitialized successfully");
}

// Removes the user of the session and ends streaming with the last one. The address serves the
// closing trace only, so failing to read it does not hold up the stop.
void SessionControl::OnServiceStop(tarn::TarnSession* pSession) {
    std::string address;
    auto pStorage = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>::QueryFrom(pSession);
    if (!pStorage || vemo::GetProperty(pStorage.GetPtr(), L"TarnClientAddr", &address) != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"OnTerminate(): Failed to read the TARN_CLIENT_ADDRESS property");
        address.clear();
    }
    // The count matters only after a user was really removed: a stop from a session without a user
    // does not end the stream, even when no users are left.
    if (m_Server.RemoveUserBySession(pSession) && m_Server.UserCount() == 0) {
        m_Server.StopStreaming();
    }
    VEMO_TRACE_I(kScope, L"OnServiceStop: Client connection with %S terminated, reason: STOP command",
                 address.c_str());
}

void SessionControl::OnServiceStatLatency(tarn::TarnSession* pSession, const uint8_t* pData, uint32_t size) {
    tarn::StatLatency report;
    if (pData == nullptr || !report.Parse(pData, size)) {
        VEMO_TRACE_E(kScope, L"OnServiceStatLatency - invalid JSON: %S", RequestText(pData, size).c_str());
        return;
    }
    // A report from a session that has no user is dropped without a trace.
    if (UserPtr pUser = m_Server.FindUserBySession(pSession)) {
        pUser->OnLatencyReport(report);
    }
}

void SessionControl::OnFillOptions(bool discovery, tarn::TarnSession* pSession, vemo::JSONParser::Node* pOptions) {
    if (pOptions == nullptr) {
        return;
    }
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK) {
        return;
    }
    vemo::JSONParser* parser = pParser.GetPtr();
    // During discovery no user is looked up, which also makes the microphone option below false.
    UserPtr pUser = discovery ? UserPtr() : m_Server.FindUserBySession(pSession);
    const bool microphone = m_Server.ReadBool(L"Microphone", false) && pUser &&
                            m_Server.m_Admission.IsMicrophoneOwner(pUser) && pUser->GetStatus() == 0;
    vemo::JSONPutBool(parser, pOptions, "Microphone", microphone);
    for (const wchar_t* present : {L"KeyboardPresent", L"MousePresent", L"TouchScreenPresent"}) {
        // The view compares the text of the names; comparing the two literals directly would
        // compare their addresses.
        vemo::JSONPutBool(parser, pOptions, vemo::ConvertUtf16ToUtf8(present),
                          m_Server.ReadBool(present, std::wstring_view(present) != L"TouchScreenPresent"));
    }
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
    m_Server.GetVideoPipeline(&pVideo);
    vemo::VemoFloatSize fov{0, 0};
    vemo::VemoSize resolution{0, 0};
    if (pVideo) {
        vemo::GetProperty(pVideo.GetPtr(), L"FOV", &fov);
        vemo::GetProperty(pVideo.GetPtr(), L"EncoderResolution", &resolution);
        // One missing side is enough to fall back to the eye resolution. Without a pipeline, zeros
        // are written for the resolution and the field of view.
        if (resolution.width == 0 || resolution.height == 0) {
            vemo::GetProperty(pVideo.GetPtr(), L"EyeResolution", &resolution);
        }
    }
    vemo::JSONPutFloat(parser, pOptions, "HorizontalFOV", fov.width);
    vemo::JSONPutFloat(parser, pOptions, "VerticalFOV", fov.height);
    if (pSession != nullptr) {
        void* pFace = nullptr;
        vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> pClient;
        if (pSession->QueryInterface(tarn::kCodecsHolderIID, &pFace) == VEMO_OK && pFace != nullptr) {
            pClient.Attach(static_cast<tarn::ClientCodecsHolder*>(pFace));
        }
        if (!pClient) {
            VEMO_TRACE_E(kScope, L"Couldn't cast session to CodecListHolder! (clientCodecs != nullptr)");
        } else {
            // Held across the agreement and ToJson, so that the options carry the result for this
            // client and not that of a concurrent start. The agreement also replaces the current
            // codecs, which the next OnServiceStart reads as its "before" side.
            vemo::VemoLock lock(m_Lock);
            vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> pHolder;
            {
                vemo::VemoLock serverLock(m_Server.m_Lock);
                pHolder = m_Server.m_pServerCodecs;
            }
            if (pHolder && AgreeCodecs(pClient->m_videoCodecs, pClient->m_audioCodecs)) {
                pHolder->ToJson(parser, pOptions);
                // The options are already written at this point: a missing common codec is traced
                // with both lists but does not stop the answer.
                if (!pHolder->m_videoCodecs.m_currentCodec) {
                    VEMO_TRACE_E(kScope, L"Client and server cannot agree on any video codecs. Client: %S Server: %S",
                                 tarn::CodecListToJsonString(pClient->m_videoCodecs).c_str(),
                                 tarn::CodecListToJsonString(pHolder->m_videoCodecs.m_serverCodecs).c_str());
                }
                if (!pHolder->m_audioCodecs.m_currentCodec) {
                    VEMO_TRACE_E(kScope, L"Client and server cannot agree on any audio codecs. Client: %S Server: %S",
                                 tarn::CodecListToJsonString(pClient->m_audioCodecs).c_str(),
                                 tarn::CodecListToJsonString(pHolder->m_audioCodecs.m_serverCodecs).c_str());
                }
            }
        }
    }
    vemo::JSONPutEncoderSize(parser, pOptions, resolution.width, resolution.height);
    // The option is left out altogether, not written as false, while no cipher is registered. The
    // count covers the whole registry, not the identifier of this client.
    if (m_Server.m_Ciphers.Count() != 0) {
        vemo::JSONPutBool(parser, pOptions, "Cipher", true);
    }
}

std::vector<uint8_t> SessionControl::CodecsUpdateMessage() {
    vemo::VemoLock lock(m_Lock);
    vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> pHolder;
    {
        vemo::VemoLock serverLock(m_Server.m_Lock);
        pHolder = m_Server.m_pServerCodecs;
    }
    // An empty result tells the caller that there is no codec holder and so nothing to send.
    if (!pHolder) {
        return {};
    }
    // Written under the session lock: a hello being answered changes the holder.
    tarn::CodecsUpdate update(pHolder.GetPtr());
    // The bytes are copied out because the buffer belongs to the local update object and goes with
    // it.
    return std::vector<uint8_t>(update.GetData(), update.GetData() + update.GetSize());
}

// Takes only the init lock, so storing a message does not have to wait for a start or update that
// holds the session lock.
void SessionControl::StoreVideoInit(std::vector<uint8_t> message) {
    std::lock_guard<std::mutex> lock(m_InitLock);
    m_VideoInit = std::move(message);
}

void SessionControl::StoreAudioInit(std::vector<uint8_t> message) {
    std::lock_guard<std::mutex> lock(m_InitLock);
    m_AudioInit = std::move(message);
}

// Returns a copy, so the sender works without the lock and a message stored meanwhile cannot
// change the bytes being sent.
std::vector<uint8_t> SessionControl::GetVideoInit() {
    std::lock_guard<std::mutex> lock(m_InitLock);
    return m_VideoInit;
}

std::vector<uint8_t> SessionControl::GetAudioInit() {
    std::lock_guard<std::mutex> lock(m_InitLock);
    return m_AudioInit;
}

// False means that no message is stored yet or there is no user, and the user's state is then
// untouched. True means the message was passed to SendMessage, whatever the outcome of the send.
bool SessionControl::SendVideoInit(const UserPtr& pUser) {
    const std::vector<uint8_t> message = GetVideoInit();
    if (message.empty() || !pUser) {
        return false;
    }
    // The flag and the time are set ahead of the send, so a quick reply from the client already
    // finds them in place.
    pUser->SetWaitingForKeyFrame(true);
    pUser->SetVideoInitSendTime(vemo::HighPrecisionClock());
    pUser->SendMessage(tarn::CHANNEL_VIDEO_OUT, message.data(), static_cast<uint32_t>(message.size()));
    return true;
}

// Works like SendVideoInit but keeps no flag or send time on the user.
bool SessionControl::SendAudioInit(const UserPtr& pUser) {
    const std::vector<uint8_t> message = GetAudioInit();
    if (message.empty() || !pUser) {
        return false;
    }
    pUser->SendMessage(tarn::CHANNEL_AUDIO_OUT, message.data(), static_cast<uint32_t>(message.size()));
    return true;
}

void SessionControl::OnStreamingStopped() {
    vemo::VemoLock lock(m_Lock);
    // Lets the next stream accept the same bitrate again. Zero cannot match a request, since only
    // positive ones are compared.
    m_LastRequestedBitrate = 0;
}

// The caller gets a copy, but waits while a start or update holds the session lock. A pipeline
// thread that Terminate waits for must therefore not call this, or neither would ever finish.
nerin::NerinVideoClientParams SessionControl::GetClientParams() {
    vemo::VemoLock lock(m_Lock);
    return m_ClientParams;
}
