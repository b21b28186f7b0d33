#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Socket.h"

namespace Comm {

// A socket address in a 128-byte storage; the first 16 bits are the family.
class Socket::Address {
public:
    static constexpr size_t kStorageBytes = 128;
    // Sessions are told apart by this many leading bytes.
    static constexpr size_t kSignificantBytes = 16;

    Address();
    Address(const void* pRaw, size_t length);
    Address(const Address&) = default;
    Address& operator=(const Address&) = default;
    virtual ~Address() = default;

    virtual std::string ToString() const;
    virtual std::string Describe() const;
    virtual std::shared_ptr<Address> Clone() const;

    uint16_t GetFamily() const;
    uint16_t GetPort() const;  // host byte order
    void SetPort(uint16_t port);
    uint32_t GetLength() const;  // bytes the system takes for this family
    const uint8_t* GetData() const { return m_Storage; }
    uint8_t* GetData() { return m_Storage; }

    static const char* FamilyName(uint16_t family);

    friend bool operator==(const Address& a, const Address& b);

protected:
    void SetFamily(uint16_t family);

    alignas(8) uint8_t m_Storage[kStorageBytes];
};

// An IPv4 address: family, port in network order, 4 address bytes, 8 zeros.
class Socket::IPv4Address : public Address {
public:
    // "*" or empty is every interface; an unresolvable host gives 0.0.0.0:0.
    IPv4Address(const std::string& host, uint16_t port);
    // A literal host must not pass for a raw socket address.
    IPv4Address(const char* host, uint16_t port) : IPv4Address(std::string(host != nullptr ? host : ""), port) {}
    IPv4Address(const void* pRaw, size_t length);
    explicit IPv4Address(const Address& address);

    std::string ToString() const override;
    std::shared_ptr<Address> Clone() const override;

private:
    void CopyIfIPv4(const uint8_t* pRaw, size_t length);
};

}  // namespace Comm
