/*
 * Waits for the operator to swap the card on the encoder by polling the looker: the constructor
 * records the serial of the card present, and each WaitForNextCard call compares later looks
 * against the last card accepted.
 */
#include "CardChangeUnit.h"

#include <thread>

namespace {

// Between two looks at the encoder while waiting for the next card (a look
// itself takes the encoder about half a second).
constexpr auto CardLookPause = std::chrono::milliseconds(100);

} // namespace

TCardChange::TCardChange(TCardLooker &looker, std::chrono::milliseconds changeTime,
                         TCardChangeClock clock)
    : Looker_(looker), ChangeTime_(changeTime), Clock_(std::move(clock)),
      Serial_(Looker_.LookAtCard().Serial)
{
}

bool TCardChange::WaitForNextCard(const std::function<bool()> &stopping)
{
    const auto deadline = Clock_.Now() + ChangeTime_;
    bool takenOff = false;
    for (;;) {
        const TCardLook look = Looker_.LookAtCard();
        if (look.Kind == TCardLook::TKind::NoCard) {
            takenOff = true;
        } else if (look.Kind == TCardLook::TKind::Card) {
            // With both serials known, a different serial is a new card ("A1" then "B2"); if
            // either is empty, only a card seen after an empty look in this call counts.
            const bool another =
                !Serial_.empty() && !look.Serial.empty() ? look.Serial != Serial_ : takenOff;
            if (another) {
                Serial_ = look.Serial;
                return true;
            }
        }
        // Checked after the look, so even a zero changeTime looks once.
        if (Clock_.Now() >= deadline || (stopping && stopping()))
            return false;
        if (Clock_.Sleep)
            Clock_.Sleep(CardLookPause);
        else
            std::this_thread::sleep_for(CardLookPause);
    }
}
