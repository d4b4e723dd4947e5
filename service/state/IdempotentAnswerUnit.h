// The answers kept for requests of the JSON API that carry an
// Idempotency-Key: a PMS that got no answer (a dropped connection, a time-out)
// sends the same request with the same key again and gets the first answer,
// not a second card. A key belongs to one client; an answer is kept for a
// day from the first request.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "DateTimeUnit.h"

// How long an answer is kept, and after how long a request that never
// finished (its desk stopped in the middle) no longer holds its key: far
// longer than a card takes to write (2 s on the encoder, minutes when the
// operator must lay a card first).
constexpr TDateTime IdempotentAnswerLife = 1.0;
constexpr TDateTime IdempotentClaimLapse = 10.0 / (24 * 60);

// One request as its key and the digest of what it asks.
struct TIdempotentRequest {
    std::string Client;      // the credentials' client name
    std::string Key;         // the Idempotency-Key header
    std::string RequestHash; // hex SHA-256 of the method, path with query and body
};

struct TKeptAnswer {
    unsigned Status = 0;
    std::string ContentType;
    std::string Body;

    bool operator==(const TKeptAnswer &) const = default;
};

// What a claim on a key found.
struct TIdempotentClaim {
    enum TFound {
        Claimed,    // no live record: the request is served and its answer kept
        Answered,   // the same request was answered: Answer is the first answer
        Reused,     // the key was used for another request
        InProgress, // the same key is being served, here or at another desk
    };
    TFound Found = Claimed;
    TKeptAnswer Answer;
};

class TIdempotentAnswers {
public:
    virtual ~TIdempotentAnswers() = default;

    // Claims the key at now. A record older than IdempotentAnswerLife counts
    // as none, and so does a claim older than IdempotentClaimLapse that has
    // no answer. Throws std::runtime_error (EStoreUnavailable for a store
    // that cannot be reached) when the claim cannot be made.
    virtual TIdempotentClaim Claim(const TIdempotentRequest &request, TDateTime now) = 0;
    // Keeps the answer of the request that holds the claim. Throws as Claim.
    virtual void Keep(const TIdempotentRequest &request, const TKeptAnswer &answer) = 0;
    // Gives up the claim without an answer, so the request may come again.
    // Throws as Claim.
    virtual void Release(const TIdempotentRequest &request) = 0;
    // Removes the records made before the time. Throws as Claim.
    virtual void RemoveBefore(TDateTime time) = 0;
};

// Kept in memory for the life of the process: a service with neither
// Client.mdb nor a shared store.
class TMemoryIdempotentAnswers : public TIdempotentAnswers {
public:
    TIdempotentClaim Claim(const TIdempotentRequest &request, TDateTime now) override;
    void Keep(const TIdempotentRequest &request, const TKeptAnswer &answer) override;
    void Release(const TIdempotentRequest &request) override;
    void RemoveBefore(TDateTime time) override;

private:
    struct TRecord {
        std::string RequestHash;
        TDateTime Created = 0;
        bool HasAnswer = false;
        TKeptAnswer Answer;
    };
    std::map<std::pair<std::string, std::string>, TRecord> Records_; // by client and key
    std::mutex Lock_;
};

// The rule every store applies to the record a key already has: whether it
// still counts at now, and if so what a claim finds.
bool IdempotentRecordLive(TDateTime created, bool hasAnswer, TDateTime now);
TIdempotentClaim IdempotentClaimOf(const std::string &keptHash, bool hasAnswer, TKeptAnswer answer,
                                   const TIdempotentRequest &request);
