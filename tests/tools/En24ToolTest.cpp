// en24, the card inspector: what it shows for every card kind, how it turns
// bad command lines and library results into messages and exit codes, and a
// few runs against the simulated encoder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "EN24_C1.h"
#include "EN24_CardYears.h"
#include "FreePort.h"
#include "HexBytes.h"
#include "NetworkComPort.h"
#include "SimulatedComPort.h"
#include "En24Tool.h"
#include "NorvikVersion.h"

namespace {

using en24tool::RunEn24;

// Collects the exit code and both output streams of one run, so each test can check all three
// together.
struct Outcome {
    int exitCode;
    std::string out, err;
};

// Runs the tool on in-memory streams and leaves RunEn24's clock argument at its default. Tests
// that depend on the present date use En24At instead.
Outcome En24(const std::vector<std::string> &args)
{
    std::ostringstream out, err;
    const int code = RunEn24(args, out, err);
    return {code, out.str(), err.str()};
}

// en24 run at a present moment of the test's choosing.
Outcome En24At(const std::vector<std::string> &args, const en24::CardDate &now)
{
    std::ostringstream out, err;
    // The lambda captures now by reference. It is only called inside RunEn24, while now is still
    // alive, and it returns the same moment every time it is asked.
    const int code = RunEn24(args, out, err, [&] { return now; });
    return {code, out.str(), err.str()};
}

// Puts a blank after every argument, so the result ends with a blank. Callers append text such as
// "in 2026" directly, relying on that blank.
std::string Joined(const std::vector<std::string> &args)
{
    std::string joined;
    for (const auto &a : args)
        joined += a + " ";
    return joined;
}

// Decodes one record per case. Every expected line must appear as a substring of standard output,
// and none of the absent strings may appear. The decode command needs no port, so no encoder is
// involved.
TEST(Inspector, DecodeNamesEveryKindAndShowsItsFields)
{
    struct Case {
        const char *record;
        // Padding matters: "check-out  " with two blanks matches the padded field label but not
        // the kind name "check-out card".
        std::vector<const char *> lines;  // each must appear in the output
        std::vector<const char *> absent; // fields this kind does not have
    };
    // Both well-formed and odd records are covered: an erased card, a byte 3 no kind uses, stray
    // kind flags, and a date field whose month nibble is 15.
    const Case cases[] = {
        {"030D4168053F0115038CFF73",
         {"guest card (byte 3 = 0x68, LLock set)", "card number     200001", "hotel id        1343",
          "lock number     105001 (building 1, floor 05, room 001)",
          "check-out       2008-12-31 14:59", "generation      3",
          "card info       6013431050010812311459"},
         {"period", "filler"}},
        {"000001600000000000010100",
         {"guest card (byte 3 = 0x60, LLock not set)", "check-out       2000-01-01 00:00"},
         {}},
        {"000001B8053F000100FF1FFE",
         {"master card", "00 01 00 FF 1F FE (the fixed bytes of this kind)"},
         {"lock number", "check-out", "period"}},
        {"000001A8853F000100FF1FFE", {"emergency card", "hotel id        1343"}, {"note"}},
        {"000001D0453F8001408C1FBD",
         {"building card", "hotel id        1343", "building        5",
          "period          2008-12-31, 08:00 to 23:50 (minutes in tens)"},
         {"lock number", "check-out", "floor "}},
        {"000001C0053F0033408C1FBD",
         {"floor card", "building        3", "floor           12", "period          2008-12-31"},
         {"lock number"}},
        {"00000190053F0707408C1FBD",
         {"group card (byte 3 = 0x90)", "group number    7", "period          2008-12-31"},
         {"lock number"}},
        {"00000158053F070707070707",
         {"group set card (byte 3 = 0x58, group set type 8)", "group number    7"},
         {"period", "lock number"}},
        {"00000140053F030D41D7DD42",
         {"limit card", "limited card    200001", "D7 DD 42 (filler bytes"},
         {"lock number"}},
        {"00000170053FD7DD427C1F94",
         {"check-out card", "D7 DD 42 7C 1F 94 (filler bytes"},
         {"lock number", "check-out  "}},
        {"0000010F053F053FD7DD427C",
         {"system card", "hotel id again  1343", "D7 DD 42 7C (filler bytes"},
         {"seal"}},
        {"0000010F0000FFFFD7DD427C", {"system card", "hotel id again  FF FF (hotel id 0)"}, {}},
        {"0000010F3FFF053FD7DD427C",
         {"seal card", "seal marker     3F FF", "hotel id        1343"},
         {"again"}},
        {"0000010F3FFFFFFFD7DD427C", {"seal card", "hotel id        FF FF (hotel id 0)"}, {}},
        {"00000110053FD7DD427C1F94",
         {"record card", "bytes 6 to 11   D7 DD 42 7C 1F 94 (filler bytes"},
         {"lock number"}},
        {"00000120053F0115D7DD427C",
         {"room set card", "lock number     105001", "D7 DD 42 7C (filler"},
         {"check-out"}},
        {"00000130053FD7DD428C1F70",
         {"time set card", "time            2008-12-31 14:00", "D7 DD 42 (filler"},
         {"lock number"}},
        {"ffffffffffffffffffffffff",
         {"erased card: all twelve bytes are FF, it holds no key"},
         {"hotel id", "lock number"}},
        {"000000000000000000000000", {"not a known card kind (byte 3 is 0x00)"}, {"hotel id"}},
        {"000001E0053F000000000000", {"not a known card kind (byte 3 is 0xE0)"}, {}},
        // Flags that do not belong to the kind, and fields no builder writes, are pointed out.
        {"00000160853F0115038CFF73",
         {"guest card",
          "note            byte 4 carries kind flags 0x80; a guest card carries 0x00"},
         {}},
        {"000001600000000000FF0100", {"2015-15-01 00:00 (not a valid date and time"}, {}},
    };
    // Each record is an independent run, so the cases may appear in any order.
    for (const Case &c : cases) {
        // Names the record in any failure message, since every case shares the same checks.
        SCOPED_TRACE(c.record);
        const Outcome run = En24({"decode", c.record});
        // Unknown kinds and impossible dates still decode successfully: they are reported on
        // standard output, never as errors.
        EXPECT_EQ(run.exitCode, en24tool::kExitOk);
        EXPECT_TRUE(run.err.empty()) << run.err;
        for (const char *line : c.lines)
            EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "\n"
                                                             << run.out;
        for (const char *field : c.absent)
            EXPECT_EQ(run.out.find(field), std::string::npos) << "unexpected: " << field << "\n"
                                                              << run.out;
    }
}

// Bytes 9 to 11 pack year * 16 + month, (minute / 8) * 32 + day and hour * 8 + minute % 8. So A6
// 0F 60 is card year 10, month 6, day 15, 12:00. The rule decides which calendar year card year 10
// shows as.
TEST(Inspector, DecodeShowsTheCalendarYearTheCardYearStandsForUnderTheRule)
{
    struct Case {
        const char *record;
        // A null rule leaves --card-years off the command line. The expected lines show that this
        // reads the same as 2000-2015.
        const char *rule; // --card-years; nullptr: not given
        int todayYear;
        const char *line; // must appear in the output, whole
    };
    // Worked values under rolling: card year 10 read in 2034 gives 2026, 8 years back, while read
    // in 2035 it gives 2042, 7 ahead. Card year 0 read in 2031 gives 2032, and read in 2005 gives
    // 2000.
    const Case cases[] = {
        // A guest card with card year 10, check-out 15 June 12:00.
        {"030D4168053F011503A60F60", "rolling", 2026,
         "check-out       2026-06-15 12:00 (card year 10, rolling, read in 2026)\n"},
        {"030D4168053F011503A60F60", nullptr, 2026, "check-out       2010-06-15 12:00\n"},
        {"030D4168053F011503A60F60", "2000-2015", 2026, "check-out       2010-06-15 12:00\n"},
        // Under rolling the nearest year to today: from 8 years back to 7 ahead.
        {"030D4168053F011503A60F60", "rolling", 2034,
         "check-out       2026-06-15 12:00 (card year 10"},
        {"030D4168053F011503A60F60", "rolling", 2035,
         "check-out       2042-06-15 12:00 (card year 10"},
        {"030D4168053F011503060F60", "rolling", 2031,
         "check-out       2032-06-15 12:00 (card year 00"},
        {"030D4168053F011503060F60", "rolling", 2005,
         "check-out       2000-06-15 12:00 (card year 00"},
        // Staff periods and time set cards alike.
        {"000001D0453F800140AC0FBD", "rolling", 2026,
         "period          2026-12-15, 08:00 to 23:50 (minutes in tens) (card year 10, rolling, "
         "read in 2026)\n"},
        {"000001D0453F800140AC0FBD", nullptr, 2026,
         "period          2010-12-15, 08:00 to 23:50 (minutes in tens)\n"},
        {"00000130053FD7DD42AC4D5B", "rolling", 2026,
         "time            2026-12-13 11:19 (card year 10"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"decode", c.record};
        // The option is appended only when a rule is given, so the null cases really test the
        // tool's default.
        if (c.rule != nullptr)
            args.insert(args.end(), {"--card-years", c.rule});
        SCOPED_TRACE(Joined(args) + "in " + std::to_string(c.todayYear));
        // Today is 13 December of the case's year. Only the year should move the result, because
        // every check-out here is in June or December.
        const Outcome run = En24At(args, {c.todayYear, 12, 13});
        EXPECT_EQ(run.exitCode, en24tool::kExitOk) << run.err;
        // Cases ending in a newline require the line to end right there, so no year note follows
        // under the default or fixed rule.
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        // The card's own digits stay in view in the card info.
        EXPECT_NE(run.out.find("card info"), std::string::npos);
    }
    // The option may come first as well.
    EXPECT_EQ(
        En24At({"decode", "--card-years", "rolling", "030D4168053F011503A60F60"}, {2026, 12, 13})
            .out,
        En24At({"decode", "030D4168053F011503A60F60", "--card-years", "rolling"}, {2026, 12, 13})
            .out);
}

// Every case is a command line the tool must reject before touching any port, with the usage exit
// code and a message on standard error that names the problem.
TEST(Inspector, BadCommandLinesExitWith64AndSayWhy)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Options are checked for presence, range, type, duplication and whether the command accepts
    // them at all. Dates must exist in the calendar, so 2026-02-29 and 2026-04-31 are rejected.
    const Case cases[] = {
        {{}, "usage: en24"},
        {{"decode"}, "decode takes one record"},
        {{"decode", "030D4168053F0115038CFF7"}, "24 hex digits"},
        {{"decode", "030D4168053F0115038CFF7G"}, "24 hex digits"},
        {{"decode", "030D4168053F0115038CFF73", "extra"}, "decode takes one record"},
        {{"frob"}, "unknown command \"frob\""},
        {{"read"}, "--port is missing"},
        {{"read", "--port", "0"}, "--port must be 1 to 8"},
        {{"read", "--port", "9"}, "--port must be 1 to 8"},
        {{"read", "--port", "one"}, "--port must be a whole number"},
        {{"read", "--port", "1", "--hotel", "1"}, "takes no --hotel"},
        {{"read", "--port"}, "--port needs a value"},
        {{"read", "port", "1"}, "unexpected argument \"port\""},
        {{"read", "--port", "tcp://10.0.0.7"},
         "--port must be tcp://HOST:PORT or rfc2217://HOST:PORT"},
        {{"read", "--port", "/dev/ttyUSB0"}, "--port must be a whole number"},
        {{"erase", "--port", "1", "--port", "2"}, "given twice"},
        // A value after an equals sign is read as one after a blank.
        {{"read", "--port=0"}, "--port must be 1 to 8"},
        {{"read", "--port="}, "--port needs a value"},
        {{"erase", "--port=1", "--port", "2"}, "--port is given twice"},
        {{"read", "--port=1", "--hotel=1"}, "this command takes no --hotel"},
        {{"master", "--port", "1", "--hotel", "1", "--card", "1", "--lock=105001"},
         "master takes no --lock"},
        {{"read", "--port", "1", "--serial", "--serial"}, "--serial is given twice"},
        {{"--card-years", "rolling"}, "a command is missing"},
        {{"-x"}, "unknown command \"-x\""},
        {{"guest", "--port", "1", "--hotel", "1", "--card", "1", "--checkout", "0812311400"},
         "--lock is missing"},
        {{"guest", "--port", "1", "--hotel", "1", "--card", "1", "--lock", "1050011", "--checkout",
          "0812311400"},
         "--lock must be 6 characters"},
        {{"guest", "--port", "1", "--hotel", "99999999999", "--card", "1", "--lock", "105001",
          "--checkout", "0812311400"},
         "--hotel must be a whole number"},
        {{"master", "--port", "1", "--hotel", "1"}, "--card is missing"},
        {{"master", "--port", "1", "--hotel", "1", "--card", "1", "--lock", "105001"},
         "master takes no --lock"},
        {{"time-set", "--port", "1", "--hotel", "1", "--card", "1", "--time", "08123114"},
         "--time must be 10"},
        // Calendar dates: a day the calendar has, a time of day, one argument.
        {{"guest", "--port", "1", "--hotel", "1", "--card", "1", "--lock", "105001", "--checkout",
          "2026-12-15"},
         "--checkout must be YYMMDDhhmm or \"YYYY-MM-DD hh:mm\""},
        {{"guest", "--port", "1", "--hotel", "1", "--card", "1", "--lock", "105001", "--checkout",
          "2026-02-29 12:00"},
         "got \"2026-02-29 12:00\""},
        {{"guest", "--port", "1", "--hotel", "1", "--card", "1", "--lock", "105001", "--checkout",
          "2026-12-15 24:00"},
         "hour 00-23, minute 00-59"},
        {{"guest", "--port", "1", "--hotel", "1", "--card", "1", "--lock", "105001", "--checkout",
          "2026-12-15 12:00:00"},
         "--checkout must be YYMMDDhhmm"},
        {{"guest", "--port", "1", "--hotel", "1", "--card", "1", "--lock", "105001", "--checkout",
          "2026-12-15", "12:00"},
         "a date and time is one argument, --checkout \"2026-12-15 12:00\""},
        {{"building", "--port", "1", "--hotel", "1", "--card", "1", "--building", "5", "--start",
          "0800", "--end", "2350", "--date", "2026-04-31"},
         "--date must be YYMMDD or YYYY-MM-DD"},
        {{"floor", "--port", "1", "--hotel", "1", "--card", "1", "--floor", "312", "--start",
          "0800", "--end", "2350", "--date", "26-12-15"},
         "--date must be YYMMDD or YYYY-MM-DD"},
        {{"time-set", "--port", "1", "--hotel", "1", "--card", "1"},
         "--time is missing (time YYMMDDhhmm)"},
        {{"time-set", "--port", "1", "--hotel", "1", "--card", "1", "--now", "--time",
          "0812311400"},
         "not both"},
        {{"master", "--port", "1", "--hotel", "1", "--card", "1", "--now"},
         "master takes no --now"},
        // The rule's name, whatever the command.
        {{"read", "--port", "1", "--card-years", "2016"},
         "--card-years must be 2000-2015 or rolling, got \"2016\""},
        {{"erase", "--port", "1", "--card-years", "Rolling"},
         "--card-years must be 2000-2015 or rolling"},
        {{"decode", "030D4168053F0115038CFF73", "--card-years", ""}, "--card-years must be"},
        {{"decode", "030D4168053F0115038CFF73", "--card-years"}, "--card-years needs a value"},
    };
    // One run per case. Port 1 never needs to exist, because each of these must fail while the
    // arguments are still being checked.
    for (const Case &c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const Outcome run = En24(c.args);
        EXPECT_EQ(run.exitCode, en24tool::kExitUsage);
        // Only the message is matched, not its exact wording around it, so extra context on
        // standard error is allowed.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // The code --help documents, the same for every program.
    EXPECT_EQ(En24({"frob"}).exitCode, 64);
    // --help after a command still succeeds and prints the full usage. That usage must mention
    // each option form and the four-bit year note listed below.
    const Outcome help = En24({"guest", "--help"});
    EXPECT_EQ(help.exitCode, en24tool::kExitOk);
    EXPECT_NE(help.out.find("Exit codes:"), std::string::npos);
    for (const char *topic :
         {"--card-years 2000-2015|rolling", "--checkout YYMMDDhhmm|\"YYYY-MM-DD hh:mm\"",
          "--date YYMMDD|YYYY-MM-DD", "or --now", "keeps a year in four bits",
          "time-set --now --card-years rolling"})
        EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
}

// --help, -h, help and --version take effect wherever they appear. They win over a command and
// over missing required options.
TEST(Inspector, HelpAndVersionAfterAnyCommand)
{
    // The reference text is whatever plain --help prints. The check below only pins down how it
    // starts.
    const std::string usage = En24({"--help"}).out;
    // rfind with a start position of 0 acts as a starts-with test. It returns 0 only if the usage
    // line is at the very beginning.
    EXPECT_EQ(usage.rfind("usage: en24 COMMAND [OPTIONS]\n", 0), 0u) << usage;
    struct Case {
        std::vector<std::string> args;
        std::string out; // the whole of standard output
    };
    // A guest command carrying only --port would fail as a usage error without the help flag, so
    // that case shows the flag is handled before validation.
    const Case cases[] = {
        {{"-h"}, usage},
        {{"help"}, usage},
        {{"read", "--help"}, usage},
        {{"decode", "-h"}, usage},
        {{"guest", "--port", "1", "--help"}, usage},
        {{"--version"}, "en24 " NORVIK_VERSION "\n"},
        {{"read", "--port", "1", "--version"}, "en24 " NORVIK_VERSION "\n"},
    };
    // Output must match the reference exactly, and standard error must stay empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const Outcome run = En24(c.args);
        EXPECT_EQ(run.exitCode, en24tool::kExitOk);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

// ---- Against the simulated encoder -----------------------------------------------

class InspectorOnSimulator : public ::testing::Test {
protected:
    // Replies from the simulated encoder come back without waiting, so each command finishes as
    // soon as its frames are exchanged.
    void SetUp() override { sim_->SetReplyDelay(std::chrono::milliseconds(0)); }

    // The simulated encoder answers on COM number 2, which is why every command in these tests
    // passes --port 2.
    en24sim::SimulatedComPort sim_{2};
    // COM 3 is pointed at a path in the simulator's folder that holds nothing, so opening port 3
    // fails with that path in the message. This member must be declared after sim_, because
    // members are initialised in declaration order and it reads sim_.Folder().
    en24sim::ComPathVariable nothingOnCom3_{3, sim_.Folder() + "/nothing-here"};
};

// A full round trip: write a guest card to a blank card, then read it back through a separate run.
TEST_F(InspectorOnSimulator, GuestCardMadeThenRead)
{
    // The encoder needs a card present. Twelve FF bytes is the erased card the decoder recognises.
    sim_->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const Outcome made =
        En24({"guest", "--port", "2", "--hotel", "1343", "--card", "200001", "--lock", "105001",
              "--checkout", "0812311459", "--generation", "3", "--llock"});
    EXPECT_EQ(made.exitCode, en24tool::kExitOk) << made.err;
    EXPECT_NE(made.out.find("guest card written and verified"), std::string::npos);
    // The record printed after writing equals the first record in the decode table, so the builder
    // and the decoder agree.
    EXPECT_NE(made.out.find("record          030D4168053F0115038CFF73"), std::string::npos)
        << made.out;

    // A separate process-style run with no state carried over. The check-out comes back from the
    // card bytes alone.
    const Outcome read = En24({"read", "--port", "2"});
    EXPECT_EQ(read.exitCode, en24tool::kExitOk) << read.err;
    EXPECT_NE(read.out.find("lock number     105001"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("check-out       2008-12-31 14:59"), std::string::npos) << read.out;
}

// Bytes 9 to 11 of a guest or time set card for "YYMMDDhhmm", packed as the
// locks read them: year * 16 + month, (minute / 8) * 32 + day, hour * 8 +
// minute % 8.
std::string PackedTime(const std::string &text)
{
    // Reads two decimal digits at a position: 0 is the year, 2 the month, 4 the day, 6 the hour
    // and 8 the minute. The text must hold at least ten digits, or std::stoi throws.
    const auto field = [&](size_t pos) { return std::stoi(text.substr(pos, 2)); };
    // For "0812311459": 8 * 16 + 12 = 0x8C, 59 / 8 * 32 + 31 = 0xFF, and 14 * 8 + 59 % 8 = 0x73.
    // That gives 8CFF73, the tail of the guest record above. The first byte stays within eight
    // bits only for years 00 to 15.
    const uint8_t bytes[] = {static_cast<uint8_t>(field(0) * 16 + field(2)),
                             static_cast<uint8_t>(field(8) / 8 * 32 + field(4)),
                             static_cast<uint8_t>(field(6) * 8 + field(8) % 8)};
    return en24sim::ToHex(bytes);
}

// The erased card placed before each write. Refused cases also compare the card against it to show
// nothing changed.
const en24sim::EncoderSimulator::Record kBlankCard{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST_F(InspectorOnSimulator, OptionsTakeTheirValuesAfterAnEqualsSign)
{
    sim_->PutCard(kBlankCard);
    // Each value follows an equals sign. The date with its blank stays one argument, and
    // --baud=9600 shows that line options accept the same form.
    const Outcome made = En24At({"guest", "--port=2", "--hotel=1343", "--card=200001",
                                 "--lock=105001", "--checkout=2026-06-15 12:00", "--generation=3",
                                 "--llock", "--card-years=rolling", "--baud=9600"},
                                {2026, 1, 1, 9});
    EXPECT_EQ(made.exitCode, en24tool::kExitOk) << made.err;
    // Card year 10 packs to A6, so this run writes the same record as the rolling decode cases.
    EXPECT_NE(made.out.find("record          030D4168053F011503A60F60"), std::string::npos)
        << made.out;

    // Reading under the same rule and clock turns card year 10 back into 2026.
    const Outcome read = En24At({"read", "--port=2", "--card-years=rolling"}, {2026, 1, 1, 9});
    EXPECT_EQ(read.exitCode, en24tool::kExitOk) << read.err;
    EXPECT_NE(read.out.find("check-out       2026-06-15 12:00"), std::string::npos) << read.out;
}

// Writes a guest check-out under each rule and checks both the bytes written and the date read
// back. Refused cases must leave the encoder untouched.
TEST_F(InspectorOnSimulator, GuestCheckOutYearUnderEachRule)
{
    constexpr const char *Fixed = "2000-2015";
    constexpr const char *Rolling = "rolling";
    struct Case {
        const char *checkOut;
        en24::CardDate now;
        const char *rule;
        // Bytes 9 to 11 written after the head 030D4168053F011503 (card
        // 200001, guest with LLock, hotel 1343, lock 105001, generation 3);
        // "" when refused with no card written.
        const char *written;
        const char *shown;   // the check-out read back under the rule
        const char *message; // on the error output
    };
    // Worked values: 2015 packs to F6, 15 * 16 + 6. Under rolling, 2016 and 2032 both pack to card
    // year 0, and 2026 to year 10. The 2000-2015 rule refuses every year past 2015, even a real
    // leap day such as 2028-02-29. A "T" between date and time is accepted as well as a blank.
    const Case cases[] = {
        // A stay within one year: card year * 16 + June, day 15, 12 * 8.
        {"2000-06-15 12:00", {2000, 1, 1, 9}, Fixed, "060F60", "2000-06-15 12:00", ""},
        {"2015-06-15T12:00", {2015, 1, 1, 9}, Fixed, "F60F60", "2015-06-15 12:00", ""},
        {"2016-06-15 12:00",
         {2016, 1, 1, 9},
         Fixed,
         "",
         "",
         "check-out 2016-06-15 12:00: under --card-years 2000-2015 a card holds the years 2000 to "
         "2015 only"},
        {"2026-06-15 12:00", {2026, 1, 1, 9}, Fixed, "", "", "check-out 2026-06-15 12:00: under"},
        {"2031-06-15 12:00", {2031, 1, 1, 9}, Fixed, "", "", "check-out 2031-06-15 12:00: under"},
        {"2032-06-15 12:00", {2032, 1, 1, 9}, Fixed, "", "", "check-out 2032-06-15 12:00: under"},
        {"2028-02-29 12:00", {2026, 12, 13, 9}, Fixed, "", "", "check-out 2028-02-29 12:00: under"},
        {"2000-06-15 12:00", {2000, 1, 1, 9}, Rolling, "060F60", "2000-06-15 12:00", ""},
        {"2015-06-15 12:00", {2015, 1, 1, 9}, Rolling, "F60F60", "2015-06-15 12:00", ""},
        {"2016-06-15 12:00", {2016, 1, 1, 9}, Rolling, "060F60", "2016-06-15 12:00", ""},
        {"2026-06-15T12:00", {2026, 1, 1, 9}, Rolling, "A60F60", "2026-06-15 12:00", ""},
        {"2031-06-15 12:00", {2031, 1, 1, 9}, Rolling, "F60F60", "2031-06-15 12:00", ""},
        {"2032-06-15 12:00", {2032, 1, 1, 9}, Rolling, "060F60", "2032-06-15 12:00", ""},
        // Across cycles: into the next is capped at the last minute of this
        // one (year 15, December; 59 / 8 * 32 + 31; 23 * 8 + 59 % 8).
        {"2032-01-02 12:00",
         {2031, 12, 30, 10},
         Rolling,
         "FCFFBB",
         "2031-12-31 23:59",
         "written as 2031-12-31 23:59, the last minute of 2016 to 2031"},
        {"2015-06-22 12:00",
         {2026, 12, 13, 10},
         Rolling,
         "",
         "",
         "check-out 2015-06-22 12:00 lies before the card years of today's cycle (2016 to 2031"},
        {"2043-01-01 12:00", {2026, 12, 13, 10}, Rolling, "", "", "more than 16 years ahead"},
        {"1999-12-31 12:00",
         {2026, 12, 13, 10},
         Rolling,
         "",
         "",
         "a card holds no year before 2000"},
        // YYMMDDhhmm goes to the library as it is, whatever the rule.
        {"1612311400", {2026, 12, 13, 10}, Rolling, "", "", "the library refused an argument"},
    };
    // Each case starts from a fresh blank card and from the count of frames sent so far.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.checkOut) + " under " + c.rule + " in " +
                     std::to_string(c.now.Year));
        sim_->PutCard(kBlankCard);
        const size_t framesBefore = sim_->Frames().size();
        const Outcome made = En24At({"guest", "--port", "2", "--hotel", "1343", "--card", "200001",
                                     "--lock", "105001", "--checkout", c.checkOut, "--generation",
                                     "3", "--llock", "--card-years", c.rule},
                                    c.now);
        // The message is checked only when the case gives one. The capped case both writes a card
        // and prints a message.
        if (*c.message != '\0') {
            EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
        }
        // An empty written field means refusal: the refused exit code, no new frame to the
        // encoder, and the blank card unchanged.
        if (*c.written == '\0') {
            EXPECT_EQ(made.exitCode, en24tool::kExitRefused) << made.err;
            EXPECT_EQ(sim_->Frames().size(), framesBefore); // the encoder was not asked
            EXPECT_EQ(sim_->Card(), kBlankCard);
            continue;
        }
        EXPECT_EQ(made.exitCode, en24tool::kExitOk) << made.err;
        // The first nine bytes never change with the date, so only bytes 9 to 11 vary between
        // cases.
        const std::string record = std::string("030D4168053F011503") + c.written;
        EXPECT_NE(made.out.find("record          " + record), std::string::npos) << made.out;
        // Stops the case if the simulator holds no card, because the next line dereferences it.
        ASSERT_TRUE(sim_->Card());
        EXPECT_EQ(en24sim::ToHex(*sim_->Card()), record);

        // Read back under the same rule and the same present moment, because rolling depends on
        // today's year.
        const Outcome read = En24At({"read", "--port", "2", "--card-years", c.rule}, c.now);
        EXPECT_EQ(read.exitCode, en24tool::kExitOk) << read.err;
        EXPECT_NE(read.out.find(std::string("check-out       ") + c.shown), std::string::npos)
            << read.out;
    }
}

// No card write frame since framesBefore and the blank card as it was. (A
// frame of the case before may still arrive after framesBefore was taken:
// the encoder's beep that ends a write is not waited for.)
void ExpectNothingWritten(const en24sim::EncoderSimulator &sim, size_t framesBefore)
{
    // A copy of every frame the simulator has seen, including any from earlier cases.
    const auto frames = sim.Frames();
    // Only frames after framesBefore are checked, and only write commands count. A late frame from
    // the previous case is therefore not mistaken for a write.
    EXPECT_TRUE(std::none_of(frames.begin() + static_cast<long>(framesBefore), frames.end(),
                             [](const auto &frame) {
                                 constexpr uint8_t WriteCommand = 0xEC; // frame byte 2
                                 return frame.size() > 2 && frame[2] == WriteCommand;
                             }))
        << "a card write was sent";
    EXPECT_EQ(sim.Card(), kBlankCard);
}

// A time set card is given a fixed time or the present moment. The chosen time goes through the
// same year rule as check-out dates.
TEST_F(InspectorOnSimulator, TimeSetCardSetsTheClockUnderTheRule)
{
    struct Case {
        std::vector<std::string> args; // beyond port, hotel and card
        en24::CardDate now;
        const char *written; // bytes 9 to 11; "" when refused with no card written
        const char *message; // on the error output
    };
    // 2026-12-13 11:19 under rolling: 10 * 16 + 12, 19 / 8 * 32 + 13, 11 * 8 + 19 % 8.
    const Case cases[] = {
        {{"--time", "2026-12-13 11:19", "--card-years", "rolling"}, {2030, 1, 1}, "AC4D5B", ""},
        {{"--now", "--card-years", "rolling"}, {2026, 12, 13, 11, 19}, "AC4D5B", ""},
        {{"--now"},
         {2026, 12, 13, 11, 19},
         "",
         "the present time 2026-12-13 11:19: under --card-years 2000-2015 a card holds the years "
         "2000 to 2015"},
        {{"--time", "2016-01-01 00:00"}, {2015, 12, 31}, "", "time 2016-01-01 00:00: under"},
        {{"--time", "1612311400", "--card-years", "rolling"},
         {2026, 12, 13},
         "",
         "the library refused an argument"},
    };
    for (const Case &c : cases) {
        // Port, hotel and card are fixed here, and each case appends its own time options.
        std::vector<std::string> args{"time-set", "--port", "2", "--hotel", "1343", "--card", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(Joined(args));
        sim_->PutCard(kBlankCard);
        const size_t framesBefore = sim_->Frames().size();
        const Outcome made = En24At(args, c.now);
        if (*c.written == '\0') {
            EXPECT_EQ(made.exitCode, en24tool::kExitRefused);
            EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
            ExpectNothingWritten(sim_.Encoder(), framesBefore);
            continue;
        }
        EXPECT_EQ(made.exitCode, en24tool::kExitOk) << made.err;
        ASSERT_TRUE(sim_->Card());
        // The first twelve hex digits are bytes 0 to 5, which do not depend on the time. Hex
        // offset 18 is where byte 9 starts, so substr(18) is the packed time.
        EXPECT_EQ(en24sim::ToHex(*sim_->Card()).substr(0, 12), "00000130053F");
        EXPECT_EQ(en24sim::ToHex(*sim_->Card()).substr(18), c.written);
    }
}

// The present moment as the test sees it on the local clock.
en24::CardDate LocalClock()
{
    // localtime_r fills a caller-owned struct, counting years from 1900 and months from 0, hence
    // the two corrections below.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

// Runs without a fixed clock, so the tool reads the real time itself. The test looks at the local
// clock just before and just after the run to bracket it.
TEST_F(InspectorOnSimulator, TimeSetNowWritesThePresentMomentOfTheLocalClock)
{
    sim_->PutCard(kBlankCard);
    const en24::CardDate before = LocalClock();
    const Outcome made = En24({"time-set", "--now", "--card-years", "rolling", "--port", "2",
                               "--hotel", "1343", "--card", "5"});
    const en24::CardDate after = LocalClock();
    ASSERT_EQ(made.exitCode, en24tool::kExitOk) << made.err;
    ASSERT_TRUE(sim_->Card());
    const std::string written = en24sim::ToHex(*sim_->Card()).substr(18);
    // A minute may turn between the two looks at the clock.
    const std::string atBefore =
        PackedTime(en24::CardTimeText(before, en24::CardYears::Rolling).value());
    const std::string atAfter =
        PackedTime(en24::CardTimeText(after, en24::CardYears::Rolling).value());
    // Matching either bracket tolerates a minute that turns during the run. A run that spans two
    // minute changes would fail.
    EXPECT_TRUE(written == atBefore || written == atAfter)
        << written << " not " << atBefore << " or " << atAfter;
}

// For 2026-12-15, 08:00 to 23:50, the period bytes are 40 = 8 * 8 + 0, AC = 10 * 16 + 12, 0F = 15
// and BD = 23 * 8 + 5. Building, floor and group cards all end in these four bytes.
TEST_F(InspectorOnSimulator, StaffCardDatesUnderTheRule)
{
    // Hotel 1343, card 1, 08:00 to 23:50; the period's bytes are start
    // 8 * 8 + 0, card year * 16 + month, day, end 23 * 8 + 50 / 10.
    struct Case {
        std::vector<std::string> args;
        const char *rule;
        const char *written; // the record; "" when refused with no card written
        const char *message;
    };
    // --floor 312 is written as the bytes 00 33, which the decode test shows as building 3, floor
    // 12.
    const Case cases[] = {
        {{"building", "--building", "5", "--date", "2026-12-15"},
         "rolling",
         "000001D0453F800140AC0FBD",
         ""},
        {{"floor", "--floor", "312", "--date", "2026-12-15"},
         "rolling",
         "000001C0053F003340AC0FBD",
         ""},
        {{"group", "--group", "7", "--date", "2026-12-15"},
         "rolling",
         "00000190053F070740AC0FBD",
         ""},
        {{"building", "--building", "5", "--date", "2026-12-15"},
         "2000-2015",
         "",
         "date 2026-12-15: under --card-years 2000-2015 a card holds the years 2000 to 2015 only"},
        {{"group", "--group", "7", "--date", "1999-12-31"},
         "rolling",
         "",
         "date 1999-12-31: a card holds no year"},
        // YYMMDD goes to the library as it is.
        {{"floor", "--floor", "312", "--date", "161231"},
         "rolling",
         "",
         "the library refused an argument"},
    };
    for (const Case &c : cases) {
        // The command and its own options come first, followed by the shared options, so option
        // order is exercised as well.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", "2", "--hotel", "1343", "--card", "1", "--start", "0800",
                                 "--end", "2350", "--card-years", c.rule});
        SCOPED_TRACE(Joined(args));
        sim_->PutCard(kBlankCard);
        const size_t framesBefore = sim_->Frames().size();
        // Today is 2026-12-13, so the 2026 date lies in the current rolling cycle.
        const Outcome made = En24At(args, {2026, 12, 13});
        if (*c.written == '\0') {
            EXPECT_EQ(made.exitCode, en24tool::kExitRefused);
            EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
            ExpectNothingWritten(sim_.Encoder(), framesBefore);
            continue;
        }
        EXPECT_EQ(made.exitCode, en24tool::kExitOk) << made.err;
        ASSERT_TRUE(sim_->Card());
        EXPECT_EQ(en24sim::ToHex(*sim_->Card()), c.written);
        // The period is echoed on standard output after a successful write.
        EXPECT_NE(made.out.find("period          2026-12-15, 08:00 to 23:50"), std::string::npos)
            << made.out;
    }
}

// Each failure the library or the encoder can produce must map to its own exit code and to a
// message that explains it.
TEST_F(InspectorOnSimulator, LibraryResultsBecomeMessagesAndExitCodes)
{
    // Refused by the library: nothing reaches the encoder.
    Outcome run = En24({"guest", "--port", "2", "--hotel", "16383", "--card", "1", "--lock",
                        "105001", "--checkout", "0812311400"});
    EXPECT_EQ(run.exitCode, en24tool::kExitRefused);
    EXPECT_NE(run.err.find("refused an argument"), std::string::npos);
    EXPECT_TRUE(sim_->Frames().empty());
    // Also where no encoder is: the argument is named, not the port.
    run = En24({"guest", "--port", "3", "--hotel", "1", "--card", "1", "--lock", "105001",
                "--checkout", "1612311400"});
    EXPECT_EQ(run.exitCode, en24tool::kExitRefused);
    EXPECT_NE(run.err.find("check-out YYMMDDhhmm (year 00-15"), std::string::npos) << run.err;

    // No card on the encoder.
    run = En24({"erase", "--port", "2"});
    EXPECT_EQ(run.exitCode, en24tool::kExitNoCard);
    EXPECT_NE(run.err.find("no card on the encoder"), std::string::npos);
    run = En24({"read", "--port", "2"});
    EXPECT_EQ(run.exitCode, en24tool::kExitNoCardData);
    EXPECT_NE(run.err.find("read no card data (reply status 00)"), std::string::npos) << run.err;

    // A card that will not take the write.
    sim_->PutCard({0x03, 0x0D, 0x41, 0x68, 0x05, 0x3F, 0x01, 0x15, 0x03, 0x8C, 0xFF, 0x73});
    sim_->SetFault(en24sim::Fault::RefuseWrite);
    run = En24({"master", "--port", "2", "--hotel", "1343", "--card", "1"});
    EXPECT_EQ(run.exitCode, en24tool::kExitMismatch);
    EXPECT_NE(run.out.find("record 000001B8053F000100FF1FFE (not on the card)"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("differs"), std::string::npos);

    // Line settings the port refuses; a reply that comes short.
    run = En24({"read", "--port", "2", "--baud", "0"});
    EXPECT_EQ(run.exitCode, en24tool::kExitSetState);
    EXPECT_NE(run.err.find("result -83"), std::string::npos) << run.err;
    sim_->SetFault(en24sim::Fault::ShortReply);
    run = En24({"read", "--port", "2"});
    EXPECT_EQ(run.exitCode, en24tool::kExitReadFailed);
    EXPECT_NE(run.err.find("result -86"), std::string::npos) << run.err;
    // Clears the fault so the open-failure checks below are not affected by it.
    sim_->SetFault(en24sim::Fault::None);

    // No such port; the port held by another program.
    run = En24({"read", "--port", "3"});
    EXPECT_EQ(run.exitCode, en24tool::kExitOpenFailed);
    // The message names the COM number and the path the fixture gave it, so the user sees where
    // the tool looked.
    EXPECT_NE(run.err.find("result -80, COM3 = " + sim_.Folder() + "/nothing-here"),
              std::string::npos)
        << run.err;
    // The library's own OpenPort holds port 2 for the rest of the test, so the tool's runs below
    // find it taken.
    const int32_t held = OpenPort(2, 9600);
    ASSERT_GT(held, 0);
    run = En24({"read", "--port", "2"});
    // While the port is held, read reports access denied but records reports an open failure. Each
    // command has its own exit code for the same held port.
    EXPECT_EQ(run.exitCode, en24tool::kExitAccessDenied);
    run = En24({"records", "--port", "2"});
    EXPECT_EQ(run.exitCode, en24tool::kExitOpenFailed);
    // Releases the port this test opened.
    EXPECT_EQ(ClosePort(held), EN24_OK);
}

// An encoder on a serial server: named by --port, or by EN24_COMn behind a
// COM number, and the server named when it does not answer.
TEST(InspectorOnNetwork, ServerNamedByPortOrByComVariable)
{
    // A simulated serial server speaking RFC 2217, reachable as COM 4 or by its URL.
    en24sim::NetworkComPort sim(4, en24sim::SerialServer::Protocol::Rfc2217);
    sim->SetReplyDelay(std::chrono::milliseconds(0));
    sim->PutCard({0x03, 0x0D, 0x41, 0x68, 0x05, 0x3F, 0x01, 0x15, 0x03, 0x8C, 0xFF, 0x73});
    // The value of EN24_COM1 is saved so it can be compared after the runs, since the URL form
    // uses COM 1 only for its own command.
    const char *com1 = std::getenv("EN24_COM1");
    const std::string com1Before = com1 == nullptr ? "(unset)" : com1;

    // The same read succeeds through the COM number and through the URL given directly.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"read", "--port", "4"},
          std::vector<std::string>{"read", "--port", sim.Url()}}) {
        SCOPED_TRACE(args[2]);
        const Outcome read = En24(args);
        EXPECT_EQ(read.exitCode, en24tool::kExitOk) << read.err;
        EXPECT_NE(read.out.find("lock number     105001"), std::string::npos) << read.out;
    }
    // After both runs EN24_COM1 must be back to what it was, whether set or unset.
    com1 = std::getenv("EN24_COM1");
    EXPECT_EQ(com1 == nullptr ? "(unset)" : com1,
              com1Before); // --port URL borrowed COM1 for the command only

    // A port on the local host that the test expects no server to be listening on, so the
    // connection is refused.
    const std::string nobody = "tcp://127.0.0.1:" + std::to_string(FreePort());
    const Outcome refused = En24({"read", "--port", nobody});
    EXPECT_EQ(refused.exitCode, en24tool::kExitOpenFailed);
    EXPECT_NE(refused.err.find("no serial server answers there"), std::string::npos) << refused.err;
    // The open failure names COM1 and the URL behind it, showing which number the URL was given
    // for that command.
    EXPECT_NE(refused.err.find("result -80, COM1 = " + nobody), std::string::npos) << refused.err;
}

} // namespace
