#include "FlowCtrlTestPeer.h"

#include <cstring>

#include "ByteOrder.h"

DatagramHeader ReadHeader(const Bytes& datagram) {
    return DatagramHeader::Read(datagram.data(), datagram.size()).value_or(DatagramHeader{});
}

Bytes MakeDatagram(uint16_t id, uint32_t messageSize, uint32_t offset, const Bytes& fragment, uint8_t channel) {
    Bytes d(DatagramHeader::kSize + fragment.size());
    DatagramHeader{id, messageSize, offset, static_cast<uint32_t>(fragment.size()), channel}.Write(d.data());
    std::copy(fragment.begin(), fragment.end(), d.begin() + DatagramHeader::kSize);
    return d;
}

Bytes MakeMessage(uint16_t id, const Bytes& message, uint8_t channel) {
    return MakeDatagram(id, static_cast<uint32_t>(message.size()), 0, message, channel);
}

Bytes Pattern(size_t size, uint32_t seed) {
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}

VEMO_RESULT RecordingIncoming::OnCompleteMessage(uint16_t messageId, const uint8_t* data, uint64_t size,
                                                 const Comm::Socket::Address&, uint8_t channel) {
    delivered.push_back(Delivered{messageId, Bytes(data, data + size), channel});
    if (onDelivered) {
        onDelivered(delivered.back());
    }
    return VEMO_OK;
}

VEMO_RESULT RecordingIncoming::SendControlMessage(const uint8_t* datagram, uint32_t length) {
    control.emplace_back(datagram, datagram + length);
    return controlResult;
}

std::vector<uint16_t> RecordingIncoming::Ids() const {
    std::vector<uint16_t> ids;
    for (const Delivered& d : delivered) {
        ids.push_back(d.id);
    }
    return ids;
}

VEMO_RESULT RecordingOutgoing::OnFragmentReady(const uint8_t* datagram, uint32_t length, bool moreFragments) {
    const int index = static_cast<int>(datagrams.size());
    datagrams.emplace_back(datagram, datagram + length);
    moreFlags.push_back(moreFragments);
    return index == failAt ? failResult : VEMO_OK;
}

tarn::MissingDataRequest ReadRequest(const std::vector<Bytes>& controlDatagrams) {
    Bytes body;
    for (const Bytes& d : controlDatagrams) {
        const DatagramHeader h = ReadHeader(d);
        if (body.size() < h.messageSize) {
            body.resize(h.messageSize);
        }
        std::memcpy(body.data() + h.fragmentOffset, d.data() + DatagramHeader::kSize, h.fragmentLength);
    }
    tarn::MissingDataRequest request;
    tarn::MissingDataRequest::Parse(body.data(), body.size(), request);
    return request;
}

VEMO_RESULT FlowCtrlFixture::Receive(const Bytes& datagram) {
    return protocol->ProcessReceived(datagram.data(), static_cast<uint32_t>(datagram.size()), peer, &incoming,
                                     &outgoing);
}

VEMO_RESULT FlowCtrlFixture::Send(const Bytes& message, uint8_t channel, uint32_t maxFragment) {
    return protocol->SendMessage(message.data(), static_cast<uint32_t>(message.size()), maxFragment, channel,
                                 &outgoing);
}

void FlowCtrlFixture::DeliverRun(uint16_t first, uint16_t last, uint8_t channel) {
    const size_t before = incoming.delivered.size();
    for (uint16_t id = first;; ++id) {
        ASSERT_EQ(Receive(MakeMessage(id, Pattern(8, id), channel)), VEMO_OK);
        if (id == last) {
            break;
        }
    }
    ASSERT_EQ(incoming.delivered.size() - before, static_cast<uint16_t>(last - first + 1));
    incoming.delivered.clear();
}

Bytes FlowCtrlFixture::Fragment(uint16_t id, const Bytes& message, uint32_t offset, uint32_t length,
                                uint8_t channel) {
    return MakeDatagram(id, static_cast<uint32_t>(message.size()), offset,
                        Bytes(message.begin() + offset, message.begin() + offset + length), channel);
}
