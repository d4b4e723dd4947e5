/*
 * Applies the shared rule for a key's existing record and keeps the records in a map for the life
 * of the process. Claim reports on a live record or replaces the slot with a fresh, unanswered
 * claim; Keep then stores the answer, or Release drops the claim. One mutex serialises every
 * operation.
 */
#include "IdempotentAnswerUnit.h"

bool IdempotentRecordLive(TDateTime created, bool hasAnswer, TDateTime now)
{
    // An answered record lives a day (1.0); an unanswered claim lives only 10/1440 of a day, so a
    // claim made at 9:00 no longer counts at exactly 9:10.
    return hasAnswer ? created > now - IdempotentAnswerLife : created > now - IdempotentClaimLapse;
}

TIdempotentClaim IdempotentClaimOf(const std::string &keptHash, bool hasAnswer, TKeptAnswer answer,
                                   const TIdempotentRequest &request)
{
    // Another request under the key is refused even while the first is
    // served: the PMS has two requests under one key either way.
    if (keptHash != request.RequestHash)
        return {TIdempotentClaim::Reused, {}};
    if (!hasAnswer)
        return {TIdempotentClaim::InProgress, {}};
    return {TIdempotentClaim::Answered, std::move(answer)};
}

TIdempotentClaim TMemoryIdempotentAnswers::Claim(const TIdempotentRequest &request, TDateTime now)
{
    std::lock_guard<std::mutex> hold(Lock_);
    // operator[] inserts a default record with Created 0, which the next line treats as no record.
    TRecord &record = Records_[{request.Client, request.Key}];
    if (record.Created != 0 && IdempotentRecordLive(record.Created, record.HasAnswer, now))
        return IdempotentClaimOf(record.RequestHash, record.HasAnswer, record.Answer, request);
    record = {request.RequestHash, now, false, {}};
    return {};
}

void TMemoryIdempotentAnswers::Keep(const TIdempotentRequest &request, const TKeptAnswer &answer)
{
    std::lock_guard<std::mutex> hold(Lock_);
    const auto found = Records_.find({request.Client, request.Key});
    // Only the claim's holder may answer: a missing record, one already answered, or one with
    // another request hash is left as it is.
    if (found == Records_.end() || found->second.HasAnswer ||
        found->second.RequestHash != request.RequestHash)
        return;
    found->second.HasAnswer = true;
    found->second.Answer = answer;
}

void TMemoryIdempotentAnswers::Release(const TIdempotentRequest &request)
{
    std::lock_guard<std::mutex> hold(Lock_);
    const auto found = Records_.find({request.Client, request.Key});
    if (found != Records_.end() && !found->second.HasAnswer &&
        found->second.RequestHash == request.RequestHash)
        Records_.erase(found);
}

void TMemoryIdempotentAnswers::RemoveBefore(TDateTime time)
{
    std::lock_guard<std::mutex> hold(Lock_);
    std::erase_if(Records_, [time](const auto &record) { return record.second.Created < time; });
}
