#include "SocketAddress.h"

#include <cstring>

#include "PosixSocketApi.h"
#include "TraceAdapter.h"

namespace Comm {

namespace {

constexpr size_t kPortOffset = 2;
constexpr size_t kIPv4Offset = 4;

std::string TwoDigits(uint8_t value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

}  // namespace

Socket::Address::Address() { std::memset(m_Storage, 0, sizeof(m_Storage)); }

Socket::Address::Address(const void* pRaw, size_t length) : Address() {
    if (pRaw != nullptr) {
        std::memcpy(m_Storage, pRaw, std::min(length, sizeof(m_Storage)));
    }
}

uint16_t Socket::Address::GetFamily() const {
    uint16_t family = 0;
    std::memcpy(&family, m_Storage, sizeof(family));
    return family;
}

void Socket::Address::SetFamily(uint16_t family) { std::memcpy(m_Storage, &family, sizeof(family)); }

uint16_t Socket::Address::GetPort() const {
    return static_cast<uint16_t>((m_Storage[kPortOffset] << 8) | m_Storage[kPortOffset + 1]);
}

void Socket::Address::SetPort(uint16_t port) {
    m_Storage[kPortOffset] = static_cast<uint8_t>(port >> 8);
    m_Storage[kPortOffset + 1] = static_cast<uint8_t>(port & 0xff);
}

uint32_t Socket::Address::GetLength() const { return PosixSocketApi::AddressLength(GetFamily()); }

const char* Socket::Address::FamilyName(uint16_t family) {
    switch (family) {
        case PosixSocketApi::kFamilyUnix:
            return "Unix";
        case PosixSocketApi::kFamilyIPv4:
            return "IPv4";
        case PosixSocketApi::kFamilyIPv6:
            return "IPv6";
        default:
            return "Invalid";
    }
}

std::string Socket::Address::ToString() const {
    std::string text = std::string("Family(") + FamilyName(GetFamily()) + "), Address(";
    for (size_t i = kPortOffset; i < kSignificantBytes; ++i) {
        if (i != kPortOffset) {
            text += ":";
        }
        text += TwoDigits(m_Storage[i]);
    }
    return text + ")";
}

std::string Socket::Address::Describe() const {
    std::string text = std::string("Family(") + FamilyName(GetFamily()) + "), Address(";
    for (size_t i = 0; i < 4; ++i) {
        if (i != 0) {
            text += ".";
        }
        text += TwoDigits(m_Storage[kIPv4Offset + i]);
    }
    return text + ":" + std::to_string(GetPort()) + ")";
}

std::shared_ptr<Socket::Address> Socket::Address::Clone() const { return std::make_shared<Address>(*this); }

bool operator==(const Socket::Address& a, const Socket::Address& b) {
    return std::memcmp(a.m_Storage, b.m_Storage, Socket::Address::kSignificantBytes) == 0;
}

Socket::IPv4Address::IPv4Address(const std::string& host, uint16_t port) {
    SetFamily(PosixSocketApi::kFamilyIPv4);
    if (host.empty() || host == "*") {
        SetPort(port);
        return;
    }
    std::vector<PosixSocketApi::ResolvedAddress> results;
    if (PosixSocketApi::Resolve(host.c_str(), std::to_string(port).c_str(), results) != 0) {
        VEMO_TRACE_E(L"Socket::IPv4Address", L"IPv4Address - getaddrinfo() failed");
        return;
    }
    // Every result is visited, so the last IPv4 one wins.
    for (const PosixSocketApi::ResolvedAddress& result : results) {
        if (result.family != PosixSocketApi::kFamilyIPv4) {
            continue;
        }
        const Address candidate(result.address.data(), result.address.size());
        if (candidate.GetFamily() != PosixSocketApi::kFamilyIPv4) {
            VEMO_TRACE_E(L"Socket::IPv4Address", L"Invalid address conversion to IPv4");
            continue;
        }
        std::memcpy(m_Storage, candidate.GetData(), kSignificantBytes);
    }
}

Socket::IPv4Address::IPv4Address(const void* pRaw, size_t length) {
    CopyIfIPv4(static_cast<const uint8_t*>(pRaw), length);
}

Socket::IPv4Address::IPv4Address(const Address& address) : Address() {
    CopyIfIPv4(address.GetData(), kStorageBytes);
}

void Socket::IPv4Address::CopyIfIPv4(const uint8_t* pRaw, size_t length) {
    const Address source(pRaw, std::min(length, kSignificantBytes));
    if (pRaw == nullptr || length < kSignificantBytes || source.GetFamily() != PosixSocketApi::kFamilyIPv4) {
        VEMO_TRACE_E(L"Socket::IPv4Address", L"Invalid address conversion to IPv4");
        return;
    }
    std::memcpy(m_Storage, source.GetData(), kSignificantBytes);
}

std::string Socket::IPv4Address::ToString() const {
    std::string text;
    for (size_t i = 0; i < 4; ++i) {
        if (i != 0) {
            text += ".";
        }
        text += std::to_string(m_Storage[kIPv4Offset + i]);
    }
    return text + ":" + std::to_string(GetPort());
}

std::shared_ptr<Socket::Address> Socket::IPv4Address::Clone() const { return std::make_shared<IPv4Address>(*this); }

}  // namespace Comm
