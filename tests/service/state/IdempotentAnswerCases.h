// What every store of the answers kept for Idempotency-Key must do, as a
// table run against each (memory, Client.mdb, the shared store).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IdempotentAnswerUnit.h"

namespace idempotent_cases {

// TDateTime counts days, so a minute is 1/1440 and an hour is 1/24 of one.
constexpr TDateTime Minute = 1.0 / (24 * 60);
constexpr TDateTime Hour = 1.0 / 24;

// A kept answer is a status, a content type and a body, and it must come back exactly as kept.
inline const TKeptAnswer Card{201, "application/json", R"({"cards":[{"cardNo":1235}]})"};

struct TCase {
    const char *What;
    // What happened to the key before, from the first claim at Start.
    std::function<void(TIdempotentAnswers &store, const TIdempotentRequest &first,
                       TDateTime start)>
        Before;
    TDateTime After;             // the claim under test, this long after Start
    bool SameRequest = true;     // the first request again, or another under its key
    bool OtherClient = false;    // the same key from another client
    // The result expected from the claim at Start + After.
    TIdempotentClaim::TFound Found;
    TKeptAnswer Answer;          // with Found Answered
};

inline std::vector<TCase> Cases()
{
    // Claims the key at Start and keeps Card as its answer.
    const auto answered = [](TIdempotentAnswers &store, const TIdempotentRequest &first,
                             TDateTime start) {
        ASSERT_EQ(store.Claim(first, start).Found, TIdempotentClaim::Claimed);
        store.Keep(first, Card);
    };
    // Claims the key at Start and never answers it, leaving the key in progress.
    const auto claimed = [](TIdempotentAnswers &store, const TIdempotentRequest &first,
                            TDateTime start) {
        ASSERT_EQ(store.Claim(first, start).Found, TIdempotentClaim::Claimed);
    };
    // Answers are returned for up to a day (23 h 59 min) and gone at 24 h 1 min. A bare claim
    // still holds at 9 minutes and is free again at 11. A different hash under a held key is
    // Reused, and keys belong to one client only.
    return {
        {"a key never used", [](auto &, auto &, auto) {}, Minute, true, false,
         TIdempotentClaim::Claimed, {}},
        {"the same request answered", answered, 23 * Hour + 59 * Minute, true, false,
         TIdempotentClaim::Answered, Card},
        {"another request under an answered key", answered, Minute, false, false,
         TIdempotentClaim::Reused, {}},
        {"another request under a key being served", claimed, Minute, false, false,
         TIdempotentClaim::Reused, {}},
        {"another client's key of the same text", answered, Minute, true, true,
         TIdempotentClaim::Claimed, {}},
        {"the same request being served", claimed, 9 * Minute, true, false,
         TIdempotentClaim::InProgress, {}},
        {"an answer older than a day", answered, 24 * Hour + Minute, true, false,
         TIdempotentClaim::Claimed, {}},
        {"another request once the answer is a day old", answered, 24 * Hour + Minute, false,
         false, TIdempotentClaim::Claimed, {}},
        {"a claim never answered, its desk gone", claimed, 11 * Minute, true, false,
         TIdempotentClaim::Claimed, {}},
        {"a claim released (the encoder failed)",
         [](TIdempotentAnswers &store, const TIdempotentRequest &first, TDateTime start) {
             ASSERT_EQ(store.Claim(first, start).Found, TIdempotentClaim::Claimed);
             // Release frees an unanswered claim, so the same request can claim the key again at
             // once.
             store.Release(first);
         },
         Minute, true, false, TIdempotentClaim::Claimed, {}},
        {"a release does not take an answer back",
         [](TIdempotentAnswers &store, const TIdempotentRequest &first, TDateTime start) {
             ASSERT_EQ(store.Claim(first, start).Found, TIdempotentClaim::Claimed);
             store.Keep(first, Card);
             // Release after Keep leaves the answer in place.
             store.Release(first);
         },
         Minute, true, false, TIdempotentClaim::Answered, Card},
        {"records removed as made before a time",
         [](TIdempotentAnswers &store, const TIdempotentRequest &first, TDateTime start) {
             ASSERT_EQ(store.Claim(first, start).Found, TIdempotentClaim::Claimed);
             store.Keep(first, Card);
             // The record made at Start is earlier than Start + Minute, so it is removed and the
             // key is free again.
             store.RemoveBefore(start + Minute);
         },
         2 * Minute, true, false, TIdempotentClaim::Claimed, {}},
        {"records made after the removal's time kept",
         [](TIdempotentAnswers &store, const TIdempotentRequest &first, TDateTime start) {
             ASSERT_EQ(store.Claim(first, start).Found, TIdempotentClaim::Claimed);
             store.Keep(first, Card);
             // Start - Minute is earlier than the record, so the record stays.
             store.RemoveBefore(start - Minute);
         },
         2 * Minute, true, false, TIdempotentClaim::Answered, Card},
        {"a problem answer kept as it was",
         [](TIdempotentAnswers &store, const TIdempotentRequest &first, TDateTime start) {
             ASSERT_EQ(store.Claim(first, start).Found, TIdempotentClaim::Claimed);
             // A 422 problem answer with multibyte detail is kept like any other answer.
             store.Keep(first, {422, "application/problem+json",
                                R"({"code":"unknown-room","detail":"房间 999"})"});
         },
         Minute, true, false, TIdempotentClaim::Answered,
         {422, "application/problem+json", R"({"code":"unknown-room","detail":"房间 999"})"}},
    };
}

// Runs every case on the store; each case its own key, so one store serves
// them all.
inline void CheckCases(TIdempotentAnswers &store)
{
    const TDateTime start = EncodeDateTime(2026, 12, 13, 18);
    int row = 0;
    for (const TCase &c : Cases()) {
        SCOPED_TRACE(c.What);
        // Each case gets its own key (key-1, key-2, …), so earlier cases leave nothing under a
        // later case's key and one store can run them all.
        const std::string key = "key-" + std::to_string(++row);
        const TIdempotentRequest first{"Cloud", key, "sha256:first"};
        c.Before(store, first, start);
        TIdempotentRequest asked = first;
        // Another request means the same key with a different hash; another client means the same
        // key text sent by Desk2.
        if (!c.SameRequest)
            asked.RequestHash = "sha256:other";
        if (c.OtherClient)
            asked.Client = "Desk2";
        const TIdempotentClaim claim = store.Claim(asked, start + c.After);
        EXPECT_EQ(claim.Found, c.Found);
        if (c.Found == TIdempotentClaim::Answered)
            EXPECT_EQ(claim.Answer, c.Answer);
        // A claim made now holds the key.
        if (c.Found == TIdempotentClaim::Claimed)
            EXPECT_EQ(store.Claim(asked, start + c.After + Minute).Found,
                      TIdempotentClaim::InProgress);
    }
}

} // namespace idempotent_cases
