// The answers kept for key requests sent again: what makes two requests the
// same, and how long and how many answers are kept, on a clock of the test's
// own.
#include <gtest/gtest.h>

#include "KeyRequestAnswersUnit.h"

namespace {

using namespace std::chrono_literals;

// Parses a record text. When parsing fails, the fault becomes a nonfatal test failure and an empty
// TKeyLinkRecord is returned, so the remaining cases still run.
TKeyLinkRecord Record(const std::string &text)
{
    std::string fault;
    const std::optional<TKeyLinkRecord> record = ParseKeyLinkRecord(text, fault);
    EXPECT_TRUE(record) << fault;
    return record.value_or(TKeyLinkRecord{});
}

TEST(KeyRequestAnswers, TheSameRequestIsEveryFieldButItsDateAndTime)
{
    // Each case pairs a first request with one sent again and says whether their identities match.
    // Date and time fields, and the order of fields with different ids, make no difference. A
    // space after RN206, a changed G# value or any extra field makes them differ.
    struct {
        const char *first, *again;
        bool same;
    } cases[] = {
        {"KR|KTN|RN206|G#1|DA151214|TI131253|", "KR|KTN|RN206|G#1|DA151215|TI080000|", true},
        {"KR|KTN|RN206|G#1|DA151214|TI131253|", "KR|KTN|RN206|G#1|", true},
        {"KR|KTN|RN206|G#1|", "KR|G#1|RN206|KTN|", true},
        {"KR|KTN|RN206|G#1|", "KR|KTN|RN206|G#2|", false},
        {"KR|KTN|RN206|G#1|", "KR|KTN|RN206 |G#1|", false},
        {"KR|KTN|RN206|G#1|", "KR|KTN|RN206|G#1|GA151214|", false},
        {"KR|KTN|RN206|G#1|", "KR|K#1|KTN|RN206|G#1|", false},
        // Of two fields with one id the first counts: their order matters.
        {"KR|RN206|RN207|", "KR|RN207|RN206|", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.again);
        // Only the identities are compared, so the records themselves may differ in DA and TI.
        EXPECT_EQ(TKeyRequestAnswers::Identity(Record(c.first)) ==
                      TKeyRequestAnswers::Identity(Record(c.again)),
                  c.same);
    }
}

class KeyRequestAnswersKept : public ::testing::Test {
protected:
    // Starts at the clock's epoch and moves only when a test adds to it, so the ten-minute window
    // is measured on this value alone.
    std::chrono::steady_clock::time_point Clock{};
    // The lambda reads Clock on every call, so each later `Clock +=` is seen by Answers without
    // rebuilding it.
    TKeyRequestAnswers Answers{10min, [this] { return Clock; }};

    static TKeyLinkRecord Request(int reservation)
    {
        return Record("KR|KTN|RN206|G#" + std::to_string(reservation) + "|");
    }
    static TKeyLinkRecord AnswerFor(int reservation)
    {
        return Record("KA|ASOK|CT发卡成功|G#" + std::to_string(reservation) + "|");
    }
    // The request handled: claimed and answered with one card.
    void Handled(int reservation, int64_t cardNo)
    {
        // A Claim that returns nothing marks the request as new; only then is Settle called to
        // keep its answer and card number.
        ASSERT_FALSE(Answers.Claim(Request(reservation)));
        Answers.Settle(Request(reservation), AnswerFor(reservation), {cardNo});
    }
};

TEST_F(KeyRequestAnswersKept, ForTheWindowOnly)
{
    Handled(1, 1235);
    Clock += 9min;
    Handled(2, 1236);
    ASSERT_EQ(Answers.Kept(), 2u);
    Clock += 59s;
    // Request 1 was answered at 0 and it is now 9:59, still inside the ten-minute window, so the
    // kept answer and card come back.
    const std::optional<TKeyRequestAnswers::TKept> kept = Answers.Claim(Request(1));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Answer.Text(), "KA|ASOK|CT发卡成功|G#1|");
    EXPECT_EQ(kept->CardNos, std::vector<int64_t>{1235});
    // Ten minutes after its answer the first is forgotten, and its memory with it.
    Clock += 1s;
    // At exactly 10:00 the answer has expired, so the window does not include its end. Kept drops
    // from 2 to 1.
    EXPECT_FALSE(Answers.Claim(Request(1)));
    EXPECT_EQ(Answers.Kept(), 1u);
    // Settles that new claim with an empty answer and no cards, which keeps nothing.
    Answers.Settle(Request(1), {}, {});
    Clock += 9min;
    // Request 2 was answered at 9:00 and it is now 19:00, so it expires too and nothing is left.
    EXPECT_TRUE(Answers.Claim(Request(2)) == std::nullopt);
    EXPECT_EQ(Answers.Kept(), 0u);
}

