// What lies on the encoder, as a read through the lock driver shows it: the
// simulator holds cards the record builders made, the driver reads them as
// every front end does, and the read becomes no card, an erased card or a
// card with its fields.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "CardOnEncoderUnit.h"
#include "ClientMdb.h"
#include "NorvikDoorLockUnit.h"
#include "ServiceStateUnit.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"

namespace {

// Each test gets a temporary folder holding an Option.ini with port COM3 and hotel 1343, plus a
// new Client.mdb. A service state is read from that folder, and a lock driver is built on the
// state's option, log and record store.
class CardOnEncoderTest : public ::testing::Test {
protected:
    // The order matters. TServiceState reads the folder, so the option file and the database must
    // exist before it is emplaced. The driver takes references into the state, so it comes last.
    void SetUp() override
    {
        WriteOptionIni(Dir.Path(), {{"DoorlockOption", {"PortName=COM3", "HotelID=1343"}}});
        CreateClientMdb(Dir.Path() + "Client.mdb");
        State.emplace(Dir.Path());
        Lock =
            std::make_unique<TNorvikDoorLock>(State->Option, State->LogFile, *State->RecordStore);
    }

    // The driver is dropped while the state and simulator it was built on still exist.
    void TearDown() override { Lock.reset(); }

    TTempDir Dir;
    // Declared before State and Lock, so it is made before the driver exists and is destroyed
    // after it.
    en24sim::SimulatedComPort Sim{3};
    // Kept in an optional so that it can be built in SetUp, once the folder holds the files it
    // reads.
    std::optional<TServiceState> State;
    std::unique_ptr<TNorvikDoorLock> Lock;
};

using TState = TCardOnEncoder::TState;

// One expected read of a card. The default-looking values (0, "unknown", "") are what the
// conversion reports when no card or an erased card lies on the encoder.
struct TCardRow {
    const char *Name;
    std::optional<en24::CardRecord> Record; // none: no card on the encoder
    // Rule and TodayYear turn the card's two-digit year into a full year. For example, year 10
    // becomes 2026 under Rolling in 2026 but 2010 under From2000To2015. Year 15 read under Rolling
    // in 2033 gives 2031.
    en24::CardYears Rule;
    int TodayYear;
    TState State;
    int32_t CardNo;
    const char *Kind;
    int32_t HotelId;
    const char *LockNumber;
    std::optional<TDateTime> CheckOut;
};

} // namespace

