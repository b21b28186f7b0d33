/*
 * Takes one encoder component through its life: Create picks the codec's engine, Init creates the
 * component, sets its properties and initialises it, and the rate setters then change it in place.
 * The codec classes supply the component name and their own properties. A null m_pComponent means
 * not set up, which the setters and GetExtraData test first.
 */
#include "VideoEncoderEngine.h"

#include "AV1EncoderEngine.h"
#include "AVCEncoderEngine.h"
#include "HEVCEncoderEngine.h"
#include "TraceAdapter.h"
#include "VemoPropertyStorage.h"
#include "VemoVariant.h"

namespace {
constexpr const wchar_t* kScope = L"VideoPipeline";
constexpr int64_t kPeakToTarget = 2;  // room for a key frame above the average rate
}  // namespace

int64_t IDRPeriodFrames(int64_t idrPeriod, float frameRate) {
    // At 75 frames per second -1 gives 150 frames. The fraction is cut off, so 59.94 gives 119;
    // any other negative value becomes 0.
    if (idrPeriod == -1) {
        return static_cast<int64_t>(2.0f * frameRate);
    }
    return idrPeriod < 0 ? 0 : idrPeriod;
}

// Terminate is not virtual and touches only members of this class, so it can run after the codec
// class's part is destroyed.
VideoEncoderEngine::~VideoEncoderEngine() { Terminate(); }

std::unique_ptr<VideoEncoderEngine> VideoEncoderEngine::Create(int32_t codec) {
    switch (codec) {
        case 1:
            return std::make_unique<AVCEncoderEngine>();
        case 2:
            return std::make_unique<HEVCEncoderEngine>();
        case 3:
            return std::make_unique<AV1EncoderEngine>();
        default:
            return nullptr;
    }
}

VEMO_RESULT VideoEncoderEngine::Init(VideoComponentFactory& factory, vemo::VemoContext* pContext,
                                     int64_t encoderType, const VideoEncoderConfig& config) {
    // A repeated Init gives up the old encoder first, so even an unsupported type leaves the
    // engine without a component.
    Terminate();
    const wchar_t* name = ComponentName(encoderType);
    VEMO_RETURN_IF_FALSE(kScope, name != nullptr, VEMO_NOT_SUPPORTED, L"No encoder of type %lld",
                         static_cast<long long>(encoderType));
    VEMO_RETURN_IF_FAILED(kScope, factory.CreateComponent(pContext, name, &m_pComponent),
                          L"CreateComponent(%s) failed", name);
    m_Config = config;
    vemo::VemoComponent* p = m_pComponent;
    vemo::SetProperty(p, VEMO_VIDEO_ENCODER_TARGET_BITRATE, config.bitrate);
    vemo::SetProperty(p, VEMO_VIDEO_ENCODER_PEAK_BITRATE, config.bitrate * kPeakToTarget);
    const vemo::VemoScopedVariant rate(vemo::VemoRate{static_cast<uint32_t>(config.frameRate), 1});
    p->SetProperty(VEMO_VIDEO_ENCODER_FRAMERATE, rate);
    vemo::SetProperty(p, VEMO_VIDEO_ENCODER_IDR_PERIOD, IDRPeriodFrames(config.idrPeriod, config.frameRate));
    vemo::SetProperty(p, VEMO_VIDEO_ENCODER_LOWLATENCY_MODE, true);
    vemo::SetProperty(p, VEMO_VIDEO_ENCODER_COLOR_BIT_DEPTH, static_cast<int64_t>(config.bitDepth));
    // Comes after the common properties, so a codec can replace one of them, and before Init.
    SetCodecProperties(config);
    const VEMO_RESULT result = p->Init(config.inputFormat, config.width, config.height);
    if (result != VEMO_OK) {
        // Without the component, later setters answer VEMO_NOT_INITIALIZED instead of reaching an
        // encoder whose set-up failed.
        m_pComponent.Reset();
        VEMO_RETURN_IF_FAILED(kScope, result, L"Encoder %s Init(%dx%d) failed", name, config.width, config.height);
    }
    return VEMO_OK;
}

VEMO_RESULT VideoEncoderEngine::Terminate() {
    if (m_pComponent) {
        // Dropping the reference alone need not end the component, as another holder could keep it
        // alive.
        m_pComponent->Terminate();
        m_pComponent.Reset();
    }
    return VEMO_OK;
}

VEMO_RESULT VideoEncoderEngine::SetBitrate(int64_t bitrate) {
    if (!m_pComponent) {
        return VEMO_NOT_INITIALIZED;
    }
    m_Config.bitrate = bitrate;
    // Keeps the ratio set in Init: a target of 20,000,000 has a peak of 40,000,000.
    vemo::SetProperty(m_pComponent.GetPtr(), VEMO_VIDEO_ENCODER_PEAK_BITRATE, bitrate * kPeakToTarget);
    return vemo::SetProperty(m_pComponent.GetPtr(), VEMO_VIDEO_ENCODER_TARGET_BITRATE, bitrate);
}

VEMO_RESULT VideoEncoderEngine::SetFrameRate(float frameRate) {
    if (!m_pComponent) {
        return VEMO_NOT_INITIALIZED;
    }
    m_Config.frameRate = frameRate;
    const vemo::VemoScopedVariant rate(vemo::VemoRate{static_cast<uint32_t>(frameRate), 1});
    return m_pComponent->SetProperty(VEMO_VIDEO_ENCODER_FRAMERATE, rate);
}

void VideoEncoderEngine::SetPictureType(vemo::VemoSurface* pSurface, bool keyFrame) {
    if (pSurface != nullptr) {
        // The type is written for ordinary frames too, so a surface used again does not keep an
        // earlier key frame mark.
        vemo::SetProperty(pSurface, VEMO_VIDEO_ENCODER_FORCE_PICTURE_TYPE,
                          keyFrame ? vemo::VEMO_PICTURE_TYPE_IDR : vemo::VEMO_PICTURE_TYPE_NONE);
    }
}

void VideoEncoderEngine::GetOutputInfo(vemo::VemoBuffer* pBuffer, bool* pKeyFrame, bool* pComplete) {
    // Starting from P means that a null buffer is never reported as a key frame.
    int64_t type = vemo::VEMO_OUTPUT_DATA_TYPE_P;
    if (pBuffer != nullptr) {
        vemo::GetProperty(pBuffer, VEMO_VIDEO_ENCODER_OUTPUT_DATA_TYPE, &type);
    }
    if (pKeyFrame != nullptr) {
        *pKeyFrame = type == vemo::VEMO_OUTPUT_DATA_TYPE_IDR;
    }
    if (pComplete != nullptr) {
        *pComplete = true;  // one buffer per frame: slice output is not offered here
    }
}

vemo::VemoInterfacePtr_T<vemo::VemoBuffer> VideoEncoderEngine::GetExtraData() {
    if (!m_pComponent) {
        return {};
    }
    vemo::VemoInterfacePtr header;
    vemo::GetProperty(m_pComponent.GetPtr(), VEMO_VIDEO_ENCODER_EXTRADATA, &header);
    return vemo::VemoInterfacePtr_T<vemo::VemoBuffer>::QueryFrom(header);
}
