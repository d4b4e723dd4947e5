// The key link as the listener runs it, without sockets: bytes off the link
// through the record reader, each record to the session (key records onto a
// lock driver that writes no card but refuses what the real one refuses and
// takes its numbers from the real counter; the others as link records).
// Option.ini, the log and Client.mdb are real files; the wait for the
// operator's next card runs on a clock of the target's own.
//
// Input: one control byte, then the bytes the PMS sends.
//   bits 0-1  what a look at the encoder finds: a new card each time, always
//             the same card, no card, or nothing (the encoder does not answer)
//   bit 2     the lock fails to write or erase
//   bit 3     rooms not listed in [Rooms] are mapped by the rule "0,2,2"
//   bits 4-7  the bytes arrive in pieces of 1 + 5 * this value
//
// Checked beyond the sanitizers: the records read do not depend on how the
// bytes are split; every record read and every record sent reads back as it
// was written (the framing bytes of a value sent as blanks), in UTF-8; a key
// record gets one KA that carries back the request's KC, WS, G#, DA and TI;
// "OK" means every key asked for was written; a request answered as bad, for
// an unknown room, refused or without an encoder writes no card and takes no
// number; no number is taken for a card the lock refuses.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoorlockMessageHandlerUnit.h"
#include "FuzzDoorlock.h"
#include "KeyLinkRecordUnit.h"
#include "KeyLinkSessionUnit.h"

namespace {

constexpr const char *OptionIni =
    "[DoorlockOption]\r\nHotelID=1343\r\nCurrentCardNo=16777200\r\nSaveDoorlockRecord=1\r\n"
    "DelayMinutes=30\r\nDelayMinutes2=-15\r\n";

// The events as text, for comparing two readings of the same bytes.
std::vector<std::string> Described(const std::vector<TKeyLinkReader::TEvent> &events)
{
    std::vector<std::string> out;
    for (const auto &event : events)
        out.push_back((event.Record ? "record " + event.Record->Text() : "skipped ") + event.Text +
                      "|" + event.Fault);
    return out;
}

std::vector<TKeyLinkReader::TEvent> ReadInPieces(std::string_view bytes, size_t piece)
{
    TKeyLinkReader reader;
    std::vector<TKeyLinkReader::TEvent> events;
    for (size_t at = 0; at < bytes.size(); at += piece)
        for (auto &event : reader.Add(bytes.substr(at, piece)))
            events.push_back(std::move(event));
    for (auto &event : reader.Abandon())
        events.push_back(std::move(event));
    FUZZ_CHECK(!reader.Pending());
    return events;
}

// A record sent reads back as its values, with the bytes that would break the
// framing as blanks.
void CheckSent(const TKeyLinkRecord &record)
{
    const std::string framed = record.Framed();
    FUZZ_CHECK(framed.front() == KeyLinkStart && framed.back() == KeyLinkEnd);
    const std::string text = record.Text();
    FUZZ_CHECK(text.find_first_of(std::string{KeyLinkStart, KeyLinkEnd}) == std::string::npos);
    FUZZ_CHECK(IsValidUtf8(text));
    TKeyLinkRecord expected{record.Type, {}};
    for (TKeyLinkField field : record.Fields) {
        for (char &c : field.Value)
            if (c == '|' || c == KeyLinkStart || c == KeyLinkEnd)
                c = ' ';
        expected.Fields.push_back(field);
    }
    std::string fault;
    const std::optional<TKeyLinkRecord> read = ParseKeyLinkRecord(text, fault);
    FUZZ_CHECK(read && *read == expected);
}

void CheckKeyAnswer(const TKeyLinkRecord &request, const TKeyLinkReply &reply,
                    const TFuzzDoorlock &lock, const std::string &counterBefore,
                    const std::string &counterAfter)
{
    FUZZ_CHECK(!reply.EndLink && reply.Records.size() == 1);
    const TKeyLinkRecord &answer = reply.Records[0];
    FUZZ_CHECK(answer.Type == "KA");
    const std::string status = answer.Field("AS").value_or("");
    FUZZ_CHECK(status == "OK" || status == "BR" || status == "UR" || status == "RF" ||
               status == "NE" || status == "WF" || status == "NC" || status == "ER");
    FUZZ_CHECK(!answer.Field("CT").value_or("").empty());
    for (const char *id : {"KC", "WS", "G#", "DA", "TI"})
        FUZZ_CHECK(answer.Field(id) == request.Field(id));

    if (request.Type == "KR") {
        FUZZ_CHECK(lock.Erases == 0);
        if (status == "OK") {
            const int keys = std::stoi(request.Field("K#").value_or("1"));
            FUZZ_CHECK(lock.Written == keys && lock.Writes == keys);
        }
        if (status == "BR" || status == "UR" || status == "RF" || status == "NE")
            FUZZ_CHECK(lock.Writes == 0);
    } else {
        FUZZ_CHECK(lock.Writes == 0 && lock.Erases <= 1);
        if (status == "OK" && lock.Erases == 1)
            FUZZ_CHECK(!lock.Call.Failed);
    }
    // A number for each card the lock did not refuse, and none besides.
    const int numbers = lock.Writes - lock.Refused;
    FUZZ_CHECK((numbers == 0) == (counterAfter == counterBefore));
}

// What a look at the encoder finds, by the control byte's bits 0-1.
class TFuzzLooker : public TCardLooker {
public:
    TFuzzLooker(int &looks, int kind) : Looks_(looks), Kind_(kind) {}
    TCardLook LookAtCard() override
    {
        ++Looks_;
        switch (Kind_) {
        case 0:
            return TCardLook{TCardLook::TKind::Card, "C" + std::to_string(Looks_), 1};
        case 1:
            return TCardLook{TCardLook::TKind::Card, "C", 1};
        case 2:
            return TCardLook{TCardLook::TKind::NoCard, "", 1};
        default:
            return TCardLook{TCardLook::TKind::Failed, "", -99};
        }
    }

private:
    int &Looks_;
    int Kind_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);

