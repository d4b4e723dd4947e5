// The API clients of the HTTPS front end and their credentials. Option.ini
// keeps no token, only its SHA-256 in [HttpClients] as name=sha256:<hex>;
// a token is 32 random bytes in base64url, shown once when made
// (NorvikDoorLockd --new-client NAME). A request carries it as
// "Authorization: Bearer <token>" or as HTTP Basic with the client's name as
// user and the token as password.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A new token: 32 random bytes from the system's generator, base64url.
std::string NewClientToken();
// "sha256:<64 lower-case hex digits>" of the token.
std::string TokenDigestText(std::string_view token);
// The [HttpClients] line that admits the token: "name=sha256:<hex>".
std::string ClientLine(const std::string &name, std::string_view token);

class THttpClients {
public:
    // The lines of [HttpClients]. Throws std::runtime_error naming the line
    // whose value is not sha256: and 64 hex digits.
    explicit THttpClients(const std::vector<std::pair<std::string, std::string>> &lines);

    // The name of the client whose credentials the Authorization header
    // carries; nothing for none, a scheme other than Bearer or Basic, or a
    // token that fits no client. Each client's digest is compared in
    // constant time, and every client's is compared.
    std::optional<std::string> Authenticate(std::string_view authorization) const;
    bool Empty() const { return Clients_.empty(); }

private:
    using TDigest = std::array<unsigned char, 32>;
    struct TClient {
        std::string Name;
        TDigest Digest;
    };
    std::vector<TClient> Clients_;
};
