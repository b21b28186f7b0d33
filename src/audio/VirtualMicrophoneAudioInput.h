#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "VemoInterface.h"
#include "VemoRuntime.h"
#include "VirtualMicrophonePlayer.h"

namespace nerin {

// The virtual microphone host applications record from: the runtime's
// virtual audio input (which keeps the newest samples for its tap) and,
// where a sound server answers, a player that makes it a microphone of the
// desktop. The owner serialises the calls (the provider lock); none of them
// waits for the sound server.
class VirtualMicrophoneAudioInput {
public:
    static constexpr uint64_t kFrameworkVersion = 0x0001000400210000ull;  // 1.4.33.0

    // The runtime's entry point by name; null when it has none.
    using EntryPointLookup = std::function<void*(const char*)>;
    // The desktop side; null when there is none.
    using PlayerFactory = std::function<std::unique_ptr<vemo::VirtualMicrophonePlayer>()>;

    // The defaults: the loaded runtime library, and a null sink of that name
    // on the sound server at that address (empty: libpulse's default).
    explicit VirtualMicrophoneAudioInput(const std::string& soundServer = std::string(),
                                         const std::string& sinkName = "tarnvr_microphone");
    ~VirtualMicrophoneAudioInput();
    VirtualMicrophoneAudioInput(const VirtualMicrophoneAudioInput&) = delete;
    VirtualMicrophoneAudioInput& operator=(const VirtualMicrophoneAudioInput&) = delete;

    // Seams for tests; set before Init.
    void SetEntryPointLookup(EntryPointLookup lookup) { m_Lookup = std::move(lookup); }
    void SetPlayerFactory(PlayerFactory factory) { m_PlayerFactory = std::move(factory); }

    VEMO_RESULT Init();
    VEMO_RESULT Terminate();

    // The runtime's input, borrowed; null before Init.
    vemo::VirtualAudioInput* GetInput() { return m_pInput.GetPtr(); }
    bool HasPlayer() const { return m_pPlayer != nullptr; }

    VEMO_RESULT SetFormat(const vemo::VemoVirtualAudioFormat* pFormat);
    VEMO_RESULT SetStatus(vemo::VEMO_VIRTUAL_AUDIO_STATUS status);
    // Samples before a format are dropped and counted (13).
    VEMO_RESULT SubmitSamples(const uint8_t* pData, size_t size);
    uint64_t GetBytesDroppedBeforeFormat() const { return m_DroppedBeforeFormat.load(); }

private:
    vemo::VemoInterfacePtr_T<vemo::VirtualAudioManager> m_pManager;
    vemo::VemoInterfacePtr_T<vemo::VirtualAudioInput> m_pInput;
    std::unique_ptr<vemo::VirtualMicrophonePlayer> m_pPlayer;
    std::atomic<bool> m_bFormatSet{false};
    std::atomic<uint64_t> m_DroppedBeforeFormat{0};
    EntryPointLookup m_Lookup;
    PlayerFactory m_PlayerFactory;
};

}  // namespace nerin
