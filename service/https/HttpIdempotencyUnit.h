// Idempotency-Key on the JSON API: one layer in front of every POST and
// DELETE, so that a request the PMS sends again (it got no answer) is
// answered as the first time and writes no second card. Without the header
// a request is served as it always was.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "HttpsListenerUnit.h"
#include "IdempotentAnswerUnit.h"

// Longest key taken: a UUID is 36 characters, a PMS's own reference fits.
constexpr size_t MaxIdempotencyKeyLength = 255;

// Whether an answer is final, so kept for the key: a success, or a 4xx that
// says the request itself is wrong (asking again cannot change it). Not
// kept: 5xx (the encoder silent, the store down: once the hotel mends it the
// same request must get its card) and the 4xx of a passing state (409 no card
// on the encoder, 429 too many requests).
bool IsFinalAnswer(unsigned status);

class THttpIdempotency {
public:
    using TClock = std::function<TDateTime()>;

    // answers: where the answers are kept, outliving this; none: in memory
    // for the life of the process. clock: the time records are made and
    // expire by. log: the service's log, for answers that could not be kept.
    THttpIdempotency(TIdempotentAnswers *answers, TClock clock,
                     std::function<void(const std::string &)> log);

    // Whether the request is one this layer serves: POST or DELETE with an
    // Idempotency-Key header.
    static bool Applies(const THttpRequest &request);

    // On the I/O thread, for a request that Applies, from the client named:
    // 400 invalid-header for a key that is too long, empty, of characters
    // other than printable ASCII, or given twice; 409 idempotency-key-in-
    // progress while this service serves the key; else what route gives,
    // served on its lane by a handler that answers as the first request did
    // (with Idempotent-Replayed: true), 422 idempotency-key-reused for
    // another request under the key, 409 while another desk serves it, or
    // serves the request and keeps its answer when final.
    TRoutedHttpRequest Route(const THttpRequest &request, const std::string &client,
                             const std::function<TRoutedHttpRequest()> &route);

private:
    class TInFlight;
    THttpResponse Serve(const TIdempotentRequest &request, const TRoutedHttpRequest &routed,
                        TRequestContext &context);
    // Removes records older than a day, at most once an hour.
    void RemoveExpired(TDateTime now);
    void Log(const std::string &line) const;

    TMemoryIdempotentAnswers Memory_;
    TIdempotentAnswers &Answers_;
    TClock Clock_;
    std::function<void(const std::string &)> Log_;
    std::mutex Lock_;
    std::set<std::pair<std::string, std::string>> InFlight_; // client and key, under Lock_
    TDateTime NextRemoval_ = 0;                              // under Lock_
};
