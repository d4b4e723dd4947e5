// What the service answers on the key link. The link's own records: LS (link
// start) is answered with LD (link description), one LR (link record) for
// each record type the service takes or sends, and LA (link alive); LA with
// LA; LE (link end) with LE, after which the link is closed. Key records: KR
// (key request) writes guest cards through the same road as the XML
// interface's IssueCard, KD (key delete) erases the card on the encoder; each
// is answered with one KA (key answer). No sockets here: the listener hands
// records in and writes what comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BaseDoorlockUnit.h"
#include "CardChangeUnit.h"
#include "DateTimeUnit.h"
#include "EncoderTurnUnit.h"
#include "GuestCardUnit.h"
#include "KeyLinkRecordUnit.h"
#include "KeyRequestAnswersUnit.h"
#include "RoomMapUnit.h"

class TKeyLinkOption;
struct TServiceState;

// The encoder a key record is served by.
struct TKeyEncoder {
    TBaseDoorlock *Doorlock = nullptr; // nothing: no encoder for this record
    std::string Fault;                 // then why, for the clear text
    // Taken around the record's card operations, all its keys in one turn
    // (TEncoderTurn), so that they never overlap another's on the same
    // encoder; nothing: none to take.
    TEncoderTurn *Turn = nullptr;
    // The driver's look at the card lying on the encoder; nothing when it
    // cannot look (then a request for several keys is refused).
    TCardLooker *Looker = nullptr;
    // The PMS's address and the encoder, for the card history.
    TCardOrigin Origin;
};

// Answer statuses (AS) of a KA besides "OK".
namespace KeyAnswerStatus {
inline constexpr const char *Ok = "OK";
inline constexpr const char *BadRequest = "BR";  // a field missing or not readable
inline constexpr const char *UnknownRoom = "UR"; // no lock number for the room
inline constexpr const char *Refused = "RF";     // a card the encoder would refuse
inline constexpr const char *NoEncoder = "NE";   // no encoder for the request
inline constexpr const char *WriteFailed = "WF"; // the encoder did not write or erase
inline constexpr const char *NotChanged = "NC";  // the next card was not laid on in time
inline constexpr const char *Error = "ER";       // the service could not go on
} // namespace KeyAnswerStatus

struct TKeyLinkRules {
    // The check-out time of day of a request without DT, as a day fraction.
    TDateTime CheckOutTimeOfDay = 0.5;
    // How long the operator has to lay the next card of a request for
    // several keys on the encoder.
    std::chrono::milliseconds CardChangeTime = std::chrono::seconds(30);
    // A KR equal to one that wrote cards this long ago or less is answered
    // with that one's KA and writes nothing (TKeyRequestAnswers); 0: every
    // KR is written.
    std::chrono::minutes ResendWindow{0};
};

// The key link as Option.ini sets it up.
struct TKeyLinkSetUp {
    uint16_t Port = 0; // 0: a free port the system picks
    TRoomMap Rooms;
    TKeyLinkRules Rules;
};

// Reads KeyLinkPortNo, [Rooms] and the other keys of the key link (which must
// be enabled); throws std::runtime_error naming a key that does not read.
TKeyLinkSetUp KeyLinkSetUp(const TKeyLinkOption &option);

// Waiting for the operator, by the clock (a test gives its own).
using TKeyLinkPause = TCardChangeClock;

class TKeyLinkSession {
public:
    TKeyLinkSession(TServiceState &state, TRoomMap rooms, TKeyLinkRules rules,
                    TKeyLinkPause pause = {});

    // Whether the record is a key record (KR, KD): handled one at a time with
    // the card operations held apart, by KeyRecord. Any other record is
    // answered at once by LinkRecord.
    static bool IsKeyRecord(const TKeyLinkRecord &record);
    // LS, LA, LE; any other type is skipped (so is a record the service only sends).
    TKeyLinkReply LinkRecord(const TKeyLinkRecord &record) const;
    // KR or KD on the encoder the caller chose for it: one KA. The caller
    // holds the card operations on that encoder apart. While the operator is
    // asked for the next card, stopping is asked too: once it says true, no
    // further card is waited for. With a resend window, a KR sent again is
    // answered as it was the first time; one sent again while the first is
    // still being written waits for it, whichever encoder it came for.
    TKeyLinkReply KeyRecord(const TKeyLinkRecord &record, const TKeyEncoder &encoder,
                            const std::function<bool()> &stopping = {});

    // LD, the LRs and LA, as an LS is answered.
    static std::vector<TKeyLinkRecord> LinkDescription();

private:
    struct TOutcome {
        std::string Status;
        std::string Text;
        std::string LockNo = {}; // the room's lock number, once it is known
    };
    // The KA of a key record handled; written gets the cards written.
    TKeyLinkRecord Answer(const TKeyLinkRecord &record, const TKeyEncoder &encoder,
                          const std::function<bool()> &stopping, std::vector<int64_t> &written);
    TOutcome KeyRequest(const TKeyLinkRecord &request, const TKeyEncoder &encoder,
                        const std::function<bool()> &stopping, std::vector<int64_t> &written);
    TOutcome KeyDelete(const TKeyEncoder &encoder);
    bool WaitForNextCard(TCardChange &change, int key, int keys,
                         const std::function<bool()> &stopping);

    TServiceState &State_;
    const TRoomMap Rooms_;
    const TKeyLinkRules Rules_;
    const TKeyLinkPause Pause_;
    TKeyRequestAnswers Answers_;
};

// A date as YYMMDD (years 2000 to 2099); nothing for anything else.
std::optional<TDateTime> KeyLinkDate(std::string_view text);
// A time of day as HHMM, HH:MM, HHMMSS or HH:MM:SS, as a day fraction;
// nothing for anything else.
std::optional<TDateTime> KeyLinkTimeOfDay(std::string_view text);
