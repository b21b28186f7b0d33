#pragma once

#include <cstdint>

#include "VemoPropertyStorage.h"

namespace nerin {

class NerinAudioInput;
class NerinController;
class NerinUserCallback;
class NerinUserMessageCallback;

// One connected client as the streaming server's owner sees it.
class NerinUser : public vemo::VemoPropertyStorage {
public:
    VEMO_DECLARE_IID(0x3e1d7a40, 0x92b8, 0x4c6f, 0xa7, 0x15, 0x6b, 0x0e, 0xd2, 0x84, 0x39, 0xc1)

    // Null when the text is empty.
    virtual const char* GetID() = 0;
    virtual const char* GetSessionID() = 0;
    virtual const char* GetIPAddress() = 0;
    virtual const char* GetPlatformInfo() = 0;
    // The microphone input of this client, acquired.
    virtual VEMO_RESULT GetAudioInput(NerinAudioInput** ppInput) = 0;
    // Null 4; already present 12 (add) or absent 11 (remove).
    virtual VEMO_RESULT AddMessageCallback(NerinUserMessageCallback* pCallback) = 0;
    virtual VEMO_RESULT AddCallback(NerinUserCallback* pCallback) = 0;
    virtual VEMO_RESULT RemoveMessageCallback(NerinUserMessageCallback* pCallback) = 0;
    virtual VEMO_RESULT RemoveCallback(NerinUserCallback* pCallback) = 0;
    // The controller at that position, acquired; 5 past the end.
    virtual VEMO_RESULT GetController(int32_t index, NerinController** ppController) = 0;
    // True when the send failed; the bytes go unchanged on the user channel.
    virtual bool SendUserMessage(const uint8_t* pData, uint32_t size) = 0;
    // 0 for the active user.
    virtual uint32_t GetStatus() = 0;
    // A new storage with a copy of the statistics, acquired; null 4.
    virtual VEMO_RESULT GetStatistics(vemo::VemoPropertyStorage** ppStatistics) = 0;

protected:
    ~NerinUser() = default;
};

}  // namespace nerin
