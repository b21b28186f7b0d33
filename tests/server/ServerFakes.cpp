/*
 * Gives the server tests a scriptable client, cipher and pair of media pipelines. A test pushes a
 * message in through Deliver, which calls the channel's receiver on the caller's thread, and reads
 * the server's replies back from the recorded sends. Session state is guarded by one mutex, which
 * is released before a receiver is called. The pipelines count their terminations and note those
 * made while the calling thread holds the server lock, which they can tell only once a test has
 * given them that lock.
 */
#include "ServerFakes.h"

#include <algorithm>
#include <cstring>

#include "VemoPropertyInfo.h"

namespace servertest {

namespace {

// Stores under the name as key, so declaring a name a second time replaces its entry.
template <class Storage>
void DeclareInt(Storage& storage, const wchar_t* name, int64_t value, uint32_t access = 3) {
    storage[name] = std::make_shared<vemo::VemoPropertyInfoImpl>(name, name, vemo::VEMO_VARIANT_INT64, 0,
                                                                 vemo::VemoScopedVariant(value),
                                                                 vemo::VemoScopedVariant(int64_t{0}),
                                                                 vemo::VemoScopedVariant(INT64_MAX), access);
}

}  // namespace

// ---- session

VEMO_RESULT FakeTarnSession::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // The void pointer carries no type, so each branch casts to the exact base the caller asked
    // for. With several bases, a plain this could be the wrong address.
    if (iid == vemo::VemoInterface::IID() || iid == tarn::TarnSession::IID()) {
        *ppInterface = static_cast<tarn::TarnSession*>(this);
    } else if (iid == vemo::VemoPropertyStorage::IID()) {
        *ppInterface = static_cast<vemo::VemoPropertyStorage*>(this);
    } else {
        return VEMO_NO_INTERFACE;
    }
    // This reference belongs to the caller, who has to Release it.
    Acquire();
    return VEMO_OK;
}

bool FakeTarnSession::HasReceiver(int32_t channel) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return channel >= 0 && channel < 16 && m_Receivers[channel] != nullptr;
}

// The pointer is stored without taking a reference, so a receiver must clear its slots with null
// before it goes away. Channels outside 0 to 15 are ignored.
void FakeTarnSession::SetReceiver(int32_t channel, tarn::TarnReceiverCallback* pReceiver) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (channel >= 0 && channel < 16) {
        m_Receivers[channel] = pReceiver;
    }
}

void FakeTarnSession::Terminate() {
    // The exchange lets just the first caller through, even when two threads terminate at once.
    // The flag is up before any receiver hears of it, so a send from inside OnTerminate already
    // fails.
    if (m_bTerminated.exchange(true)) {
        return;
    }
    ++m_TerminateCount;
    std::vector<tarn::TarnReceiverCallback*> distinct;
    {
        // The receivers are copied out because a callback may call SetReceiver or HasReceiver, and
        // m_Lock cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lock(m_Lock);
        for (tarn::TarnReceiverCallback* pReceiver : m_Receivers) {
            // A receiver set on channels 2 and 5 lands here once and so gets one OnTerminate.
            if (pReceiver != nullptr && std::find(distinct.begin(), distinct.end(), pReceiver) == distinct.end()) {
                distinct.push_back(pReceiver);
            }
        }
    }
    // Keeps the session alive through the loop, even if a receiver drops the last other reference.
    vemo::VemoInterfacePtr_T<tarn::TarnSession> self(this);
    for (tarn::TarnReceiverCallback* pReceiver : distinct) {
        pReceiver->OnTerminate(this, tarn::TARN_TERMINATE_REASON_ENDED);
    }
}

// The result is inverted from what one may expect: true means the send failed, false that the
// message was recorded. The hook runs first and without the lock, so it may block or terminate the
// session, and the check behind it sees that.
bool FakeTarnSession::SendMessage(uint8_t channel, const uint8_t* pData, uint32_t size) {
    if (onSend) {
        onSend();
    }
    if (m_bTerminated.load()) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Sent.push_back(Sent{channel, std::vector<uint8_t>(pData, pData + size)});
    return false;
}

bool FakeTarnSession::SendMessageNoWait(uint8_t channel, const uint8_t* pData, uint32_t size) {
    // When the socket is full, neither the onSend hook nor the recording runs.
    return socketFull.load() || SendMessage(channel, pData, size);
}

