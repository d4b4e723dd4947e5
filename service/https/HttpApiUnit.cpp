#include "HttpApiUnit.h"

namespace {

TRoutedHttpRequest Answered(THttpResponse response)
{
    return {std::nullopt, [response = std::move(response)](TRequestContext &) { return response; }};
}

TRoutedHttpRequest Problem(const THttpProblem &problem)
{
    return Answered(ProblemResponse(problem));
}

} // namespace

THttpApi::THttpApi(THttpClients clients, THttpApiServices services)
    : Clients_(std::move(clients)), Services_(std::move(services))
{
}

TRoutedHttpRequest THttpApi::Route(const THttpRequest &request, const TNetAddress &client)
{
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/health") {
        if (request.method() != http::verb::get)
            return Problem({405, "method-not-allowed", "Method not allowed",
                            "/health answers GET only"});
        return {std::nullopt, [this](TRequestContext &) { return Health(); }};
    }
    const auto authorization = request.find(http::field::authorization);
    if (authorization == request.end() ||
        !Clients_.Authenticate(std::string_view(authorization->value().data(),
                                                authorization->value().size())))
        return Unauthorized(client);
    // The routes of version 1 come here.
    return Problem({404, "not-found", "Not found",
                    "the API has no resource " + std::string(path)});
}

THttpResponse THttpApi::Health() const
{
    const std::vector<std::string> faults = Services_.Health ? Services_.Health()
                                                             : std::vector<std::string>{};
    if (faults.empty())
        return JsonResponse(200, {{"status", "ok"}});
    THttpResponse response = JsonResponse(503, {{"status", "fault"}, {"faults", faults}});
    return response;
}

TRoutedHttpRequest THttpApi::Unauthorized(const TNetAddress &client)
{
    // A client that keeps trying fills one line a minute; what it sent is
    // never logged, as it may be a token.
    if (Services_.Log && Unauthorized_.Due(client, TOncePerMinute::TClock::now()))
        Services_.Log("HTTPS拒绝请求: " + client.ToString() + ", 凭据缺失或错误");
    THttpResponse response =
        ProblemResponse({401, "unauthorized", "Unauthorized",
                         "send the client's token as Authorization: Bearer <token>, or as "
                         "HTTP Basic with the client's name and token"});
    response.set(http::field::www_authenticate,
                 "Bearer realm=\"NorvikDoorLockd\", Basic realm=\"NorvikDoorLockd\"");
    return Answered(std::move(response));
}
