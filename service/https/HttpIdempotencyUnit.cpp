/*
 * Puts an Idempotency-Key layer in front of POST and DELETE requests, so that a request sent again
 * gets the first answer instead of being served twice. Route checks the key, holds the (client,
 * key) pair in InFlight_ while this process serves it, and wraps the routed handler. Serve then
 * claims the key in the answer store, and either replays the kept answer, refuses, or runs the
 * handler and keeps a final answer. TInFlight ties the in-memory hold to the handler's life, and
 * RemoveExpired sweeps the store at most once per RemovalInterval. Lock_ guards only InFlight_ and
 * NextRemoval_; the store is called outside it.
 */
#include "HttpIdempotencyUnit.h"

#include <exception>

#include "HttpClientsUnit.h"
#include "TextUnit.h"

namespace {

constexpr const char *IdempotencyKeyField = "Idempotency-Key";
// Expired records are removed by the first keyed request this long after the
// last removal; until then a claim already counts them as none.
constexpr TDateTime RemovalInterval = 1.0 / 24;

// A ready answer on no lane, handed back as a copy each time the handler runs.
TRoutedHttpRequest Answered(THttpResponse response)
{
    return {std::nullopt, [response = std::move(response)](TRequestContext &) { return response; }};
}

std::string KeyProblem(std::string_view key)
{
    // The checks run in this order, so an empty key is reported as empty and a long key as long
    // before its characters are looked at. An empty result means the key is accepted.
    if (key.empty())
        return "Idempotency-Key is empty";
    if (key.size() > MaxIdempotencyKeyLength)
        return "Idempotency-Key is longer than " + std::to_string(MaxIdempotencyKeyLength) +
               " characters";
    // Space (0x20) through tilde (0x7e) pass; tabs, control characters and any byte outside ASCII
    // are refused.
    for (const char c : key)
        if (c < 0x20 || c > 0x7e)
            return "Idempotency-Key must be printable ASCII characters";
    return {};
}

} // namespace

bool IsFinalAnswer(unsigned status)
{
    // Every 2xx is final, and of the 4xx only those listed, so 409, 429, every 5xx and any 1xx or
    // 3xx leave the key free for another try.
    if (status >= 200 && status < 300)
        return true;
    switch (status) {
    case 400: // malformed
    case 404: // no such resource
    case 405: // no such method
    case 413: // too large
    case 415: // not JSON
    case 422: // refused for what it asks
        return true;
    default:
        return false;
    }
}

// The key held by this service from routing until its answer is made (or
// the request is dropped unserved, when the service stops).
class THttpIdempotency::TInFlight {
public:
    TInFlight(THttpIdempotency &owner, std::pair<std::string, std::string> key)
        : Owner_(owner), Key_(std::move(key))
    {
    }
    // A handler destroyed without running still frees the key through this.
    ~TInFlight() { Release(); }
    TInFlight(const TInFlight &) = delete;
    TInFlight &operator=(const TInFlight &) = delete;

    // Takes the owner's Lock_, so it must not be called while that lock is held. Held_ makes any
    // second call, such as the destructor's after Serve's, do nothing.
    void Release()
    {
        std::lock_guard<std::mutex> hold(Owner_.Lock_);
        if (Held_)
            Owner_.InFlight_.erase(Key_);
        Held_ = false;
    }

private:
    THttpIdempotency &Owner_;
    std::pair<std::string, std::string> Key_;
    bool Held_ = true;
};

// Memory_ is declared before Answers_, so it is built before Answers_ is bound to it; a null clock
// falls back to Now.
THttpIdempotency::THttpIdempotency(TIdempotentAnswers *answers, TClock clock,
                                   std::function<void(const std::string &)> log)
    : Answers_(answers != nullptr ? *answers : Memory_),
      Clock_(clock ? std::move(clock) : TClock(Now)), Log_(std::move(log))
{
}

bool THttpIdempotency::Applies(const THttpRequest &request)
{
    // A key on any other method is ignored, and the request is served as usual.
    return (request.method() == http::verb::post || request.method() == http::verb::delete_) &&
           request.find(IdempotencyKeyField) != request.end();
}

