// Client addresses as the listener sees them, and the address ranges that
// Option.ini names them by ("192.168.1.20", "10.0.0.0/8", "2001:db8::/32").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TNetAddress {
public:
    TNetAddress() = default;
    // An IPv4 or IPv6 address in its usual text form; nothing for anything
    // else. An IPv4 address written the IPv6 way (::ffff:192.0.2.7) is taken
    // as the IPv4 address, which is how a dual-stack socket shows IPv4 peers.
    static std::optional<TNetAddress> Parse(std::string_view text);
    // From the 4 or 16 bytes of a socket address (IPv4-mapped IPv6 as IPv4).
    static TNetAddress FromBytes(const uint8_t *bytes, size_t size);

    bool IsV4() const { return V4_; }
    // 4 bytes for IPv4, 16 for IPv6.
    const uint8_t *Bytes() const { return Bytes_.data(); }
    size_t Size() const { return V4_ ? 4 : 16; }
    std::string ToString() const;
    // 127.0.0.0/8 or ::1: only this machine can connect from or to it.
    bool IsLoopback() const;

    friend bool operator==(const TNetAddress &, const TNetAddress &) = default;
    friend auto operator<=>(const TNetAddress &, const TNetAddress &) = default;

private:
    bool V4_ = true;
    std::array<uint8_t, 16> Bytes_{};
};

// An address or a CIDR range of one family.
class TAddressRange {
public:
    // "addr" (the address alone) or "addr/bits"; nothing for anything else.
    static std::optional<TAddressRange> Parse(std::string_view text);
    bool Contains(const TNetAddress &address) const;
    std::string ToString() const;

private:
    TNetAddress Network_;
    unsigned Bits_ = 0;
};

// A list of ranges separated by commas, semicolons or blanks. Throws
// std::invalid_argument naming the first entry that does not read.
std::vector<TAddressRange> ParseAddressRanges(std::string_view text);
