#include "VirtualMicrophoneAudioInput.h"

#include "PulseVirtualMicrophonePlayer.h"
#include "TraceAdapter.h"
#include "VemoFactoryHelper.h"

namespace nerin {

namespace {

constexpr const wchar_t* kScope = L"VirtualMicrophoneAudioInput";

}  // namespace

VirtualMicrophoneAudioInput::VirtualMicrophoneAudioInput(const std::string& soundServer, const std::string& sinkName)
    : m_Lookup([](const char* name) { return g_VemoFactoryHelper.GetRuntimeSymbol(name); }),
      m_PlayerFactory([soundServer, sinkName]() -> std::unique_ptr<vemo::VirtualMicrophonePlayer> {
          return vemo::PulseVirtualMicrophonePlayer::Create(soundServer, sinkName);
      }) {}

VirtualMicrophoneAudioInput::~VirtualMicrophoneAudioInput() { Terminate(); }

VEMO_RESULT VirtualMicrophoneAudioInput::Init() {
    auto pAudioFun = reinterpret_cast<VemoCreateVirtualAudioManager_Fn>(
        m_Lookup ? m_Lookup(VEMO_CREATE_VIRTUAL_AUDIO_MANAGER_FUNCTION_NAME) : nullptr);
    VEMO_RETURN_IF_FALSE(kScope, pAudioFun != nullptr, VEMO_FAIL,
                         L"pAudioFun != nullptr VemoCreateVirtualAudioManager() is not availalbe in VEMO DLL");
    m_pInput.Reset();
    m_pManager.Reset();
    m_pPlayer.reset();
    m_bFormatSet = false;
    VEMO_RETURN_IF_FAILED(kScope, pAudioFun(kFrameworkVersion, nullptr, &m_pManager),
                          L"VemoCreateVirtualAudioManager() failed");
    if (!m_pManager) {
        VEMO_TRACE_E(kScope, L"VemoCreateVirtualAudioManager() failed");
        return VEMO_FAIL;
    }
    VEMO_RETURN_IF_FAILED(kScope, m_pManager->CreateInput(&m_pInput), L"CreateInput() failed");
    // Without a sound server the input's ring is all there is (the player
    // says why, once).
    if (m_PlayerFactory) {
        m_pPlayer = m_PlayerFactory();
    }
    return VEMO_OK;
}

VEMO_RESULT VirtualMicrophoneAudioInput::Terminate() {
    m_pPlayer.reset();
    m_pInput.Reset();
    m_pManager.Reset();
    m_bFormatSet = false;
    return VEMO_OK;
}

VEMO_RESULT VirtualMicrophoneAudioInput::SetFormat(const vemo::VemoVirtualAudioFormat* pFormat) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pFormat);
    VEMO_RETURN_IF_FALSE(kScope, m_pInput, VEMO_NOT_INITIALIZED, L"SetFormat() before Init()");
    VEMO_RETURN_IF_FAILED(kScope, m_pInput->SetFormat(pFormat), L"SetFormat() failed");
    if (m_pPlayer && !m_pPlayer->SetFormat(pFormat->sampleRate, pFormat->channelCount, pFormat->bytesPerSample)) {
        VEMO_TRACE_W(kScope, L"The desktop microphone cannot play %d Hz, %d channels, %d bytes a sample",
                     pFormat->sampleRate, pFormat->channelCount, pFormat->bytesPerSample);
    }
    m_bFormatSet = true;
    return VEMO_OK;
}

VEMO_RESULT VirtualMicrophoneAudioInput::SetStatus(vemo::VEMO_VIRTUAL_AUDIO_STATUS status) {
    VEMO_RETURN_IF_FALSE(kScope, m_pInput, VEMO_NOT_INITIALIZED, L"SetStatus() before Init()");
    VEMO_RETURN_IF_FAILED(kScope, m_pInput->SetStatus(status), L"SetStatus(%d) failed", status);
    if (m_pPlayer) {
        m_pPlayer->SetConnected(status == vemo::VEMO_VAS_CONNECTED);
    }
    return VEMO_OK;
}

VEMO_RESULT VirtualMicrophoneAudioInput::SubmitSamples(const uint8_t* pData, size_t size) {
    if (!m_pInput) {
        return VEMO_NOT_INITIALIZED;
    }
    if (!m_bFormatSet.load()) {
        // Of an unknown format: playing them would be noise.
        m_DroppedBeforeFormat.fetch_add(size);
        return VEMO_NOT_INITIALIZED;
    }
    const VEMO_RESULT result = m_pInput->SubmitSamples(pData, size);
    if (result == VEMO_OK && m_pPlayer) {
        m_pPlayer->Submit(pData, size);
    }
    return result;
}

}  // namespace nerin
