/*
 * Makes client tokens and their "sha256:" digest text, reads the [HttpClients] digests and checks
 * an Authorization header against them. The constructor turns each line's 64 hex digits into a
 * 32-byte digest and throws on any line that does not read. Authenticate takes the token from a
 * Bearer or Basic header, hashes it with SHA-256 and compares that digest with each stored one.
 * The anonymous namespace holds the base64, hex and hashing helpers both paths share.
 */
#include "HttpClientsUnit.h"

#include <cctype>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "HttpMessageUnit.h"

namespace {

// The URL-safe alphabet is used only for new tokens; the standard one only for reading HTTP Basic
// credentials.
constexpr char Base64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char Base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Encode(const unsigned char *bytes, size_t size, const char *alphabet)
{
    std::string text;
    for (size_t i = 0; i < size; i += 3) {
        const unsigned long group = (static_cast<unsigned long>(bytes[i]) << 16) |
                                    (i + 1 < size ? static_cast<unsigned long>(bytes[i + 1]) << 8 : 0) |
                                    (i + 2 < size ? static_cast<unsigned long>(bytes[i + 2]) : 0);
        // Writes no padding, only the characters the remaining bytes need. For a 32-byte token,
        // ten full groups give 40 characters; the last group has 2 bytes, so 2*4/3+1 = 3
        // characters, 43 in all.
        const size_t characters = std::min<size_t>(4, (size - i) * 4 / 3 + 1);
        for (size_t c = 0; c < characters; ++c)
            text += alphabet[(group >> (18 - 6 * c)) & 0x3f];
    }
    return text;
}

// Standard base64 with padding, as HTTP Basic sends it; nothing when it
// does not read.
std::optional<std::string> DecodeBase64(std::string_view text)
{
    std::string bytes;
    unsigned long group = 0;
    int bits = 0;
    size_t padding = 0;
    for (const char c : text) {
        // A '=' is only counted here. Any data character after it is refused at the next check,
        // and the count and length are judged once the loop ends.
        if (c == '=') {
            ++padding;
            continue;
        }
        const char *at = std::char_traits<char>::find(Base64, 64, c);
        if (at == nullptr || padding > 0)
            return std::nullopt;
        group = (group << 6) | static_cast<unsigned long>(at - Base64);
        bits += 6;
        // A byte is emitted once 8 bits have gathered. Older bits stay in the unsigned group but
        // are masked off, so its growth does no harm. Bits left over at the end are dropped.
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xff);
        }
    }
    if (padding > 2 || (text.size() % 4) != 0)
        return std::nullopt;
    return bytes;
}

std::array<unsigned char, 32> Sha256(std::string_view text)
{
    std::array<unsigned char, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest.data());
    return digest;
}

std::string Hex(const unsigned char *bytes, size_t size)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 0xf];
    }
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

} // namespace

std::string NewClientToken()
{
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("the system gave no random bytes for a token");
    return Encode(bytes, sizeof bytes, Base64Url);
}

std::string TokenDigestText(std::string_view token)
{
    const auto digest = Sha256(token);
    return "sha256:" + Hex(digest.data(), digest.size());
}

std::string ClientLine(const std::string &name, std::string_view token)
{
    return name + "=" + TokenDigestText(token);
}

THttpClients::THttpClients(const std::vector<std::pair<std::string, std::string>> &lines)
{
    for (const auto &[name, value] : lines) {
        // Taking min(7, size) keeps substr in range for values shorter than "sha256:"; the prefix
        // itself is checked on the next line.
        const std::string_view hex = std::string_view(value).substr(std::min<size_t>(7, value.size()));
        TClient client{name, {}};
        bool reads = value.rfind("sha256:", 0) == 0 && hex.size() == 64;
        for (size_t i = 0; reads && i < 32; ++i) {
            // Accepts upper-case hex as well, though TokenDigestText writes lower case.
            const auto digit = [](char c) -> int {
                return c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
            };
            const int high = digit(hex[2 * i]), low = digit(hex[2 * i + 1]);
            reads = high >= 0 && low >= 0;
            // When a digit does not read, the byte stored is meaningless, but the loop stops and
            // the constructor throws.
            client.Digest[i] = static_cast<unsigned char>(high * 16 + low);
        }
        if (!reads)
            throw std::runtime_error("Option.ini: [HttpClients] " + name +
                                     " must be sha256: and the 64 hex digits that "
                                     "NorvikDoorLockd --new-client printed");
        Clients_.push_back(std::move(client));
    }
}

std::optional<std::string> THttpClients::Authenticate(std::string_view authorization) const
{
    authorization = Trimmed(authorization);
    std::string name; // Basic names the client; Bearer does not
    std::string token;
    // The scheme is matched without regard to case; the lengths 7 and 6 skip the scheme word and
    // its space.
    if (StartsWithNoCase(authorization, "Bearer ")) {
        token = Trimmed(authorization.substr(7));
    } else if (StartsWithNoCase(authorization, "Basic ")) {
        const std::optional<std::string> pair = DecodeBase64(Trimmed(authorization.substr(6)));
        if (!pair)
            return std::nullopt;
        // Splits at the first colon, so a token may hold colons but a client name cannot.
        const size_t colon = pair->find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        token = pair->substr(colon + 1);
        name = pair->substr(0, colon);
    } else {
        return std::nullopt;
    }
    // An empty token is refused before hashing, whatever the digests.
    if (token.empty())
        return std::nullopt;
    const TDigest digest = Sha256(token);
    std::optional<std::string> found;
    // No early break: every digest is compared. The first client that matches wins, and Basic also
    // needs its name to agree; Bearer accepts any name.
    for (const TClient &client : Clients_) {
        const bool same = CRYPTO_memcmp(digest.data(), client.Digest.data(), digest.size()) == 0;
        if (same && !found && (name.empty() || name == client.Name))
            found = client.Name;
    }
    return found;
}