TEST_F(CardOnEncoderTest, AReadShowsTheCardOnTheEncoder)
{
    const auto rolling = en24::CardYears::Rolling;
    const auto upTo2015 = en24::CardYears::From2000To2015;
    const TCardRow rows[] = {
        {"guest card, year 10 read in 2026 under the rolling rule",
         en24::BuildGuestCard(1343, 41, "102003", "1012151200", 1, 0), rolling, 2026, TState::Card,
         41, "guest", 1343, "102003", EncodeDateTime(2026, 12, 15, 12, 0)},
        {"the same card under 2000-2015", en24::BuildGuestCard(1343, 41, "102003", "1012151200", 1, 0),
         upTo2015, 2026, TState::Card, 41, "guest", 1343, "102003",
         EncodeDateTime(2010, 12, 15, 12, 0)},
        {"rolling: a year 15 read early in a cycle is the last one's",
         en24::BuildGuestCard(7, 16777214, "763127", "1501010005", 1, 0), rolling, 2033,
         TState::Card, 16777214, "guest", 7, "763127", EncodeDateTime(2031, 1, 1, 0, 5)},
        {"guest card for a lock with an l-lock", en24::BuildGuestCard(1343, 9, "001101", "0806221230", 1, 1),
         upTo2015, 2026, TState::Card, 9, "guest", 1343, "001101",
         EncodeDateTime(2008, 6, 22, 12, 30)},
        {"guest card whose check-out is no date: shown without one",
         en24::BuildGuestCard(1343, 12, "102003", "1004311200", 1, 0), rolling, 2026, TState::Card,
         12, "guest", 1343, "102003", std::nullopt},
        {"room set card: a lock number, no check-out", en24::BuildRoomSetCard(1343, 5, "304015"),
         rolling, 2026, TState::Card, 5, "room-set", 1343, "304015", std::nullopt},
        {"master card", en24::BuildMasterCard(1343, 3), rolling, 2026, TState::Card, 3, "master",
         1343, "", std::nullopt},
        {"emergency card (kind flags on the hotel id)", en24::BuildEmergencyCard(1343, 4), rolling,
         2026, TState::Card, 4, "emergency", 1343, "", std::nullopt},
        {"building card", en24::BuildBuildingCard(1343, 6, "3", "0800", "1800", "101215"),
         rolling, 2026, TState::Card, 6, "building", 1343, "", std::nullopt},
        {"check-out card", en24::BuildCheckOutCard(1343, 8), rolling, 2026, TState::Card, 8,
         "check-out", 1343, "", std::nullopt},
        {"seal card: its hotel id behind the seal marker", en24::BuildSealCard(1343, 2), rolling,
         2026, TState::Card, 2, "seal", 1343, "", std::nullopt},
        {"system card", en24::BuildSystemCard(1343, 2), rolling, 2026, TState::Card, 2, "system",
         1343, "", std::nullopt},
        {"a kind byte no builder writes",
         en24::CardRecord{0x00, 0x00, 0x2A, 0x33, 0x05, 0x3F, 0, 0, 0, 0, 0, 0}, rolling, 2026,
         TState::Card, 42, "unknown", 1343, "", std::nullopt},
        {"erased card", en24::CardRecord{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF},
         rolling, 2026, TState::Erased, 0, "unknown", 0, "", std::nullopt},
        {"no card", std::nullopt, rolling, 2026, TState::NoCard, 0, "unknown", 0, "",
         std::nullopt},
    };
    // One simulator serves every row. Each row replaces or removes the card first, so nothing
    // carries over from the row before.
    for (const TCardRow &row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.Record)
            Sim->PutCard(*row.Record);
        else
            Sim->RemoveCard();
        // The conversion returns nothing only for a read that failed to reach the encoder. Every
        // row here is a successful read, so each must produce a value.
        const std::optional<TCardOnEncoder> card =
            CardOnEncoder(Lock->ReadGuestCard(), row.Rule, row.TodayYear);
        ASSERT_TRUE(card);
        EXPECT_EQ(CardStateName(card->State), std::string(CardStateName(row.State)));
        EXPECT_EQ(card->CardNo, row.CardNo);
        EXPECT_EQ(CardKindName(card->Kind), std::string(row.Kind));
        EXPECT_EQ(card->HotelId, row.HotelId);
        EXPECT_EQ(card->LockNumber, row.LockNumber);
        // Presence is asserted first, so the check-out values are only dereferenced when both
        // sides have one.
        ASSERT_EQ(card->CheckOut.has_value(), row.CheckOut.has_value());
        if (row.CheckOut) {
            // Compared as formatted text, so the two times need only agree to the second.
            EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", *card->CheckOut),
                      FormatDateTime("yyyy-mm-dd hh:nn:ss", *row.CheckOut));
        }
    }
}

// A card whose data block cannot be read is as good as none to the desk.
TEST_F(CardOnEncoderTest, AnUnreadableCardShowsAsNoCard)
{
    Sim->PutUnreadableCard(0x02);
    const std::optional<TCardOnEncoder> card =
        CardOnEncoder(Lock->ReadGuestCard(), en24::CardYears::Rolling, 2026);
    // The encoder did answer, so there is a result, but its state is NoCard rather than Erased or
    // Card.
    ASSERT_TRUE(card);
    EXPECT_EQ(card->State, TState::NoCard);
}

// A read that did not reach the encoder shows nothing: the caller answers
// with the library's code instead.
TEST_F(CardOnEncoderTest, AFailedReadShowsNothing)
{
    Sim->PutCard(*en24::BuildMasterCard(1343, 3));
    // The card stays on the simulator while the encoder stops answering. The only difference from
    // a good read is the fault.
    Sim->SetFault(en24sim::Fault::Silence);
    const TCardResult silent = Lock->ReadGuestCard();
    ASSERT_EQ(silent.LibraryResult, -99);
    // A library code of -99 means the read never reached the encoder, so no card state is derived
    // from it.
    EXPECT_FALSE(CardOnEncoder(silent, en24::CardYears::Rolling, 2026));

    TCardResult noDriver; // no lock driver: no library call at all
    EXPECT_FALSE(CardOnEncoder(noDriver, en24::CardYears::Rolling, 2026));
}

// Walks each enum value from Erased through Unknown. A repeated name makes the set insertion fail,
// and the message names the kind number.
TEST(CardOnEncoderNames, EveryKindHasItsOwnName)
{
    std::set<std::string> names;
    for (int kind = static_cast<int>(en24::CardKind::Erased);
         kind <= static_cast<int>(en24::CardKind::Unknown); ++kind)
        EXPECT_TRUE(names.insert(CardKindName(static_cast<en24::CardKind>(kind))).second)
            << "kind " << kind;
}