void FakeTarnSession::Deliver(int32_t channel, const std::vector<uint8_t>& message, uint16_t messageId) {
    tarn::TarnReceiverCallback* pReceiver = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A channel without a receiver, or out of range, drops the message silently. Termination
        // is not checked, so a test can still deliver afterwards.
        pReceiver = channel >= 0 && channel < 16 ? m_Receivers[channel] : nullptr;
    }
    if (pReceiver != nullptr) {
        pReceiver->OnMessageReceived(this, channel, messageId, message.data(), static_cast<uint32_t>(message.size()));
    }
}

std::vector<FakeTarnSession::Sent> FakeTarnSession::SentMessages() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sent;
}

// ---- cipher

VEMO_RESULT ToyCipher::Encrypt(const uint8_t* pPlain, size_t plainSize, uint8_t* pOut, size_t* pOutSize) {
    pOut[0] = 0xC1;  // bytes 1 to 3 are left as the server gave them
    for (size_t i = 0; i < plainSize; ++i) {
        // Wraps at the top: 0xFF becomes 0x00, and Decrypt turns it back.
        pOut[kHeader + i] = static_cast<uint8_t>(pPlain[i] + 1);
    }
    *pOutSize = plainSize + kHeader;
    return VEMO_OK;
}

VEMO_RESULT ToyCipher::Decrypt(const uint8_t* pCipher, size_t cipherSize, uint8_t* pOut, size_t* pOffset,
                               size_t* pLength) {
    // Exactly 4 bytes with the right first byte pass and give an empty message.
    if (cipherSize < kHeader || pCipher[0] != 0xC1) {
        return VEMO_FAIL;
    }
    for (size_t i = kHeader; i < cipherSize; ++i) {
        // Plain bytes keep their index, so the output starts at offset 4 and its first four bytes
        // stay untouched.
        pOut[i] = static_cast<uint8_t>(pCipher[i] - 1);
    }
    *pOffset = kHeader;
    *pLength = cipherSize - kHeader + extraLength.load();
    // Counts successful calls alone, and rises before the caller has seen the result.
    ++decrypted;
    return VEMO_OK;
}

// ---- pipelines

FakeVideoPipeline::FakeVideoPipeline() : TrackableDeviceBase("/hmd") {
    DeclareInt(m_PropertiesInfo, L"Bitrate", 20000000);
    // A bool has no range, so the two bounds are empty variants.
    m_PropertiesInfo[L"EncoderStereo"] = std::make_shared<vemo::VemoPropertyInfoImpl>(
        L"EncoderStereo", L"EncoderStereo", vemo::VEMO_VARIANT_BOOL, 0, vemo::VemoScopedVariant(false),
        vemo::VemoVariant{}, vemo::VemoVariant{}, uint32_t{3});
    SetName(L"/hmd");
}

VEMO_RESULT FakeVideoPipeline::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == vemo::VemoInterface::IID() || iid == nerin::NerinVideoCompositor::IID() ||
        iid == nerin::NerinVideoOutput::IID() || iid == nerin::NerinDevice::IID()) {
        *ppInterface = static_cast<nerin::NerinVideoCompositor*>(this);
    } else if (iid == nerin::NerinCustomVideoOutput::IID()) {
        *ppInterface = static_cast<nerin::NerinCustomVideoOutput*>(this);
    } else if (iid == nerin::NerinTrackedDevice::IID()) {
        *ppInterface = static_cast<nerin::NerinTrackedDevice*>(this);
    } else {
        // Returned as it is, without the Acquire below.
        return QueryOwnInterface(iid, ppInterface);
    }
    Acquire();
    return VEMO_OK;
}

VEMO_RESULT FakeVideoPipeline::Terminate() {
    ++terminations;
    // Asks about the calling thread only: a lock held by another thread at this moment is not
    // counted.
    if (pServerLock != nullptr && pServerLock->IsHeldByCurrentThread()) {
        ++terminationsUnderLock;
    }
    return TrackableDeviceBase::Terminate();
}

FakeAudioPipeline::FakeAudioPipeline() { DeclareInt(m_PropertiesInfo, L"Gain", 5); }

VEMO_RESULT FakeAudioPipeline::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == vemo::VemoInterface::IID() || iid == nerin::NerinAudioOutput::IID()) {
        *ppInterface = static_cast<nerin::NerinAudioOutput*>(this);
    } else if (iid == nerin::NerinCustomAudioOutput::IID()) {
        *ppInterface = static_cast<nerin::NerinCustomAudioOutput*>(this);
    } else {
        return QueryOwnInterface(iid, ppInterface);
    }
    Acquire();
    return VEMO_OK;
}

VEMO_RESULT FakeAudioPipeline::Terminate() {
    ++terminations;
    if (pServerLock != nullptr && pServerLock->IsHeldByCurrentThread()) {
        ++terminationsUnderLock;
    }
    return VEMO_OK;
}

}  // namespace servertest
