/*
 * Parses and prints IPv4 and IPv6 addresses and CIDR ranges through inet_pton and inet_ntop,
 * folding IPv4-mapped IPv6 addresses into plain IPv4 so both forms of one peer compare equal.
 * TAddressRange::Parse builds on TNetAddress::Parse, and ParseAddressRanges splits a list and
 * parses each entry with it.
 */
#include "NetAddressUnit.h"

#include <charconv>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>

namespace {

// ::ffff:0:0/96 holds the IPv4 addresses on an IPv6 socket.
constexpr uint8_t MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

} // namespace

std::optional<TNetAddress> TNetAddress::Parse(std::string_view text)
{
    // inet_pton needs a NUL-terminated string, which a string_view need not be.
    const std::string copy(text);
    uint8_t bytes[16];
    if (inet_pton(AF_INET, copy.c_str(), bytes) == 1)
        return FromBytes(bytes, 4);
    if (inet_pton(AF_INET6, copy.c_str(), bytes) == 1)
        return FromBytes(bytes, 16);
    return std::nullopt;
}

TNetAddress TNetAddress::FromBytes(const uint8_t *bytes, size_t size)
{
    TNetAddress address;
    if (size == 16 && std::memcmp(bytes, MappedPrefix, sizeof MappedPrefix) == 0) {
        bytes += sizeof MappedPrefix;
        size = 4;
    }
    address.V4_ = size == 4;
    std::memcpy(address.Bytes_.data(), bytes, address.Size());
    return address;
}

std::string TNetAddress::ToString() const
{
    char text[INET6_ADDRSTRLEN];
    inet_ntop(V4_ ? AF_INET : AF_INET6, Bytes_.data(), text, sizeof text);
    return text;
}

std::optional<TAddressRange> TAddressRange::Parse(std::string_view text)
{
    const size_t slash = text.find('/');
    const auto network = TNetAddress::Parse(text.substr(0, slash));
    if (!network)
        return std::nullopt;
    // An IPv4 range written the IPv6 way (::ffff:10.0.0.0/104) counts its
    // bits from the start of the IPv6 address.
    const bool writtenAsIpv6 = text.substr(0, slash).find(':') != std::string_view::npos;
    const unsigned skipped = network->IsV4() && writtenAsIpv6 ? 96 : 0;
    TAddressRange range;
    range.Network_ = *network;
    range.Bits_ = static_cast<unsigned>(network->Size() * 8);
    if (slash != std::string_view::npos) {
        const std::string_view bits = text.substr(slash + 1);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), value);
        if (bits.empty() || error != std::errc() || end != bits.data() + bits.size() ||
            value < skipped || value - skipped > range.Bits_)
            return std::nullopt;
        range.Bits_ = value - skipped;
    }
    return range;
}

bool TAddressRange::Contains(const TNetAddress &address) const
{
    if (address.IsV4() != Network_.IsV4())
        return false;
    const unsigned whole = Bits_ / 8, rest = Bits_ % 8;
    if (std::memcmp(address.Bytes(), Network_.Bytes(), whole) != 0)
        return false;
    if (rest == 0)
        return true;
    // Example: Bits_ = 20 gives whole = 2 and rest = 4; 0xFF << 4 cut to a byte is 0xF0, so only
    // the high four bits of byte 2 are compared.
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (address.Bytes()[whole] & mask) == (Network_.Bytes()[whole] & mask);
}

std::string TAddressRange::ToString() const
{
    return Network_.ToString() + "/" + std::to_string(Bits_);
}

std::vector<TAddressRange> ParseAddressRanges(std::string_view text)
{
    std::vector<TAddressRange> ranges;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(",; \t", at);
        const std::string_view entry = text.substr(at, end - at);
        if (!entry.empty()) {
            const auto range = TAddressRange::Parse(entry);
            if (!range)
                throw std::invalid_argument("'" + std::string(entry) +
                                            "' is not an address or an address range");
            ranges.push_back(*range);
        }
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return ranges;
}

bool TNetAddress::IsLoopback() const
{
    if (V4_)
        return Bytes_[0] == 127;
    static constexpr std::array<uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0, 1};
    return Bytes_ == loopback;
}
