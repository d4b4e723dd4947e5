// The examples of docs/http-api.md, run against a service of the test's own
// as written but for the host, the certificate's path and the client's token
// (the document's $TOKEN); an example that asks for a stay has its dates
// moved to today (StayDates.h), in its answer too.
#pragma once

#include <cstdint>
#include <string>

struct THttpApiExampleService {
    uint16_t Port = 0;
    std::string Certificate; // the service's certificate file
    std::string Token;
};

// What the curl example after "<!-- example: NAME -->" printed, standard
// error included; a service that never answers ends it after 20 s.
// Dates of records the test put in the store stay as written: stays false.
std::string RunHttpApiExample(const std::string &name, const THttpApiExampleService &service,
                              bool stays = true);
// The answer the document shows after "<!-- answer: NAME -->".
std::string HttpApiAnswer(const std::string &name, bool stays = true);
