#include "HttpApiExample.h"

#include "DocumentBlock.h"
#include "ShellCommand.h"
#include "StayDates.h"

namespace {

std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

std::string RunHttpApiExample(const std::string &name, const THttpApiExampleService &service)
{
    std::string curl = FencedBlock(HTTP_API_DOCUMENT, "example: " + name);
    if (curl.empty())
        return "docs/http-api.md has no example: " + name;
    curl = Replaced(curl, "frontdesk.hotel.example:8443",
                    "localhost:" + std::to_string(service.Port));
    curl = Replaced(curl, "/etc/norvik/https-cert.pem", service.Certificate);
    return Shell("TOKEN='" + service.Token + "' timeout 20 bash -c '" +
                 Replaced(MovedToToday(curl), "'", "'\\''") + "'")
        .Out;
}

std::string HttpApiAnswer(const std::string &name)
{
    return MovedToToday(FencedBlock(HTTP_API_DOCUMENT, "answer: " + name));
}