TEST_F(KeyRequestAnswersKept, AtMostMaxKeptTheOldestForgottenFirst)
{
    // Handles MaxKept + 1 requests numbered 0 to MaxKept; only the first, the oldest, is pushed
    // out.
    for (int reservation = 0; reservation <= static_cast<int>(TKeyRequestAnswers::MaxKept);
         ++reservation)
        Handled(reservation, 1000 + reservation);
    EXPECT_EQ(Answers.Kept(), TKeyRequestAnswers::MaxKept);
    EXPECT_FALSE(Answers.Claim(Request(0)));
    EXPECT_TRUE(Answers.Claim(Request(1)));
    EXPECT_TRUE(Answers.Claim(Request(TKeyRequestAnswers::MaxKept)));
}

TEST_F(KeyRequestAnswersKept, NotWhenNoCardWasWrittenNorWithoutAWindow)
{
    ASSERT_FALSE(Answers.Claim(Request(1)));
    // With no card numbers nothing is kept, so the same request is claimed as new again below.
    Answers.Settle(Request(1), AnswerFor(1), {});
    EXPECT_EQ(Answers.Kept(), 0u);
    EXPECT_FALSE(Answers.Claim(Request(1)));
    Answers.Settle(Request(1), AnswerFor(1), {1235});
    EXPECT_TRUE(Answers.Claim(Request(1)));

    // A zero window turns keeping off entirely, even for an answer that wrote a card.
    TKeyRequestAnswers off(0min, [this] { return Clock; });
    EXPECT_FALSE(off.Keeping());
    ASSERT_FALSE(off.Claim(Request(1)));
    off.Settle(Request(1), AnswerFor(1), {1235});
    EXPECT_EQ(off.Kept(), 0u);
}

TEST(KeyRequestAnswers, TheResentAnswerCarriesTheResendsDateAndTime)
{
    const TKeyLinkRecord first = Record("KA|ASOK|CT发卡成功, 卡号1235|KC1|G#1|DA151214|TI131253|");
    // A resend with the same date and time gets the first answer back unchanged.
    EXPECT_EQ(
        TKeyRequestAnswers::ResentAnswer(first, Record("KR|KC1|G#1|DA151214|TI131253|")).Text(),
        "KA|ASOK|CT发卡成功, 卡号1235|KC1|G#1|DA151214|TI131253|");
    // The resend's DA and TI replace the answer's. They stay in the answer's own field order, even
    // though the resend puts TI first.
    EXPECT_EQ(
        TKeyRequestAnswers::ResentAnswer(first, Record("KR|TI131400|KC1|G#1|DA151215|")).Text(),
        "KA|ASOK|CT发卡成功, 卡号1235|KC1|G#1|DA151215|TI131400|");
    // A resend without date or time gets an answer without them too.
    EXPECT_EQ(TKeyRequestAnswers::ResentAnswer(first, Record("KR|KC1|G#1|")).Text(),
              "KA|ASOK|CT发卡成功, 卡号1235|KC1|G#1|");
}

} // namespace
