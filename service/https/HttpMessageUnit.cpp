/*
 * Builds the JSON answers of the HTTPS front end and turns them into bytes for the wire.
 * ProblemResponse lays a THttpProblem out as a problem body and hands it to JsonResponse, which
 * sets HTTP/1.1, the body and keep-alive. MessageBytes then fixes the length and serialises the
 * whole message.
 */
#include "HttpMessageUnit.h"

#include <sstream>

THttpResponse JsonResponse(unsigned status, const nlohmann::json &body, bool keepAlive)
{
    // 11 is the HTTP version as Beast counts it, HTTP/1.1.
    THttpResponse response(static_cast<http::status>(status), 11);
    response.set(http::field::content_type, "application/json");
    // Texts the PMS sent may not be UTF-8 once they reach an answer (a
    // room name, say): replaced rather than failing the answer.
    response.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    response.keep_alive(keepAlive);
    return response;
}

THttpResponse ProblemResponse(const THttpProblem &problem, bool keepAlive)
{
    nlohmann::json body = {{"type", "urn:norvik-doorlock:problem:" + problem.Code},
                           {"title", problem.Title},
                           {"status", problem.Status},
                           {"detail", problem.Detail},
                           {"code", problem.Code}};
    if (problem.LibraryResult)
        body["libraryResult"] = *problem.LibraryResult;
    // Extensions are copied last, so a member with a usual name such as "detail" overrides it.
    for (const auto &[name, value] : problem.Extensions.items())
        body[name] = value;
    THttpResponse response = JsonResponse(problem.Status, body, keepAlive);
    // Set after JsonResponse, replacing its application/json.
    response.set(http::field::content_type, "application/problem+json");
    return response;
}

std::string MessageBytes(THttpResponse &response)
{
    // Sets Content-Length from the body before the message is written out.
    response.prepare_payload();
    std::ostringstream bytes;
    bytes << response;
    return bytes.str();
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}
