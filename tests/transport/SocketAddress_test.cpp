/*
 * Checks how socket addresses are built, printed, compared, cloned and converted, without opening
 * a socket. RawIPv4 lays out 16 bytes, and the same bytes go to both the general Address and to
 * IPv4Address, so a test can tell what each class makes of them. Other cases start from a host
 * string with a port, from a default address or from another family. The expected strings are
 * exact, so they pin down the print formats too.
 */
#include "SocketAddress.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "TraceCapture.h"

namespace {

using Comm::Socket;

// A raw IPv4 socket address: family, port (network order), 4 bytes, 8 zeros.
std::array<uint8_t, 16> RawIPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    std::array<uint8_t, 16> raw{};
    const uint16_t family = Comm::PosixSocketApi::kFamilyIPv4;
    // The family is copied as it lies in memory, in host byte order, while the port is split by
    // hand with the high byte first: 5000 is 0x1388 and gives 0x13, 0x88.
    std::memcpy(raw.data(), &family, sizeof(family));
    raw[2] = static_cast<uint8_t>(port >> 8);
    raw[3] = static_cast<uint8_t>(port & 0xff);
    raw[4] = a;
    raw[5] = b;
    raw[6] = c;
    raw[7] = d;
    return raw;
}

TEST(SocketAddressTest, PrintersOfAnIPv4Address) {
    const auto raw = RawIPv4(192, 168, 1, 5, 80);
    const Socket::IPv4Address ipv4(raw.data(), raw.size());
    const Socket::Address plain(raw.data(), raw.size());
    EXPECT_EQ(ipv4.ToString(), "192.168.1.5:80");
    // Describe() pads each address byte to two digits, so 1 becomes 01 and 5 becomes 05;
    // ToString() above does not.
    EXPECT_EQ(ipv4.Describe(), "Family(IPv4), Address(192.168.01.05:80)");
    EXPECT_EQ(plain.Describe(), "Family(IPv4), Address(192.168.01.05:80)");
    // The 14 bytes after the family: port 00 50, the address, 8 zeros.
    EXPECT_EQ(plain.ToString(), "Family(IPv4), Address(00:80:192:168:01:05:00:00:00:00:00:00:00:00)");

    // Port 1235 is 0x04d3; with its bytes swapped it would print as 54020.
    const auto other = RawIPv4(10, 0, 0, 20, 1235);
    EXPECT_EQ(Socket::IPv4Address(other.data(), other.size()).ToString(), "10.0.0.20:1235");
}

TEST(SocketAddressTest, FamilyNames) {
    EXPECT_STREQ(Socket::Address::FamilyName(Comm::PosixSocketApi::kFamilyUnix), "Unix");
    EXPECT_STREQ(Socket::Address::FamilyName(Comm::PosixSocketApi::kFamilyIPv4), "IPv4");
    EXPECT_STREQ(Socket::Address::FamilyName(Comm::PosixSocketApi::kFamilyIPv6), "IPv6");
    EXPECT_STREQ(Socket::Address::FamilyName(77), "Invalid");
    EXPECT_EQ(Socket::Address().ToString(), "Family(Invalid), Address(00:00:00:00:00:00:00:00:00:00:00:00:00:00)");
}

TEST(SocketAddressTest, HostAndPortConstructor) {
    EXPECT_EQ(Socket::IPv4Address(std::string("*"), 1235).ToString(), "0.0.0.0:1235");
    EXPECT_EQ(Socket::IPv4Address(std::string(), 80).ToString(), "0.0.0.0:80");
    EXPECT_EQ(Socket::IPv4Address(std::string("127.0.0.1"), 1235).ToString(), "127.0.0.1:1235");
    EXPECT_EQ(Socket::IPv4Address(std::string("localhost"), 9).ToString(), "127.0.0.1:9");
    EXPECT_EQ(Socket::IPv4Address(std::string("127.0.0.1"), 1).GetFamily(), Comm::PosixSocketApi::kFamilyIPv4);
    // A name with no IPv4 address leaves every interface, port 0.
    EXPECT_EQ(Socket::IPv4Address(std::string("::1"), 80).ToString(), "0.0.0.0:0");
    // A literal is a host, not a raw socket address.
    EXPECT_EQ(Socket::IPv4Address("127.0.0.1", 1235).ToString(), "127.0.0.1:1235");
    EXPECT_EQ(Socket::IPv4Address("*", 7).ToString(), "0.0.0.0:7");
}

TEST(SocketAddressTest, ConversionFromAnotherFamilyIsRefused) {
    TraceCapture trace;
    std::array<uint8_t, 16> raw{};
    const uint16_t family = Comm::PosixSocketApi::kFamilyIPv6;
    std::memcpy(raw.data(), &family, sizeof(family));
    raw[5] = 9;
    const Socket::Address ipv6(raw.data(), raw.size());
    const Socket::IPv4Address converted(ipv6);
    // A constructor has no result code, so the refusal shows as family 0, an all-zero address and
    // a trace line.
    EXPECT_EQ(converted.GetFamily(), 0);
    EXPECT_EQ(converted.ToString(), "0.0.0.0:0");
    EXPECT_TRUE(trace.Contains("Error [Socket::IPv4Address] Invalid address conversion to IPv4")) << trace.Log();
}

TEST(SocketAddressTest, EqualityUsesTheSixteenLeadingBytesAndCloneKeepsTheClass) {
    auto raw = RawIPv4(127, 0, 0, 1, 5000);
    const Socket::IPv4Address a(raw.data(), raw.size());
    const Socket::Address same(raw.data(), raw.size());
    EXPECT_TRUE(a == same);
    // The port goes from 0x1388 to 0x1301, that is from 5000 to 4865.
    raw[3] = 1;  // another port
    EXPECT_FALSE(a == Socket::Address(raw.data(), raw.size()));

    std::array<uint8_t, Socket::Address::kStorageBytes> wide{};
    std::memcpy(wide.data(), RawIPv4(127, 0, 0, 1, 5000).data(), 16);
    wide[40] = 0xee;  // beyond the significant bytes
    EXPECT_TRUE(a == Socket::Address(wide.data(), wide.size()));

    const std::shared_ptr<Socket::Address> clone = a.Clone();
    ASSERT_NE(clone, nullptr);
    // The short form is printed through a base class pointer, so the clone is still an
    // IPv4Address. The port is 5000 although raw has changed since, so the address holds its own
    // bytes.
    EXPECT_EQ(clone->ToString(), "127.0.0.1:5000");
    EXPECT_TRUE(*clone == a);
    EXPECT_EQ(same.Clone()->ToString(), same.ToString());
}

}  // namespace
