/*
 * Keeps an admin password either as plain text or as a salted PBKDF2-HMAC-SHA256 hash written as
 * the prefix, the iteration count, then salt and hash in hex, separated by colons.
 * HashAdminPassword draws a 16-byte random salt, derives 32 bytes and writes both in lowercase
 * hex. AdminPasswordMatches parses that form back, refusing a malformed field or a count outside 1
 * to MaxIterations, derives again with the stored salt and count, and compares in constant time. A
 * stored value without the prefix is compared as plain text.
 */
#include "AdminPasswordUnit.h"

#include <array>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr std::string_view HashedPrefix = "pbkdf2-sha256:";
constexpr size_t SaltBytes = 16;
constexpr size_t HashBytes = 32;
// A value that asks for more would hold a worker for minutes per sign-in.
constexpr int MaxIterations = 10000000;

std::string Hex(const unsigned char *bytes, size_t size)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        // Each byte becomes two lowercase digits, high nibble first: 0x3f gives "3f", so the text
        // is twice the byte count.
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 0x0f];
    }
    return text;
}

std::optional<std::vector<unsigned char>> FromHex(std::string_view text)
{
    // An empty or odd-length field is refused, so a parsed salt or hash always has at least one
    // byte.
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<unsigned char> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto [end, error] =
            std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
        // The end check refuses a pair such as "3g", where parsing stops after one digit.
        if (error != std::errc() || end != text.data() + 2 * i + 2)
            return std::nullopt;
    }
    return bytes;
}

std::vector<unsigned char> Pbkdf2(std::string_view password, const unsigned char *salt,
                                  size_t saltSize, int iterations, size_t size)
{
    std::vector<unsigned char> hash(size);
    // Any result but 1 throws, so a caller never gets a partly filled hash.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                          static_cast<int>(saltSize), iterations, EVP_sha256(),
                          static_cast<int>(size), hash.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return hash;
}

} // namespace

bool IsHashedAdminPassword(std::string_view stored)
{
    // substr clamps to the value's length, so a value shorter than the prefix compares unequal
    // instead of throwing.
    return stored.substr(0, HashedPrefix.size()) == HashedPrefix;
}

std::string HashAdminPassword(std::string_view password, int iterations)
{
    std::array<unsigned char, SaltBytes> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("the system's random generator failed");
    const std::vector<unsigned char> hash =
        Pbkdf2(password, salt.data(), salt.size(), iterations, HashBytes);
    return std::string(HashedPrefix) + std::to_string(iterations) + ":" +
           Hex(salt.data(), salt.size()) + ":" + Hex(hash.data(), hash.size());
}

bool AdminPasswordMatches(std::string_view stored, std::string_view typed)
{
    if (!IsHashedAdminPassword(stored)) {
        // The length shows, the text does not.
        return stored.size() == typed.size() &&
               CRYPTO_memcmp(stored.data(), typed.data(), stored.size()) == 0;
    }
    std::string_view rest = stored.substr(HashedPrefix.size());
    const size_t colon1 = rest.find(':');
    if (colon1 == std::string_view::npos)
        return false;
    int iterations = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + colon1, iterations);
    // The count must fill the text up to the first colon exactly; a negative or zero count fails
    // the range check.
    if (error != std::errc() || end != rest.data() + colon1 || iterations < 1 ||
        iterations > MaxIterations)
        return false;
    rest.remove_prefix(colon1 + 1);
    const size_t colon2 = rest.find(':');
    if (colon2 == std::string_view::npos)
        return false;
    const auto salt = FromHex(rest.substr(0, colon2));
    // The stored hash's own length, not HashBytes, sets how many bytes are derived below, so both
    // buffers always have the same size.
    const auto hash = FromHex(rest.substr(colon2 + 1));
    if (!salt || !hash)
        return false;
    const std::vector<unsigned char> typedHash =
        Pbkdf2(typed, salt->data(), salt->size(), iterations, hash->size());
    return CRYPTO_memcmp(typedHash.data(), hash->data(), hash->size()) == 0;
}
