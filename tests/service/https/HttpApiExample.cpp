/*
 * Runs a documented curl example against the test's service and fetches the documented answer,
 * each found by its label and, when stays is true, with its dates moved to today.
 */
#include "HttpApiExample.h"

#include "DocumentBlock.h"
#include "ShellCommand.h"
#include "StayDates.h"

std::string RunHttpApiExample(const std::string &name, const THttpApiExampleService &service,
                              bool stays)
{
    std::string curl = FencedBlock(HTTP_API_DOCUMENT, "example: " + name);
    if (curl.empty())
        return "docs/http-api.md has no example: " + name;
    curl = Replaced(curl, "frontdesk.hotel.example:8443",
                    "localhost:" + std::to_string(service.Port));
    curl = Replaced(curl, "/etc/norvik/https-cert.pem", service.Certificate);
    // Each single quote becomes '\'' so the example survives inside the single quotes given to
    // bash -c.
    return Shell("TOKEN='" + service.Token + "' timeout 20 bash -c '" +
                 Replaced(stays ? MovedToToday(curl) : curl, "'", "'\\''") + "'")
        .Out;
}

std::string HttpApiAnswer(const std::string &name, bool stays)
{
    const std::string answer = FencedBlock(HTTP_API_DOCUMENT, "answer: " + name);
    return stays ? MovedToToday(answer) : answer;
}
