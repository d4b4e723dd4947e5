// The answers of key requests that wrote cards, kept for a while
// (KeyLinkResendMinutes) so that a KR the PMS sends again, because its link
// dropped before the KA came, is answered with the first KA instead of
// writing the guest a second card.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "KeyLinkRecordUnit.h"

class TKeyRequestAnswers {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // Answers kept at most; beyond, the oldest is forgotten first. A card
    // takes about 3 s on an encoder, so ten minutes hold about 200 answers
    // an encoder: this covers five encoders writing without a pause. A
    // record is at most 16 KB, so this is at most about 32 MB; an ordinary
    // KR and its KA are some 200 bytes, 200 KB in all.
    static constexpr size_t MaxKept = 1000;

    struct TKept {
        TKeyLinkRecord Answer;        // the first KA, as it was sent
        std::vector<int64_t> CardNos; // the cards it wrote
    };

    // window 0: nothing is kept and Claim always hands the request over.
    TKeyRequestAnswers(std::chrono::minutes window, TClock now);

    bool Keeping() const { return Window_.count() > 0; }

    // What identifies a request: every field but DA and TI. Those two are
    // the date and time the PMS sent the record, which a resend of the same
    // request carries anew; every other field says which cards, for whom and
    // on which encoder. Fields are compared by id and value as sent, in any
    // order.
    static std::vector<TKeyLinkField> Identity(const TKeyLinkRecord &request);

    // The kept answer of a request equal to this one, answered within the
    // window. Without one the request is the caller's to handle and is in
    // progress until Settle; while an equal request is in progress, this
    // waits for it (calling waiting first) and then looks again.
    std::optional<TKept> Claim(const TKeyLinkRecord &request,
                               const std::function<void()> &waiting = {});
    // The claimed request answered: kept when it wrote cards (a request that
    // wrote none is handled anew when it comes again, as nothing can be
    // doubled and the operator may have mended the cause), else forgotten;
    // an equal request waiting for it goes on.
    void Settle(const TKeyLinkRecord &request, const TKeyLinkRecord &answer,
                std::vector<int64_t> cardNos);

    // The KA for a resend: the kept one, with the resend's DA and TI, as
    // every KA carries back its own request's (and none of them when the
    // resend has none).
    static TKeyLinkRecord ResentAnswer(const TKeyLinkRecord &kept, const TKeyLinkRecord &resend);

    size_t Kept() const;

private:
    struct TEntry {
        std::vector<TKeyLinkField> Identity;
        TKept Kept;
        std::chrono::steady_clock::time_point Answered;
    };
    void ForgetExpired();

    const std::chrono::minutes Window_;
    const TClock Now_;
    mutable std::mutex Lock_;
    std::condition_variable Settled_;
    std::deque<TEntry> Kept_; // in the order they were answered
    std::vector<std::vector<TKeyLinkField>> InProgress_;
};
