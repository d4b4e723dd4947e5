// The HTTP messages of the HTTPS front end, and the answers every failure
// gets: application/problem+json (type, title, status, detail) with a code
// that a PMS can act on, and the encoder library's code where there is one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "AsioUnit.h"

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace http = boost::beast::http;

using THttpRequest = http::request<http::string_body>;
using THttpResponse = http::response<http::string_body>;

struct THttpProblem {
    THttpProblem(unsigned status, std::string code, std::string title, std::string detail,
                 std::optional<int32_t> libraryResult = std::nullopt)
        : Status(status), Code(std::move(code)), Title(std::move(title)),
          Detail(std::move(detail)), LibraryResult(libraryResult)
    {
    }

    unsigned Status = 500;
    // Stable and machine-readable: "unauthorized", "encoder-busy", ...
    std::string Code;
    std::string Title;
    std::string Detail;
    std::optional<int32_t> LibraryResult;
    // Members of the answer besides the usual ones (the cards a request for
    // several keys wrote before it stopped, say).
    nlohmann::json Extensions = nlohmann::json::object();
};

// The problem as its answer; keepAlive false closes the connection after it.
THttpResponse ProblemResponse(const THttpProblem &problem, bool keepAlive = true);
THttpResponse JsonResponse(unsigned status, const nlohmann::json &body, bool keepAlive = true);
// The whole message as it goes on the wire.
std::string MessageBytes(THttpResponse &response);

// A header value, or a part of one, without the blanks and tabs around it.
std::string_view Trimmed(std::string_view text);
