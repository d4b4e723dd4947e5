/*
 * Implements the en24 command-line tool, which decodes 12-byte card records, reads and erases
 * cards on an encoder, downloads lock records and writes each card kind through the en24 library.
 * RunEn24 reads the command line with CLI11 into an Options map and takes the card-year rule from
 * it. For a network --port it points EN24_COM1 at the server for the length of the command, then
 * dispatches to Decode, Read, Erase, Records or MakeCard. Card commands come from the CardCommands
 * table: each one's prepare reads its options, turns calendar dates into library texts under the
 * rule and returns a Build closure. MakeCard runs that closure before it opens the port.
 * UsageError ends with the usage exit code and Refusal with kExitRefused.
 */
#include "En24Tool.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>

#include <CLI/CLI.hpp>

#include "EN24_C1.h"
#include "EN24_CardRecord.h"
#include "EN24_NetworkPath.h"
#include "EN24_Rules.h"

namespace en24tool {

namespace {

using en24::CardKind;
using en24::CardRecord;

// Printed to err with kExitUsage when there are no arguments, and to out with kExitOk for --help
// or the help command.
constexpr const char *kUsage = R"(usage: en24 COMMAND [OPTIONS]

Looking at cards:
  decode HEX24                  name the kind of a 12-byte card record and show its fields
  read --port N [--serial]      read the card on the encoder and decode it
  records --port N              download the lock records (1200 baud, about 40 s)

Making cards (each is written, read back and compared; the encoder beeps):
  guest      --lock BFFRRR --checkout YYMMDDhhmm|"YYYY-MM-DD hh:mm"
             [--generation N] [--llock]
  master
  emergency
  building   --building B --start hhmm --end hhmm --date YYMMDD|YYYY-MM-DD
  floor      --floor BFF --start hhmm --end hhmm --date YYMMDD|YYYY-MM-DD
  group      --group N --start hhmm --end hhmm --date YYMMDD|YYYY-MM-DD
  group-set  --type 0|4|8|12 --group N
  check-out
  limit      --limited CARDNO
  system
  seal
  record
  room-set   --lock BFFRRR
  time-set   --time YYMMDDhhmm|"YYYY-MM-DD hh:mm", or --now (this computer's clock)
  erase      --port N               (erases the card; no --hotel or --card)
Every card but erase also takes --port N --hotel ID --card CARDNO.

Options:
  --port N      encoder on COM1 to COM8 (EN24_COMn names the device or server of COMn)
  --port URL    encoder on a serial server: tcp://HOST:PORT (raw TCP) or
                rfc2217://HOST:PORT (telnet with the COM port option)
  --baud RATE   line speed of the encoder (default 9600)
  --hotel ID    hotel id, 0 to 16382
  --card NO     card number, 1 to 16777214
  --lock        lock number: building digit 0-7, floor 00-63, room 000-127
  --card-years 2000-2015|rolling
                how a calendar year becomes a card's year (default 2000-2015);
                every command takes it
  --help        this text
  --version     the program's version
A value may also follow its option after an equals sign: --port=1.

Card years:
  A card keeps a year in four bits: the library takes the years 00 to 15 of
  YYMMDDhhmm and YYMMDD, and en24 hands it those texts as they are. A calendar
  date (YYYY-MM-DD, "YYYY-MM-DD hh:mm" or YYYY-MM-DDThh:mm) becomes one by the
  rule --card-years names:
    2000-2015  the year's last two digits; later years are refused (the default)
    rolling    the year modulo 16: 2016 is 00, 2026 is 10, 2031 is 15, 2032 is 00
  A lock reads a card's year against its clock, and its clock is set by a time
  set card made under the same rule, so every desk, tool and lock of a hotel
  must use one rule (the service's CardYears in Option.ini). To move a lock to
  rolling, make "en24 time-set --now --card-years rolling" and hold the card to
  it at once (the card holds the minute it was made). Under rolling a guest
  check-out in the next 16-year cycle is written as the last minute of this one
  (2031-12-31 23:59 in the cycle 2016 to 2031), and one before this cycle or
  more than 16 years ahead is refused. read and decode show a card's year as the
  calendar year it stands for under the rule, the one nearest to today.

Exit codes:
  0 done; 64 bad command line; 10 the library or the card-year rule refused an
  argument; 11 the card read back differs from what was written; 12 the encoder
  read no card data; 20 the port could not be opened (-80); 21 the port is held
  by another program or not permitted (-81); 22 closing failed (-82); 23 line
  settings not applied (-83); 24 line settings not read (-84); 25 writing to the
  encoder failed (-85); 26 reading from the encoder failed (-86); 27 no reply
  from the encoder (-99); 28 no card on the encoder (-101); 29 a result the
  library does not document.
)";

// ---- Showing a record ---------------------------------------------------------

std::string Hex(const uint8_t *bytes, size_t count, const char *separator = "")
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // Each byte becomes two uppercase hex digits, high nibble first, and separator goes only
    // between bytes: {0x0A, 0xFF} with " " gives "0A FF".
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += separator;
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string Digits(int value, int width)
{
    char text[16];
    // %0*d takes the width from the arguments and pads with zeros: Digits(7, 2) is "07" and
    // Digits(-5, 3) is "-05". A wider value is printed in full.
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

// The calendar year a card's year stands for. Under the rolling rule it
// depends on the day it is read, so the card's own year is named beside it.
std::string Year(int cardYear, const CardYearReading &years)
{
    return std::to_string(en24::CalendarYear(cardYear, years.todayYear, years.rule));
}

std::string CardYearNote(int cardYear, const CardYearReading &years)
{
    // Under 2000-2015 the calendar year follows from the card year alone, so nothing is added.
    // Under rolling, card year 10 read in 2026 adds " (card year 10, rolling, read in 2026)".
    if (years.rule != en24::CardYears::Rolling)
        return "";
    return " (card year " + Digits(cardYear, 2) + ", rolling, read in " +
           std::to_string(years.todayYear) + ")";
}

std::string Time(const en24::PackedTimeFields &t, const CardYearReading &years)
{
    std::string text = Year(t.year, years) + "-" + Digits(t.month, 2) + "-" + Digits(t.day, 2) +
                       " " + Digits(t.hour, 2) + ":" + Digits(t.minute, 2) +
                       CardYearNote(t.year, years);
    // The fields are printed as stored and only then flagged. The day is checked against 31
    // whatever the month, so a stored 02-30 is not flagged.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59)
        text += " (not a valid date and time: no builder writes this)";
    return text;
}

std::string Period(const en24::PeriodFields &p, const CardYearReading &years)
{
    std::string text = Year(p.year, years) + "-" + Digits(p.month, 2) + "-" + Digits(p.day, 2) +
                       ", " + Digits(p.startHour, 2) + ":" + Digits(p.startMinute, 2) + " to " +
                       Digits(p.endHour, 2) + ":" + Digits(p.endMinute, 2) + " (minutes in tens)" +
                       CardYearNote(p.year, years);
    // Minutes are checked against 50, not 59, because a period holds minutes in tens: a stored
    // start minute of 55 gets the note.
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.startHour > 23 ||
        p.startMinute > 50 || p.endHour > 23 || p.endMinute > 50)
        text += " (not a valid period: no builder writes this)";
    return text;
}

std::string Lock(const en24::LockNumber &lock)
{
    // Shows the six-digit BFFRRR form and then its parts: building 1, floor 2, room 5 gives
    // "102005 (building 1, floor 02, room 005)".
    return Digits(lock.building, 1) + Digits(lock.floor, 2) + Digits(lock.room, 3) + " (building " +
           Digits(lock.building, 1) + ", floor " + Digits(lock.floor, 2) + ", room " +
           Digits(lock.room, 3) + ")";
}

std::string Filler(const CardRecord &r, size_t first, size_t last)
{
    // first and last are inclusive byte positions, so Filler(r, 9, 11) shows three bytes.
    return Hex(r.data() + first, last - first + 1, " ") + " (filler bytes, random, no meaning)";
}

// Bytes 6 and 7 of system and seal cards: the hotel id, or FF FF for hotel id 0.
std::string HotelIdAgain(const CardRecord &r)
{
    if (r[6] == 0xFF && r[7] == 0xFF)
        return "FF FF (hotel id 0)";
    // Otherwise bytes 6 and 7 are read high byte first: 0x01 0x2C gives 300.
    return std::to_string(r[6] * 256 + r[7]);
}

// The card info text GetCardInfo would give for a card holding this record.
std::string CardInfoOf(const CardRecord &record)
{
    // Wraps the record's 24 hex digits in the text shape DecodeCardInfo reads, so the card info
    // matches what a read of the card would report.
    const std::string readText = "550001" + Hex(record.data(), record.size()) + "0000000000";
    char info[22];
    en24::DecodeCardInfo(readText.c_str(), info);
    // All 22 bytes of info are copied, so the result is always 22 characters long, whatever
    // DecodeCardInfo wrote into them.
    return std::string(info, sizeof info);
}

void Line(std::ostringstream &out, const char *label, const std::string &value)
{
    char padded[32];
    // Pads the label to 16 columns so that the values line up. A longer label is printed whole and
    // pushes its value to the right.
    std::snprintf(padded, sizeof padded, "%-16s", label);
    out << padded << value << '\n';
}

} // namespace

// Builds the report line by line. Raw hex comes first, then the kind. Erased and unknown records
// return early with only what can be said of them. Every other kind shows its card number, its
// hotel id or seal marker, a note when byte 4 disagrees with the kind, the fields of its kind and,
// last, the card info.
std::string DescribeRecord(const CardRecord &r, const CardYearReading &years)
{
    std::ostringstream out;
    const CardKind kind = en24::KindOf(r);
    Line(out, "record", Hex(r.data(), r.size()));
    if (kind == CardKind::Erased) {
        Line(out, "kind", "erased card: all twelve bytes are FF, it holds no key");
        Line(out, "card info", CardInfoOf(r) + " (GetCardInfo reports card number 16777215)");
        return out.str();
    }
    // "0x", two hex digits and the terminator fit in the 8 bytes.
    char kindByte[8];
    std::snprintf(kindByte, sizeof kindByte, "0x%02X", r[3]);
    if (kind == CardKind::Unknown) {
        Line(out, "kind",
             std::string("not a known card kind (byte 3 is ") + kindByte +
                 "); no builder of this system writes it");
        Line(out, "bytes 0 to 2",
             Hex(r.data(), 3, " ") + " (card number " + std::to_string(en24::CardNumberOf(r)) +
                 " if read as one)");
        Line(out, "bytes 4 to 11", Hex(r.data() + 4, 8, " "));
        Line(out, "card info", CardInfoOf(r) + " (read at a guest card's positions)");
        return out.str();
    }

    std::string kindText = std::string(en24::KindName(kind)) + " (byte 3 = " + kindByte;
    // Guest cards with and without LLock differ in byte 3, so the exact value tells which of the
    // two was written.
    if (kind == CardKind::Guest)
        kindText += r[3] == en24::kKindGuestLLock ? ", LLock set" : ", LLock not set";
    // The group set type is byte 3's offset from kKindGroupSet: byte 3 equal to kKindGroupSet + 8
    // shows type 8.
    if (kind == CardKind::GroupSet)
        kindText += ", group set type " + std::to_string(r[3] - en24::kKindGroupSet);
    Line(out, "kind", kindText + ")");
    Line(out, "card number",
         std::to_string(en24::CardNumberOf(r)) +
             (en24::CardNumberOf(r) == 0 ? " (no builder writes card number 0)" : ""));
    // The marker is printed as text for every seal card, not read from the record. A seal card's
    // hotel id comes from bytes 6 and 7 in the switch below.
    if (kind == CardKind::Seal)
        Line(out, "seal marker", "3F FF in bytes 4 and 5");
    else
        Line(out, "hotel id", std::to_string(en24::HotelIdOf(r)));

    const uint8_t flags = en24::KindFlagsOf(r);
    const uint8_t expected = en24::ExpectedKindFlags(kind);
    // Seal is skipped because its byte 4 belongs to the marker. The note is informational only,
    // and decoding goes on after it.
    if (kind != CardKind::Seal && flags != expected) {
        char note[96];
        std::snprintf(note, sizeof note, "byte 4 carries kind flags 0x%02X; a %s carries 0x%02X",
                      flags, en24::KindName(kind), expected);
        Line(out, "note", note);
    }

    switch (kind) {
    case CardKind::Guest:
        // Bytes 6 and 7 hold the packed lock number, byte 8 the generation and byte 9 onward the
        // packed check-out.
        Line(out, "lock number", Lock(en24::UnpackLockNumber(r[6], r[7])));
        Line(out, "check-out", Time(en24::UnpackTime(r.data() + 9), years));
        Line(out, "generation", std::to_string(r[8]));
        break;
    case CardKind::Master:
    case CardKind::Emergency: {
        // Compares the bytes from 6 onward with kMasterFixedBytes over its whole length. Master
        // and emergency cards are expected to carry exactly those bytes.
        const bool fixed = std::equal(en24::kMasterFixedBytes.begin(),
                                      en24::kMasterFixedBytes.end(), r.begin() + 6);
        Line(out, "bytes 6 to 11",
             Hex(r.data() + 6, 6, " ") +
                 (fixed ? " (the fixed bytes of this kind)"
                        : " (differ from the fixed bytes 00 01 00 FF 1F FE)"));
        break;
    }
    case CardKind::Building: {
        // Building and floor cards reuse the lock-number packing in bytes 6 and 7 but show only
        // its building (and floor) part. The period is unpacked from byte 8.
        const en24::LockNumber lock = en24::UnpackLockNumber(r[6], r[7]);
        Line(out, "building", std::to_string(lock.building));
        Line(out, "period", Period(en24::UnpackPeriod(r.data() + 8), years));
        break;
    }
    case CardKind::Floor: {
        const en24::LockNumber lock = en24::UnpackLockNumber(r[6], r[7]);
        Line(out, "building", std::to_string(lock.building));
        Line(out, "floor", Digits(lock.floor, 2));
        Line(out, "period", Period(en24::UnpackPeriod(r.data() + 8), years));
        break;
    }
    case CardKind::Group:
        // A group card repeats the group number in bytes 6 and 7, and only a disagreement is
        // shown: 5 and 7 gives "5 (byte 7 differs: 7)".
        Line(out, "group number",
             std::to_string(r[6]) +
                 (r[6] == r[7] ? "" : " (byte 7 differs: " + std::to_string(r[7]) + ")"));
        Line(out, "period", Period(en24::UnpackPeriod(r.data() + 8), years));
        break;
    case CardKind::GroupSet: {
        // A group set card repeats its group number in every byte from 6 to 11, so all of them are
        // compared with byte 6.
        const bool same = std::all_of(r.begin() + 6, r.end(), [&](uint8_t b) { return b == r[6]; });
        Line(out, "group number",
             std::to_string(r[6]) + (same ? "" : " (bytes 6 to 11 are not all equal)"));
        break;
    }
    case CardKind::CheckOut:
    case CardKind::Record:
        Line(out, "bytes 6 to 11", Filler(r, 6, 11));
        break;
    case CardKind::Limit:
        // The limited card number is bytes 6 to 8, high byte first: 00 01 00 gives 256.
        Line(out, "limited card", std::to_string(r[6] * 65536 + r[7] * 256 + r[8]));
        Line(out, "bytes 9 to 11", Filler(r, 9, 11));
        break;
    case CardKind::System:
        Line(out, "hotel id again", HotelIdAgain(r));
        Line(out, "bytes 8 to 11", Filler(r, 8, 11));
        break;
    case CardKind::Seal:
        Line(out, "hotel id", HotelIdAgain(r));
        Line(out, "bytes 8 to 11", Filler(r, 8, 11));
        break;
    case CardKind::RoomSet:
        Line(out, "lock number", Lock(en24::UnpackLockNumber(r[6], r[7])));
        Line(out, "bytes 8 to 11", Filler(r, 8, 11));
        break;
    case CardKind::TimeSet:
        Line(out, "bytes 6 to 8", Filler(r, 6, 8));
        Line(out, "time", Time(en24::UnpackTime(r.data() + 9), years));
        break;
    // Both are handled by the early returns above. They are listed so that the switch names every
    // kind.
    case CardKind::Erased:
    case CardKind::Unknown:
        break;
    }
    Line(out, "card info", CardInfoOf(r) + " (as GetCardInfo reports it)");
    return out.str();
}

namespace {

// ---- Command line ------------------------------------------------------------

using norvikcli::UsageError;

// An argument no card can carry, found before the library is asked: exits
// as the library's own refusals do.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Holds each option the command line gave, by its name without dashes; a flag's value is empty.
// The accessors throw UsageError, so a missing or malformed option ends the command with the usage
// exit.
struct Options {
    std::map<std::string, std::string> values;
    bool Has(const std::string &name) const { return values.count(name) != 0; }