    const std::vector<TKeyLinkReader::TEvent> events = ReadInPieces(bytes, 1 + 5 * (control >> 4));
    FUZZ_CHECK(Described(ReadInPieces(bytes, bytes.size() + 1)) == Described(events));

    static TFuzzState setup(OptionIni);
    TServiceState &state = setup.Use();
    std::chrono::steady_clock::time_point clock{};
    TKeyLinkPause pause;
    pause.Now = [&clock] { return clock; };
    pause.Sleep = [&clock](std::chrono::milliseconds pause) { clock += pause; };
    TKeyLinkRules rules;
    rules.CardChangeTime = std::chrono::seconds(1);
    TKeyLinkSession session(state,
                            TRoomMap({{"206", "0,02,006"}, {"1101", "1,11,101"}, {"9", "9,99,999"}},
                                     (control & 8) != 0 ? "0,2,2" : ""),
                            rules, pause);

    int looks = 0;
    for (const TKeyLinkReader::TEvent &event : events) {
        FUZZ_CHECK(IsValidUtf8(event.Text));
        if (!event.Record) {
            FUZZ_CHECK(!event.Fault.empty());
            continue;
        }
        const TKeyLinkRecord &record = *event.Record;
        CheckSent(record);
        if (!TKeyLinkSession::IsKeyRecord(record)) {
            const TKeyLinkReply reply = session.LinkRecord(record);
            FUZZ_CHECK(reply.Records.empty() != reply.Skipped.empty());
            FUZZ_CHECK(reply.EndLink == (record.Type == "LE"));
            for (const TKeyLinkRecord &sent : reply.Records)
                CheckSent(sent);
            continue;
        }

        TFuzzDoorlock lock;
        lock.State = &state;
        lock.Succeed = (control & 4) == 0;
        TKeyEncoder encoder;
        encoder.Doorlock = &lock;
        TFuzzLooker looker(looks, control & 3);
        encoder.Looker = &looker;
        const std::string counterBefore = CounterIn(state);
        const TKeyLinkReply reply = session.KeyRecord(record, encoder);
        CheckKeyAnswer(record, reply, lock, counterBefore, CounterIn(state));
        CheckSent(reply.Records[0]);
    }
    return 0;
}
