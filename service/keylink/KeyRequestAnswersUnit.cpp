/*
 * Keeps the KAs of key requests that wrote cards and lets only one caller handle each request at a
 * time. Claim either returns a kept answer or marks the request in progress and returns nothing.
 * The caller must then call Settle with the same request, which drops the mark, keeps the answer
 * when cards were written and wakes every waiting Claim. Lock_ guards Kept_ and InProgress_;
 * expired answers are dropped only inside Claim.
 */
#include "KeyRequestAnswersUnit.h"

#include <algorithm>

namespace {

bool IsStamp(const TKeyLinkField &field) { return field.Id == "DA" || field.Id == "TI"; }

} // namespace

TKeyRequestAnswers::TKeyRequestAnswers(std::chrono::minutes window, TClock now)
    : Window_(window), Now_(std::move(now))
{
}

std::vector<TKeyLinkField> TKeyRequestAnswers::Identity(const TKeyLinkRecord &request)
{
    std::vector<TKeyLinkField> fields;
    // Fields are copied as sent and only reordered by id, so RN=206,KC=2 and KC=2,RN=206 give the
    // same identity.
    for (const TKeyLinkField &field : request.Fields)
        if (!IsStamp(field))
            fields.push_back(field);
    // Stable: of two fields with one id, the first counts (as the service
    // reads it), so their order stays part of the request.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const TKeyLinkField &a, const TKeyLinkField &b) { return a.Id < b.Id; });
    return fields;
}

std::optional<TKeyRequestAnswers::TKept>
TKeyRequestAnswers::Claim(const TKeyLinkRecord &request, const std::function<void()> &waiting)
{
    std::vector<TKeyLinkField> identity = Identity(request);
    std::unique_lock<std::mutex> hold(Lock_);
    bool told = false;
    // After waiting or being woken, the kept answers and the in-progress list may have changed, so
    // both are looked at again.
    for (;;) {
        ForgetExpired();
        const auto kept = std::find_if(Kept_.begin(), Kept_.end(), [&](const TEntry &entry) {
            return entry.Identity == identity;
        });
        if (kept != Kept_.end())
            return kept->Kept;
        if (std::find(InProgress_.begin(), InProgress_.end(), identity) == InProgress_.end()) {
            InProgress_.push_back(std::move(identity));
            return std::nullopt;
        }
        // The lock is released while waiting runs so that other Claims and Settles are not held
        // up. Each Claim calls waiting at most once.
        if (!told && waiting) {
            told = true;
            hold.unlock();
            waiting();
            hold.lock();
            continue;
        }
        // Woken by Settle's notify_all or spuriously; the loop then finds the kept answer, or
        // claims the request itself when none was kept.
        Settled_.wait(hold);
    }
}

void TKeyRequestAnswers::Settle(const TKeyLinkRecord &request, const TKeyLinkRecord &answer,
                                std::vector<int64_t> cardNos)
{
    std::vector<TKeyLinkField> identity = Identity(request);
    {
        std::lock_guard<std::mutex> hold(Lock_);
        const auto claimed = std::find(InProgress_.begin(), InProgress_.end(), identity);
        if (claimed != InProgress_.end())
            InProgress_.erase(claimed);
        // An answer that wrote no cards, or a zero window, keeps nothing. Past MaxKept the front
        // entry, the oldest answered, is dropped.
        if (!cardNos.empty() && Keeping()) {
            Kept_.push_back({std::move(identity), {answer, std::move(cardNos)}, Now_()});
            if (Kept_.size() > MaxKept)
                Kept_.pop_front();
        }
    }
    // Notified after the lock is released, so woken Claims need not wait for it.
    Settled_.notify_all();
}

TKeyLinkRecord TKeyRequestAnswers::ResentAnswer(const TKeyLinkRecord &kept,
                                                const TKeyLinkRecord &resend)
{
    TKeyLinkRecord answer{kept.Type, {}};
    for (const TKeyLinkField &field : kept.Fields)
        if (!IsStamp(field))
            answer.Fields.push_back(field);
    // The resend's DA and TI are added after all the kept fields.
    for (const char *id : {"DA", "TI"})
        if (const std::optional<std::string> value = resend.Field(id))
            answer.Add(id, *value);
    return answer;
}

size_t TKeyRequestAnswers::Kept() const
{
    std::lock_guard<std::mutex> hold(Lock_);
    return Kept_.size();
}

void TKeyRequestAnswers::ForgetExpired()
{
    const auto now = Now_();
    // Entries are pushed in answering order with Now_ times, so stopping at the first unexpired
    // one is enough. Example: with a 10-minute window, an answer from t is dropped from t+10 min
    // on, since >= counts.
    while (!Kept_.empty() && now - Kept_.front().Answered >= Window_)
        Kept_.pop_front();
}