TRoutedHttpRequest THttpIdempotency::Route(const THttpRequest &request, const std::string &client,
                                           const std::function<TRoutedHttpRequest()> &route)
{
    const auto field = request.find(IdempotencyKeyField);
    // Relies on Applies having found the field; find gives the first copy, and a second copy is
    // refused just below.
    const std::string key(field->value().data(), field->value().size());
    std::string problem = KeyProblem(key);
    if (problem.empty() && request.count(IdempotencyKeyField) > 1)
        problem = "give Idempotency-Key once";
    if (!problem.empty())
        return Answered(ProblemResponse({400, "invalid-header", "Invalid header", problem}));

    std::shared_ptr<TInFlight> inFlight;
    {
        std::lock_guard<std::mutex> hold(Lock_);
        // The hold is per client, so two clients may use the same key. A second arrival while the
        // first is held gets 409 at once, and route is never called for it.
        if (!InFlight_.emplace(client, key).second)
            return Answered(ProblemResponse(
                {409, "idempotency-key-in-progress", "Idempotency key in progress",
                 "a request with this Idempotency-Key is being served; ask again for its "
                 "answer once it is done"}));
    }
    // Built after the lock scope ends, because TInFlight's release takes the same lock.
    inFlight = std::make_shared<TInFlight>(*this, std::make_pair(client, key));
    const std::string method(request.method_string().data(), request.method_string().size());
    const std::string target(request.target().data(), request.target().size());
    // The store gets a digest of method, target and body joined by newlines, which lets it tell a
    // repeat from another request under the same key.
    TIdempotentRequest keyed{client, key,
                             TokenDigestText(method + "\n" + target + "\n" + request.body())};
    // route runs only once the key is held.
    TRoutedHttpRequest routed = route();
    const std::optional<size_t> lane = routed.Lane;
    return {lane, [this, inFlight, keyed = std::move(keyed),
                   routed = std::move(routed)](TRequestContext &context) {
                THttpResponse response = Serve(keyed, routed, context);
                // Released before the answer goes out: a request sent again
                // on its arrival finds the kept answer, not this one in
                // progress.
                inFlight->Release();
                return response;
            }};
}

THttpResponse THttpIdempotency::Serve(const TIdempotentRequest &request,
                                      const TRoutedHttpRequest &routed, TRequestContext &context)
{
    const TDateTime now = Clock_();
    RemoveExpired(now);
    TIdempotentClaim claim;
    try {
        claim = Answers_.Claim(request, now);
    } catch (const std::exception &error) {
        // Served without the key, a request sent again could write a
        // second card.
        Log("Idempotency-Key: " + std::string(error.what()));
        return ProblemResponse({503, "store-unavailable", "Store unavailable",
                                "the answers kept for Idempotency-Key cannot be read; the log "
                                "says why"});
    }
    switch (claim.Found) {
    case TIdempotentClaim::Answered: {
        // The kept status, content type and body are sent again, marked Idempotent-Replayed; no
        // other header of the first answer was kept.
        THttpResponse response(static_cast<http::status>(claim.Answer.Status), 11);
        response.set(http::field::content_type, claim.Answer.ContentType);
        response.set("Idempotent-Replayed", "true");
        response.body() = claim.Answer.Body;
        response.keep_alive(true);
        return response;
    }
    case TIdempotentClaim::Reused:
        return ProblemResponse({422, "idempotency-key-reused", "Idempotency key reused",
                                "this Idempotency-Key was used for another request (method, "
                                "path or body) in the last 24 hours; give each request its "
                                "own key"});
    case TIdempotentClaim::InProgress:
        return ProblemResponse({409, "idempotency-key-in-progress", "Idempotency key in progress",
                                "a request with this Idempotency-Key is being served; ask again "
                                "for its answer once it is done"});
    case TIdempotentClaim::Claimed:
        break;
    }
    THttpResponse response;
    try {
        response = routed.Handle(context);
    } catch (...) {
        try {
            Answers_.Release(request);
        } catch (const std::exception &error) {
            Log("Idempotency-Key: " + std::string(error.what()));
        }
        throw;
    }
    try {
        const unsigned status = response.result_int();
        // A final answer is kept under the key. Any other answer, such as 409 no-card, frees the
        // claim so the same request can be served again.
        if (IsFinalAnswer(status)) {
            const auto type = response.find(http::field::content_type);
            Answers_.Keep(request, {status,
                                    type == response.end()
                                        ? std::string()
                                        : std::string(type->value().data(), type->value().size()),
                                    response.body()});
        } else {
            Answers_.Release(request);
        }
    } catch (const std::exception &error) {
        // The card is written: its answer goes out all the same. The claim
        // then lapses, and a request sent again after that is served anew.
        Log("Idempotency-Key: " + std::string(error.what()));
    }
    return response;
}

void THttpIdempotency::RemoveExpired(TDateTime now)
{
    {
        std::lock_guard<std::mutex> hold(Lock_);
        // The time is checked and moved under the lock, so of requests arriving together only one
        // runs the sweep. NextRemoval_ starts at 0, so the first keyed request always sweeps.
        if (now < NextRemoval_)
            return;
        NextRemoval_ = now + RemovalInterval;
    }
    try {
        // The store call is made outside the lock. If it fails, the failure is logged and the
        // sweep waits for the next interval.
        Answers_.RemoveBefore(now - IdempotentAnswerLife);
    } catch (const std::exception &error) {
        Log("Idempotency-Key: " + std::string(error.what()));
    }
}

void THttpIdempotency::Log(const std::string &line) const
{
    // Without a log function, lines are dropped.
    if (Log_)
        Log_(OneLineText(line));
}