    std::string Text(const std::string &name, size_t length, const char *what) const
    {
        const auto it = values.find(name);
        if (it == values.end())
            throw UsageError("--" + name + " is missing (" + what + ")");
        // Only the length is checked, not the characters: --lock 12a456 passes here and is left to
        // the library's own checks.
        if (it->second.size() != length)
            throw UsageError("--" + name + " must be " + std::to_string(length) + " characters (" +
                             what + "), got \"" + it->second + "\"");
        return it->second;
    }

    int32_t Integer(const std::string &name, const char *what,
                    std::optional<int32_t> fallback = {}) const
    {
        const auto it = values.find(name);
        if (it == values.end()) {
            // The fallback applies only when the option is absent. A value that is given but empty
            // or not numeric still throws.
            if (fallback)
                return *fallback;
            throw UsageError("--" + name + " is missing (" + what + ")");
        }
        const std::string &text = it->second;
        int32_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars must consume the whole text. "12x" stops at x and is refused. "+5" is refused
        // because from_chars takes no plus sign. A value beyond int32 sets an error code.
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
            throw UsageError("--" + name + " must be a whole number (" + what + "), got \"" + text +
                             "\"");
        return value;
    }

    // COM1 to COM8, or a serial server on the network, which is made COM1 for
    // the library (EN24_COM1) while the command runs, as the service does.
    int32_t Port() const
    {
        const auto it = values.find("port");
        // The network form is checked first so that a URL is never parsed as a number.
        if (it != values.end() && en24::IsNetworkPath(it->second.c_str())) {
            if (!en24::ParseNetworkPath(it->second))
                throw UsageError("--port must be tcp://HOST:PORT or rfc2217://HOST:PORT, got \"" +
                                 it->second + "\"");
            // Every serial server is presented to the library as port 1. NetworkPortVariable
            // points EN24_COM1 at the URL, so the library reaches it there.
            return kNetworkPortNo;
        }
        const int32_t port = Integer("port", "the encoder's port, 1 to 8");
        if (port < 1 || port > 8)
            throw UsageError("--port must be 1 to 8 (COM1 to COM8), got " + std::to_string(port));
        return port;
    }

