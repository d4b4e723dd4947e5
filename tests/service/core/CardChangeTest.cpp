// The operator changing cards between keys, against a scripted look at the
// encoder and a clock that moves only when the wait sleeps: when the next
// card counts as laid on, and when the wait gives up.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "CardChangeUnit.h"

namespace {

using namespace std::chrono_literals;
using TKind = TCardLook::TKind;

// Answers each look with the next of its script; the last answer repeats.
class TScriptedLooker : public TCardLooker {
public:
    explicit TScriptedLooker(std::vector<TCardLook> script) : Script_(script.begin(), script.end())
    {
    }
    TCardLook LookAtCard() override
    {
        ++Looks;
        const TCardLook look = Script_.front();
        if (Script_.size() > 1)
            Script_.pop_front();
        return look;
    }
    int Looks = 0;

private:
    std::deque<TCardLook> Script_;
};

TCardLook Card(const std::string &serial) { return {TKind::Card, serial, 1}; }
const TCardLook NoCard{TKind::NoCard, "", 1};
const TCardLook Failed{TKind::Failed, "", -99};

// A clock that moves by what the wait sleeps.
struct TManualClock {
    std::chrono::steady_clock::time_point Now{};
    TCardChangeClock Clock()
    {
        return {[this] { return Now; }, [this](std::chrono::milliseconds pause) { Now += pause; }};
    }
};

} // namespace

TEST(CardChangeTest, TheNextCardIsAnotherOneLaidOnInTime)
{
    struct TRow {
        const char *What;
        std::vector<TCardLook> Script; // the first look is the written card's
        bool Changed;
        int Looks; // looks in all, the first included
    };
    const TRow rows[] = {
        {"another serial at once", {Card("A1"), Card("B2")}, true, 2},
        {"off, then another serial", {Card("A1"), Card("A1"), NoCard, Card("B2")}, true, 4},
        {"the same card put back is not the next", {Card("A1"), NoCard, Card("A1")}, false, 0},
        {"cards without serials: any card after the encoder was empty",
         {Card(""), Card(""), NoCard, Card("")},
         true,
         4},
        {"cards without serials that stay on never count", {Card(""), Card("")}, false, 0},
        {"the written card gave no serial, the next one does", {Card(""), Card("B2")}, false, 0},
        {"looks that fail are waited through", {Card("A1"), Failed, Failed, Card("B2")}, true, 4},
        {"nobody changes the card", {Card("A1")}, false, 0},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        TScriptedLooker looker(row.Script);
        TManualClock clock;
        TCardChange change(looker, 1s, clock.Clock());
        EXPECT_EQ(change.WaitForNextCard(), row.Changed);
        if (row.Changed) {
            EXPECT_EQ(looker.Looks, row.Looks);
        } else {
            // Given up once the change time had passed, not before.
            EXPECT_GE(clock.Now - std::chrono::steady_clock::time_point{}, 1s);
            EXPECT_LT(clock.Now - std::chrono::steady_clock::time_point{}, 1s + 200ms);
        }
    }
}

// The card found is the one the following change is told from.
TEST(CardChangeTest, EachChangeIsToldFromTheCardBeforeIt)
{
    TScriptedLooker looker({Card("A1"), Card("B2"), Card("B2")});
    TManualClock clock;
    TCardChange change(looker, 1s, clock.Clock());
    ASSERT_TRUE(change.WaitForNextCard());
    EXPECT_FALSE(change.WaitForNextCard());
}

TEST(CardChangeTest, StoppingEndsTheWaitAtOnce)
{
    TScriptedLooker looker({Card("A1")});
    TManualClock clock;
    TCardChange change(looker, 30s, clock.Clock());
    EXPECT_FALSE(change.WaitForNextCard([] { return true; }));
    EXPECT_EQ(looker.Looks, 2);
    EXPECT_EQ(clock.Now, std::chrono::steady_clock::time_point{});
}