    static constexpr int32_t kNetworkPortNo = 1;
};

// Sets an environment variable; an empty value counts as unset for the library.
bool SetVariable(const char *name, const char *value)
{
#ifdef _WIN32
    return ::_putenv_s(name, value) == 0;
#else
    // On POSIX an empty value removes the variable, so restoring an EN24_COM1 that was formerly
    // absent unsets it rather than leaving it empty.
    return *value == '\0' ? ::unsetenv(name) == 0 : ::setenv(name, value, 1) == 0;
#endif
}

// Points EN24_COM1 at the serial server --port names, for as long as it lives,
// then gives it back its former value. (The Windows library reaches no
// servers: there the port then fails to open.)
class NetworkPortVariable {
public:
    explicit NetworkPortVariable(const Options &options)
    {
        const auto it = options.values.find("port");
        // Does nothing unless --port names a network path, so COM1 to COM8 keep whatever EN24_COMn
        // the environment already holds.
        if (it == options.values.end() || !en24::IsNetworkPath(it->second.c_str()))
            return;
        // An absent former value stays nullopt, and the destructor then restores it as absent.
        if (const char *former = std::getenv(kName))
            former_ = former;
        // set_ records whether the variable was changed, so the destructor restores only what this
        // object changed.
        set_ = SetVariable(kName, it->second.c_str());
    }
    ~NetworkPortVariable()
    {
        if (set_)
            (void)SetVariable(kName, former_ ? former_->c_str() : "");
    }
    // Copying is refused so that the former value is restored exactly once.
    NetworkPortVariable(const NetworkPortVariable &) = delete;
    NetworkPortVariable &operator=(const NetworkPortVariable &) = delete;

private:
    static constexpr const char *kName = "EN24_COM1";
    std::optional<std::string> former_;
    bool set_ = false;
};

// Options that take no value.
bool IsFlag(const std::string &name)
{
    // These are the only options added with add_flag and stored with an empty value; every other
    // name takes a value.
    return name == "llock" || name == "serial" || name == "now";
}

// Whether text has this shape: 'd' a digit, any other character itself.
bool Shaped(std::string_view text, std::string_view shape)
{
    // "2026-12-15" matches "dddd-dd-dd", while "2026-1-15" fails on its length before any
    // character is compared.
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}

// Every command takes it, so that a desk's scripts can always name the rule.
constexpr const char *kCardYearsOption = "card-years";

// ---- Library results ------------------------------------------------------------

struct Outcome {
    int exitCode;
    const char *message;
};

// Each library result the usage text lists gets its own exit code, with the library's meaning text
// kept. Any other code, including positive ones, goes to kExitOtherResult.
Outcome LinkOutcome(int32_t code)
{
    const char *message = en24::ResultMeaning(code);
    switch (code) {
    case -80:
        return {kExitOpenFailed, message};
    case -81:
        return {kExitAccessDenied, message};
    case -82:
        return {kExitCloseFailed, message};
    case -83:
        return {kExitSetState, message};
    case -84:
        return {kExitGetState, message};
    case -85:
        return {kExitWriteFailed, message};
    case -86:
        return {kExitReadFailed, message};
    case -99:
        return {kExitNoReply, message};
    case -101:
        return {kExitNoCard, message};
    default:
        return {kExitOtherResult, message};
    }
}

// portNo names the port and the device or server behind it, so that a wrong
// EN24_COMn, a missing USB adapter or a serial server that does not answer
// shows at once.
int Report(std::ostream &err, int32_t code, int32_t portNo)
{
    const Outcome outcome = LinkOutcome(code);
    const char *path = en24::PortPath(portNo);
    const bool network = en24::IsNetworkPath(path);
    const char *message = outcome.message;
    if (network && code == -80)
        message =
            "no serial server answers there (unknown host, connection refused or not made in time)";
    else if (network && code == -84)
        message =
            "the serial server does not take RFC 2217 line settings (a raw TCP server? use tcp://)";
    err << "en24: " << message << " (result " << code << ", COM" << portNo << " = " << path
        << ")\n";
    return outcome.exitCode;
}

// An open encoder port, closed when the command is done.
class Encoder {
public:
    // Port and baud (default 9600) are read in the constructor, so a bad --port or --baud throws
    // before Open is called.
    Encoder(const Options &options)
        : portNo_(options.Port()), baud_(options.Integer("baud", "line speed", 9600))
    {
    }
    ~Encoder()
    {
        // handle_ is 0 before Open and after Close, and negative when Open failed, so only a
        // handle from a successful open is closed here.
        if (handle_ > 0)
            ClosePort(handle_);
    }
    // The handle, or the negative code of OpenPort.
    int32_t Open()
    {
        handle_ = OpenPort(portNo_, baud_);
        return handle_;
    }
    // 1, or -82.
    int32_t Close()
    {
        const int32_t result = ClosePort(handle_);
        // Reset so that the destructor does not close the same handle a second time.
        handle_ = 0;
        return result;
    }
    int32_t PortNo() const { return portNo_; }

private:
    int32_t portNo_;
    int32_t baud_;
    int32_t handle_ = 0;
};

// ---- Card years -----------------------------------------------------------------

// The rule --card-years names; 2000-2015 without it, as before the option.
en24::CardYears CardYearsOf(const Options &options)
{
    const auto it = options.values.find(kCardYearsOption);
    if (it == options.values.end())
        return en24::CardYears::From2000To2015;
    // ParseCardYears decides which spellings are accepted. Anything it refuses becomes a usage
    // error that names both rules.
    if (const std::optional<en24::CardYears> rule = en24::ParseCardYears(it->second))
        return *rule;
    throw UsageError("--card-years must be 2000-2015 or rolling, got \"" + it->second + "\"");
}

int DaysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024 and 2000 are leap years and 2100 is not. The month must be 1 to 12,
    // which ParseCalendar checks before calling.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The decimal digits text holds at pos (already known to be digits).
int DigitsAt(std::string_view text, size_t pos, size_t width)
{
    int value = 0;
    // No check is made here: the caller has already matched the shape, so every character read is
    // a digit.
    for (size_t i = pos; i < pos + width; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// "YYYY-MM-DD", or with a time of day "YYYY-MM-DD hh:mm" or
// "YYYY-MM-DDThh:mm": a day the calendar has; nothing otherwise.
std::optional<en24::CardDate> ParseCalendar(std::string_view text, bool withTime)
{
    // The shape is checked before the values, so DigitsAt sees only digits. The T and space forms
    // put the hour and minute at the same positions, 11 and 14.
    const bool shaped = withTime
                            ? Shaped(text, "dddd-dd-dd dd:dd") || Shaped(text, "dddd-dd-ddTdd:dd")
                            : Shaped(text, "dddd-dd-dd");
    if (!shaped)
        return std::nullopt;
    en24::CardDate date{DigitsAt(text, 0, 4), DigitsAt(text, 5, 2), DigitsAt(text, 8, 2)};
    if (withTime) {
        date.Hour = DigitsAt(text, 11, 2);
        date.Minute = DigitsAt(text, 14, 2);
    }
    // The day is checked against the real month: "2026-02-30" has the shape but fails, since
    // February 2026 has 28 days.
    if (date.Month < 1 || date.Month > 12 || date.Day < 1 ||
        date.Day > DaysInMonth(date.Year, date.Month) || date.Hour > 23 || date.Minute > 59)
        return std::nullopt;
    return date;
}

std::string CalendarText(const en24::CardDate &date, bool withTime)
{
    // Always writes a space before the time, whichever form was given, so messages echo the date
    // as it was understood.
    std::string text =
        Digits(date.Year, 4) + "-" + Digits(date.Month, 2) + "-" + Digits(date.Day, 2);
    if (withTime)
        text += " " + Digits(date.Hour, 2) + ":" + Digits(date.Minute, 2);
    return text;
}

// Why no card can carry this year: before 2000 under either rule, after 2015
// under 2000-2015.
std::string YearRefusal(const std::string &what, const en24::CardDate &date, bool withTime)
{
    const std::string asked = what + " " + CalendarText(date, withTime);
    // A year before 2000 gets the first message. Any other refused year, such as 2027-01-01 under
    // the default rule, gets the 2000-2015 one.
    if (date.Year < 2000)
        return asked + ": a card holds no year before 2000";
    return asked +
           ": under --card-years 2000-2015 a card holds the years 2000 to 2015 only (under "
           "--card-years rolling it takes later years, once every desk and lock of the hotel uses "
           "that rule)";
}

// A date option of a card: as the library takes it (YYMMDD, or YYMMDDhhmm
// withTime), handed to it as it is; or a calendar date, which the card-year
// rule makes into one.
struct CardDateOption {
    std::string text;                       // as given, for the library
    std::optional<en24::CardDate> calendar; // given as a calendar date
};

// what names the option in messages; the messages of the library's form are
// those en24 gave before the calendar form.
CardDateOption ReadCardDate(const Options &o, const std::string &name, bool withTime,
                            const std::string &what)
{
    const auto it = o.values.find(name);
    // With no value, or a value without a hyphen, the library's form is expected and goes through
    // Text, which checks only the length and reports an option that is missing. --date 260315 is
    // handed on as it is; --date 2026-03-15 is parsed here and converted later under the rule.
    if (it == o.values.end() || it->second.find('-') == std::string::npos)
        return {o.Text(name, withTime ? 10 : 6,
                       (what + (withTime ? " YYMMDDhhmm" : " YYMMDD")).c_str()),
                std::nullopt};
    const std::optional<en24::CardDate> calendar = ParseCalendar(it->second, withTime);
    if (!calendar)
        throw UsageError(
            "--" + name + " must be " +
            (withTime ? "YYMMDDhhmm or \"YYYY-MM-DD hh:mm\"" : "YYMMDD or YYYY-MM-DD") + " (" +
            what + "; month 01-12, a day the month has" +
            (withTime ? ", hour 00-23, minute 00-59" : "") + "), got \"" + it->second + "\"");
    // The text is kept as given. Callers use calendar, when set, to produce the library text under
    // the card-year rule.
    return {it->second, calendar};
}

// ---- Card makers ---------------------------------------------------------------

// What a card command reads beyond the card's own options.
struct CardContext {
    // The members are references. The prepare lambdas read them only while they run, and the
    // Builds they return capture their texts by value.
    const Options &options;
    en24::CardYears rule;
    const std::function<en24::CardDate()> &now;
    std::ostream &err; // notes on what is written, such as a capped check-out
};

// A card command reads its own options and builds its record with the
// library's own rules before the port is touched, so a refused argument is
// reported as such whether or not an encoder is there.
using Build = std::function<std::optional<CardRecord>(int32_t hotel, int32_t card)>;
using Prepare = std::function<Build(const CardContext &)>;

// ReadCommandLine registers options for the command on top of port, baud, hotel and card. MakeCard
// appends ranges to the refusal message, and prepare reads the options.
struct CardCommand {
    const char *name;
    std::vector<const char *> options; // beyond port, baud, hotel, card
    const char *ranges;                // what the library checks beyond hotel id and card number
    Prepare prepare;
};

// The check-out as the library takes it. A calendar date is checked against
// the present moment: under the rolling rule a lock sees only the year within
// its clock's 16-year cycle (EN24_CardYears.h, FitCheckOut).
std::string CheckOutText(const CardContext &c)
{
    const CardDateOption checkOut = ReadCardDate(c.options, "checkout", true, "check-out time");
    // A check-out in the library's YYMMDDhhmm form is passed on unchecked. Only a calendar
    // check-out is fitted against now and the rule.
    if (!checkOut.calendar)
        return checkOut.text;
    const en24::CardDate now = c.now();
    const en24::CheckOutVerdict verdict = en24::FitCheckOut(*checkOut.calendar, now, c.rule);
    const std::string asked = "check-out " + CalendarText(*checkOut.calendar, true);
    const int first = en24::CycleFirstYear(now.Year);
    // The cycle text is built whatever the rule, but only the rolling verdicts below put it in a
    // message.
    const std::string cycle = std::to_string(first) + " to " + std::to_string(first + 15);
    switch (verdict.Fit) {
    case en24::CheckOutFit::OutsideYears:
        throw Refusal(YearRefusal("check-out", *checkOut.calendar, true));
    case en24::CheckOutFit::BeforeCycle:
        throw Refusal(asked + " lies before the card years of today's cycle (" + cycle +
                      ", rolling): a lock would read it as a time to come");
    case en24::CheckOutFit::TooFarAhead:
        throw Refusal(
            asked + " lies more than 16 years ahead: under rolling a lock would read it as a time "
                    "within them");
    case en24::CheckOutFit::CappedAtCycleEnd:
        // The card is still written, with verdict.Written. first + 16 is the first year of the
        // next cycle, named as the year from which the guest needs a new card.
        c.err << "en24: " << asked << " lies in the next cycle of card years (rolling): written as "
              << CalendarText(verdict.Written, true) << ", the last minute of " << cycle
              << "; the guest needs a new card once the locks' clocks have reached " << first + 16
              << '\n';
        break;
    case en24::CheckOutFit::Fits:
        break;
    }
    // Written is expected to convert under the rule; value() would throw std::bad_optional_access
    // on an empty result.
    return en24::CardTimeText(verdict.Written, c.rule).value();
}

// The date of a staff card's period as the library takes it.
std::string PeriodDateText(const CardContext &c)
{
    const CardDateOption date = ReadCardDate(c.options, "date", false, "date");
    // The library form is handed on as given. A calendar date is converted, and a year the rule
    // cannot hold is refused.
    if (!date.calendar)
        return date.text;
    const std::optional<std::string> text = en24::CardDateText(*date.calendar, c.rule);
    if (!text)
        throw Refusal(YearRefusal("date", *date.calendar, false));
    return *text;
}

// The time a time set card sets a lock's clock to, as the library takes it.
std::string ClockTimeText(const CardContext &c)
{
    const Options &o = c.options;
    // Naming both is refused rather than letting one of them win.
    if (o.Has("now") && o.Has("time"))
        throw UsageError("time-set takes --time or --now, not both");
    std::optional<en24::CardDate> time;
    std::string what = "time";
    if (o.Has("now")) {
        // Under 2000-2015 a clock after 2015 is refused below, with the message naming "the
        // present time".
        time = c.now();
        what = "the present time";
    } else {
        const CardDateOption given = ReadCardDate(o, "time", true, "time");
        // A YYMMDDhhmm --time reaches the library as given, without the card-year rule.
        if (!given.calendar)
            return given.text;
        time = given.calendar;
    }
    const std::optional<std::string> text = en24::CardTimeText(*time, c.rule);
    if (!text)
        throw Refusal(YearRefusal(what, *time, true));
    return *text;
}

struct PeriodTexts {
    std::string start, end, date;
};

PeriodTexts ReadPeriod(const CardContext &c)
{
    // A braced list is evaluated left to right, so a missing --start is reported before a bad
    // --date. Start and end are checked for length only, and the library checks their ranges.
    return {c.options.Text("start", 4, "start time hhmm"),
            c.options.Text("end", 4, "end time hhmm"), PeriodDateText(c)};
}

// Concatenated with neighbouring string literals into the ranges texts of the building, floor and
// group commands.
#define EN24_PERIOD_RANGES                                                                         \
    "start and end hhmm (hour 00-23, minute 00-59), date YYMMDD (year 00-15, month 01-12, day "    \
    "01-31)"

// Kinds that take nothing beyond hotel id and card number.
template <std::optional<CardRecord> (*Builder)(int32_t, int32_t)>
Build Plain(const CardContext &)
{
    // Wraps a builder that takes only hotel and card so that it fits the Prepare signature; the
    // context is not read.
    return [](int32_t hotel, int32_t card) { return Builder(hotel, card); };
}

const std::vector<CardCommand> &CardCommands()
{
    // Built once, on first use, and shared by ReadCommandLine to register subcommands, by
    // Unexpected to tell card commands apart and by RunEn24 to dispatch.
    static const std::vector<CardCommand> commands = {
        {"guest",
         {"lock", "checkout", "generation", "llock"},
         "lock number BFFRRR (building 0-7, floor 00-63, room 000-127), check-out YYMMDDhhmm (year "
         "00-15, "
         "month 01-12, day 01-31, hour 00-23, minute 00-59)",
         [](const CardContext &c) -> Build {
             // Options are read in order (lock, checkout, generation), so the first one that fails
             // is the one reported.
             const Options &o = c.options;
             const std::string lock = o.Text("lock", 6, "lock number BFFRRR");
             const std::string checkout = CheckOutText(c);
             const int32_t generation =
                 o.Integer("generation", "guest generation, low byte used", 0);
             // --llock is a flag, so its presence alone becomes 1 for the library.
             const int32_t lLock = o.Has("llock") ? 1 : 0;
             // The texts are captured by value because the Build runs after the context it was
             // prepared from is gone.
             return [=](int32_t hotel, int32_t card) {
                 return en24::BuildGuestCard(hotel, card, lock.c_str(), checkout.c_str(),
                                             generation, lLock);
             };
         }},
        {"master", {}, "", Plain<en24::BuildMasterCard>},
        {"emergency", {}, "", Plain<en24::BuildEmergencyCard>},
        {"building",
         {"building", "start", "end", "date"},
         "building 0-7, " EN24_PERIOD_RANGES,
         [](const CardContext &c) -> Build {
             // --building must be a single character; whether it is a digit from 0 to 7 is left to
             // the library.
             const std::string b = c.options.Text("building", 1, "building digit");
             const PeriodTexts p = ReadPeriod(c);
             return [=](int32_t hotel, int32_t card) {
                 return en24::BuildBuildingCard(hotel, card, b.c_str(), p.start.c_str(),
                                                p.end.c_str(), p.date.c_str());
             };
         }},
        {"floor",
         {"floor", "start", "end", "date"},
         "building 0-7 and floor 00-63 (BFF), " EN24_PERIOD_RANGES,
         [](const CardContext &c) -> Build {
             const std::string f =
                 c.options.Text("floor", 3, "building digit and two floor digits");
             const PeriodTexts p = ReadPeriod(c);
             return [=](int32_t hotel, int32_t card) {
                 return en24::BuildFloorCard(hotel, card, f.c_str(), p.start.c_str(), p.end.c_str(),
                                             p.date.c_str());
             };
         }},
        {"group",
         {"group", "start", "end", "date"},
         EN24_PERIOD_RANGES,
         [](const CardContext &c) -> Build {
             // Any int32 is accepted here. The description passed to Integer says the low byte is
             // used.
             const int32_t g = c.options.Integer("group", "group number, low byte used");
             const PeriodTexts p = ReadPeriod(c);
             return [=](int32_t hotel, int32_t card) {
                 return en24::BuildGroupCard(hotel, card, g, p.start.c_str(), p.end.c_str(),
                                             p.date.c_str());
             };
         }},
        {"group-set",
         {"type", "group"},
         "group set type 0, 4, 8 or 12 (low byte)",
         [](const CardContext &c) -> Build {
             // Whether the type is 0, 4, 8 or 12 is left to the library; a refusal then reports
             // this entry's ranges text.
             const int32_t type = c.options.Integer("type", "group set type 0, 4, 8 or 12");
             const int32_t g = c.options.Integer("group", "group number, low byte used");
             return [=](int32_t hotel, int32_t card) {
                 return en24::BuildGroupSetCard(hotel, card, type, g);
             };
         }},
        {"check-out", {}, "", Plain<en24::BuildCheckOutCard>},
        {"limit",
         {"limited"},
         "limited card number 1 to 16777214",
         [](const CardContext &c) -> Build {
             // The card number range 1 to 16777214 is checked by the library, not here.
             const int32_t limited = c.options.Integer("limited", "limited card number");
             return [=](int32_t hotel, int32_t card) {
                 return en24::BuildLimitCard(hotel, card, limited);
             };
         }},
        {"system", {}, "", Plain<en24::BuildSystemCard>},
        {"seal", {}, "", Plain<en24::BuildSealCard>},
        {"record", {}, "", Plain<en24::BuildRecordCard>},
        {"room-set",
         {"lock"},
         "lock number BFFRRR (building 0-7, floor 00-63, room 000-127)",
         [](const CardContext &c) -> Build {
             // Checked for six characters only, as for the guest card's lock.
             const std::string lock = c.options.Text("lock", 6, "lock number BFFRRR");
             return [=](int32_t hotel, int32_t card) {
                 return en24::BuildRoomSetCard(hotel, card, lock.c_str());
             };
         }},
        {"time-set",
         {"time", "now"},
         "time YYMMDDhhmm (year 00-15, month 01-12, day 01-31, hour 00-23, minute 00-59)",
         [](const CardContext &c) -> Build {
             // With --now the clock is read here, in prepare, before the port is opened and the
             // card is written.
             const std::string t = ClockTimeText(c);
             return [=](int32_t hotel, int32_t card) {
                 return en24::BuildTimeSetCard(hotel, card, t.c_str());
             };
         }},
    };
    return commands;
}

// ---- Reading the command line ----------------------------------------------------

// The command line as en24 reads it: the command, its options by name (a
// flag's value is empty) and decode's records.
struct CommandLine {
    // Stays Run unless the parser reports help or a version request.
    norvikcli::Request request = norvikcli::Request::Run;
    std::string command;
    Options options;
    std::vector<std::string> records;
};

// An argument en24 does not take. A card command names itself ("master takes
// no --lock"), the others say "this command".
UsageError Unexpected(const std::string &extra, const std::string &command,
                      const std::vector<std::string> &args)
{
    // True when the command is one of the card commands in CardCommands.
    bool card = false;
    for (const CardCommand &c : CardCommands())
        card = card || command == c.name;
    // An argument that looks like an option is named without its value: "--lock=5" on master gives
    // "master takes no --lock".
    if (extra.rfind("--", 0) == 0 && extra.size() > 2)
        return UsageError((card ? command : std::string("this command")) + " takes no " +
                          extra.substr(0, extra.find('=')));
    // "--time 2026-12-15 12:00" without quotes splits the value in two.
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == extra && Shaped(args[i - 1], "dddd-dd-dd") && Shaped(extra, "dd:dd"))
            return UsageError("unexpected argument \"" + extra +
                              "\": a date and time is one argument, " + args[i - 2] + " \"" +
                              args[i - 1] + " " + extra + "\"");
    }
    return UsageError("unexpected argument \"" + extra + "\"");
}

CommandLine ReadCommandLine(const std::vector<std::string> &args)
{
    CLI::App app("", "en24");
    norvikcli::Prepare(app);
    // Zero or one subcommand: none is reported below as a missing command, and a second one is
    // left to the parser.
    app.require_subcommand(0, 1);
    // Every option, by its name without the dashes.
    std::vector<std::pair<std::string, CLI::Option *>> named;
    named.emplace_back(kCardYearsOption, app.add_option(std::string("--") + kCardYearsOption));
    const auto add = [&](const std::string &name, const std::vector<const char *> &options) {
        CLI::App *command = app.add_subcommand(name);
        // The options of en24 itself (--card-years, --help, --version) after the command too.
        command->fallthrough();
        for (const char *option : options) {
            const std::string dashed = std::string("--") + option;
            CLI::Option *added =
                IsFlag(option) ? command->add_flag(dashed) : command->add_option(dashed);
            // A flag given twice is refused as an option is.
            added->multi_option_policy(CLI::MultiOptionPolicy::Throw);
            named.emplace_back(option, added);
        }
        return command;
    };
    CommandLine line;
    // Takes every positional into records, and Decode then refuses any count but one.
    add("decode", {})->add_option("record", line.records);
    add("read", {"port", "baud", "serial"});
    add("records", {"port"});
    add("erase", {"port", "baud"});
    add("help", {});
    for (const CardCommand &card : CardCommands()) {
        // Every card command takes port, baud, hotel and card first, then its own options.
        std::vector<const char *> options = {"port", "baud", "hotel", "card"};
        options.insert(options.end(), card.options.begin(), card.options.end());
        add(card.name, options);
    }
    line.request = norvikcli::Parse(app, args);
    // Help or version returns at once, with command empty and no options copied.
    if (line.request != norvikcli::Request::Run)
        return line;
    // Arguments that no option or subcommand took.
    const std::vector<std::string> extras = app.remaining();
    if (app.get_subcommands().empty())
        throw UsageError(extras.empty() ? "a command is missing"
                                        : "unknown command \"" + extras.front() + "\"");
    line.command = app.get_subcommands().front()->get_name();
    if (!extras.empty())
        throw Unexpected(extras.front(), line.command, args);
    for (const auto &[name, option] : named) {
        if (option->count() > 0)
            line.options.values[name] = IsFlag(name) ? "" : option->results().front();
    }
    return line;
}

// Reads hotel, card, the command's own options and port and baud, all before the build and before
// Open. Any UsageError or Refusal therefore leaves the encoder untouched.
int MakeCard(const CardCommand &command, const Options &options, en24::CardYears rule,
             const std::function<en24::CardDate()> &now, std::ostream &out, std::ostream &err)
{
    const int32_t hotel = options.Integer("hotel", "hotel id, 0 to 16382");
    const int32_t card = options.Integer("card", "card number, 1 to 16777214");
    const Build build = command.prepare(CardContext{options, rule, now, err});
    Encoder encoder(options);
    const std::optional<CardRecord> record = build(hotel, card);
    // nullopt is the library's refusal. The message lists the common ranges and then the command's
    // ranges, unless those are empty.
    if (!record) {
        err << "en24: the library refused an argument: hotel id 0 to 16382, card number 1 to "
               "16777214"
            << (command.ranges[0] != '\0' ? std::string(", ") + command.ranges : std::string())
            << '\n';
        return kExitRefused;
    }
    const int32_t handle = encoder.Open();
    if (handle < 0)
        return Report(err, handle, encoder.PortNo());

    // 24 hex digits plus a terminator. The text is made before writing so that it can be shown
    // when writing fails.
    char recordText[25] = {};
    en24::WriteRecordText(*record, recordText);
    // 1 means written and read back the same, 0 a read-back mismatch, and anything else a link or
    // card result for Report.
    const int32_t result = ReadAndWriteCard(handle, record->data());
    if (result != 1)
        out << "record " << recordText << " (not on the card)\n";
    if (result == 0) {
        err << "en24: the card read back differs from the record written: the card was not made\n";
        return kExitMismatch;
    }
    if (result != 1)
        return Report(err, result, encoder.PortNo());
    out << command.name << " card written and verified\n";
    // Describes the record as written. now().Year lets the rolling rule name the calendar year.
    out << DescribeRecord(*record, {rule, now().Year});
    const int32_t closed = encoder.Close();
    // A failed close changes the exit code even though the card was made and verified.
    return closed == 1 ? kExitOk : Report(err, closed, encoder.PortNo());
}

// Registered without hotel or card: an erase builds no record, so only the port is opened.
int Erase(const Options &options, std::ostream &out, std::ostream &err)
{
    Encoder encoder(options);
    const int32_t handle = encoder.Open();
    if (handle < 0)
        return Report(err, handle, encoder.PortNo());
    const int32_t result = EraseCard(handle);
    if (result == 0) {
        err << "en24: the card read back differs from the erase record: the card was not erased\n";
        return kExitMismatch;
    }
    if (result != 1)
        return Report(err, result, encoder.PortNo());
    out << "card erased and verified\n";
    const int32_t closed = encoder.Close();
    return closed == 1 ? kExitOk : Report(err, closed, encoder.PortNo());
}

int Read(const Options &options, en24::CardYears rule, const std::function<en24::CardDate()> &now,
         std::ostream &out, std::ostream &err)
{
    Encoder encoder(options);
    const int32_t handle = encoder.Open();
    if (handle < 0)
        return Report(err, handle, encoder.PortNo());
    // Room for 48 characters and a terminator.
    char readText[49] = {};
    const bool serial = options.Has("serial");
    // --serial selects ReadCardSN. Both calls fill readText in the same reply form that is parsed
    // below.
    const int32_t result = serial ? ReadCardSN(handle, readText) : ReadCard(handle, readText);
    if (result != 1)
        return Report(err, result, encoder.PortNo());
    out << "reply  " << readText << '\n';
    if (!en24::ReadTextHasCard(readText)) {
        // Characters 4 and 5 of the reply are shown as its status.
        err << "en24: the encoder read no card data (reply status " << std::string(readText + 4, 2)
            << "): no card on it, or one it cannot read\n";
        return kExitNoCardData;
    }
    const auto record =
        en24::ParseRecordText(std::string_view(readText + en24::kReadRecordPos, 24));
    if (!record)
        return Report(err, -86, encoder.PortNo());
    out << DescribeRecord(*record, {rule, now().Year});
    const int32_t closed = encoder.Close();
    return closed == 1 ? kExitOk : Report(err, closed, encoder.PortNo());
}

int Records(const Options &options, std::ostream &out, std::ostream &err)
{
    // GetRecord takes the port number and opens the port itself, so no Encoder is made here. A
    // result of 0 means the port did not open.
    const int32_t portNo = options.Port();
    char text[4097];
    const int32_t result = GetRecord(portNo, text);
    if (result == 0) {
        err << "en24: port COM" << portNo << " (" << en24::PortPath(portNo)
            << ") could not be opened for the record download\n";
        return kExitOpenFailed;
    }
    if (result != 1)
        return Report(err, result, portNo);
    // Prints 64 lines of 64 characters, the 4096 characters that the 4097-byte buffer leaves
    // before its terminator.
    for (size_t line = 0; line < 64; ++line)
        out << std::string(text + 64 * line, 64) << '\n';
    return kExitOk;
}

// Needs no encoder, so RunEn24 calls it before reading the rule and before setting EN24_COM1. It
// reads the rule itself.
int Decode(const CommandLine &line, const std::function<en24::CardDate()> &now, std::ostream &out)
{
    if (line.records.size() != 1)
        throw UsageError("decode takes one record of 24 hex digits");
    const auto record = en24::ParseRecordText(line.records[0]);
    if (!record)
        throw UsageError("a card record is 24 hex digits (12 bytes), got \"" + line.records[0] +
                         "\"");
    out << DescribeRecord(*record, {CardYearsOf(line.options), now().Year});
    return kExitOk;
}

} // namespace

// localtime_r and localtime_s fill a local tm instead of a shared static one. tm_year counts from
// 1900 and tm_mon from 0, hence the offsets.
en24::CardDate LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

int RunEn24(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    // Uses the computer's clock; the other overload takes now as an argument so that it can be
    // fixed.
    return RunEn24(args, out, err, LocalNow);
}

int RunEn24(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
            const std::function<en24::CardDate()> &now)
{
    try {
        // No arguments at all: the usage text goes to err as a usage error, not to out as help.
        if (args.empty()) {
            err << kUsage;
            return kExitUsage;
        }
        const CommandLine line = ReadCommandLine(args);
        if (line.request == norvikcli::Request::Help || line.command == "help") {
            out << kUsage;
            return kExitOk;
        }
        if (line.request == norvikcli::Request::Version) {
            out << norvikcli::VersionLine("en24");
            return kExitOk;
        }
        const std::string &command = line.command;
        const Options &options = line.options;
        if (command == "decode")
            return Decode(line, now, out);
        // Read before NetworkPortVariable, so a bad --card-years throws before the environment is
        // changed.
        const en24::CardYears rule = CardYearsOf(options);
        // Lives until RunEn24 returns or throws. It is destroyed before either catch handler runs,
        // so EN24_COM1 is restored on every path.
        const NetworkPortVariable networkPort(options);
        if (command == "read")
            return Read(options, rule, now, out, err);
        if (command == "erase")
            return Erase(options, out, err);
        if (command == "records")
            return Records(options, out, err);
        for (const CardCommand &card : CardCommands()) {
            if (command == card.name)
                return MakeCard(card, options, rule, now, out, err);
        }
        // Reached only by a subcommand that ReadCommandLine registers but none of the branches
        // above handles.
        throw UsageError("unknown command \"" + command + "\"");
    } catch (const UsageError &e) {
        err << norvikcli::UsageErrorLine("en24", e.what());
        return kExitUsage;
    } catch (const Refusal &e) {
        err << "en24: " << e.what() << '\n';
        return kExitRefused;
    }
}

} // namespace en24tool
