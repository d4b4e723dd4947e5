// The command line of NorvikDoorLockd and NorvikDoorLock.
#include <gtest/gtest.h>

#include <optional>

#include "ServiceArgumentsUnit.h"
#include "ServiceStateUnit.h"

namespace {

// Each case gives an argument list and the DataDir, Check, Version and Help it must read as. A
// folder gains a trailing slash when it has none, whether it is absolute ("/var/lib/x" to
// "/var/lib/x/") or relative ("rel" to "rel/"). An empty list leaves DataDir empty and every flag
// false. The "--frob" case shows that an argument which would otherwise be refused does not stop
// --help.
TEST(ServiceArguments, ReadsEachArgument)
{
    struct Case {
        std::vector<std::string> args;
        std::string dataDir;
        bool check, version, help;
    };
    const Case cases[] = {
        {{}, "", false, false, false},
        {{"--data-dir", "/var/lib/x"}, "/var/lib/x/", false, false, false},
        {{"--data-dir=/var/lib/x/"}, "/var/lib/x/", false, false, false},
        {{"--check", "--data-dir", "rel"}, "rel/", true, false, false},
        {{"--version"}, "", false, true, false},
        {{"-h"}, "", false, false, true},
        {{"--help"}, "", false, false, true},
        // --help answers whatever else is there.
        {{"--frob", "--help"}, "", false, false, true},
    };
    for (const Case &c : cases) {
        // Prints the argument list with any failure, so the failing case is named.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TServiceArguments parsed = ParseServiceArguments(c.args);
        EXPECT_EQ(parsed.DataDir, c.dataDir);
        EXPECT_EQ(parsed.Check, c.check);
        EXPECT_EQ(parsed.Version, c.version);
        EXPECT_EQ(parsed.Help, c.help);
    }
}

// A case passes only if the parse throws EArgumentError with exactly the expected message. A parse
// that returns records "taken", and any other exception type escapes the try and fails the test.
TEST(ServiceArguments, RefusesWhatItDoesNotTake)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // An empty value counts as a missing one, whether it comes after "=" or as the next argument.
    // Any repeated option is refused. Mode names are matched exactly, so "Member" and the number 3
    // are refused. --plugin is refused under the default mode, doorlock, as well as under an
    // explicit one.
    const Case cases[] = {
        {{"--port=9000"}, "unknown argument \"--port=9000\""},
        {{"Option.ini"}, "unknown argument \"Option.ini\""},
        {{"--data-dir"}, "--data-dir needs a folder"},
        {{"--data-dir="}, "--data-dir needs a folder"},
        {{"--data-dir", ""}, "--data-dir needs a folder"},
        {{"--data-dir=a", "--data-dir=b"}, "--data-dir is given twice"},
        {{"--data-dir", "a", "--data-dir", "b"}, "--data-dir is given twice"},
        {{"--mode"}, "--mode needs doorlock, police or member"},
        {{"--mode", "Member"}, "--mode Member: the modes are doorlock, police and member"},
        {{"--mode=3"}, "--mode 3: the modes are doorlock, police and member"},
        {{"--mode", "member", "--mode", "police"}, "--mode is given twice"},
        {{"--plugin", "x.so"}, "--plugin is for --mode police and --mode member"},
        {{"--mode", "doorlock", "--plugin=x.so"},
         "--plugin is for --mode police and --mode member"},
        {{"--mode", "member", "--plugin"}, "--plugin needs a file"},
        {{"--mode=member", "--plugin="}, "--plugin needs a file"},
        {{"--mode="}, "--mode needs doorlock, police or member"},
        {{"--mode", "member", "--plugin", "a", "--plugin", "b"}, "--plugin is given twice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        try {
            ParseServiceArguments(c.args);
            ADD_FAILURE() << "taken";
        } catch (const EArgumentError &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The mode is read as a number: no --mode or doorlock gives 1, police gives 2 and member gives 3.
// --plugin may come before --mode, so the plugin rule is checked only after every argument is
// read.
TEST(ServiceArguments, ModeAndPlugin)
{
    struct Case {
        std::vector<std::string> args;
        int mode;
        std::string plugin;
    };
    const Case cases[] = {
        {{}, 1, ""},
        {{"--mode", "doorlock"}, 1, ""},
        {{"--mode=police"}, 2, ""},
        {{"--plugin", "/opt/m.so", "--mode", "member"}, 3, "/opt/m.so"},
        {{"--mode", "police", "--plugin=p.so"}, 2, "p.so"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TServiceArguments parsed = ParseServiceArguments(c.args);
        EXPECT_EQ(parsed.Mode, c.mode);
        EXPECT_EQ(parsed.Plugin, c.plugin);
    }
}

// A zero Since stands for no date. "--card 0" is kept as 0, which is different from no card filter
// (nullopt). Filters may come before --history, and --data-dir may be combined with it; Check
// stays false throughout.
TEST(ServiceArguments, HistoryAndItsFilters)
{
    struct Case {
        std::vector<std::string> args;
        std::string lockNo;
        std::optional<int64_t> cardNo;
        TDateTime since;
        bool failed;
    };
    const Case cases[] = {
        {{"--history"}, "", std::nullopt, 0, false},
        {{"--history", "--room", "102003"}, "102003", std::nullopt, 0, false},
        {{"--history", "--card=1235"}, "", 1235, 0, false},
        {{"--history", "--card", "0"}, "", 0, 0, false},
        {{"--since", "2026-12-01", "--history"},
         "",
         std::nullopt,
         EncodeDateTime(2026, 12, 1),
         false},
        {{"--history", "--since=2024-02-29"}, "", std::nullopt, EncodeDateTime(2024, 2, 29), false},
        {{"--history", "--failed", "--room=102003", "--card", "7", "--data-dir", "d"},
         "102003",
         7,
         0,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TServiceArguments parsed = ParseServiceArguments(c.args);
        EXPECT_TRUE(parsed.History);
        EXPECT_FALSE(parsed.Check);
        EXPECT_EQ(parsed.HistoryFilter.LockNo, c.lockNo);
        EXPECT_EQ(parsed.HistoryFilter.CardNo, c.cardNo);
        EXPECT_EQ(parsed.HistoryFilter.Since, c.since);
        EXPECT_EQ(parsed.HistoryFilter.FailedOnly, c.failed);
    }
    // Without --history the History flag is off.
    EXPECT_FALSE(ParseServiceArguments({}).History);
}

// A date must be YYYY-MM-DD with two-digit month and day, must exist on the calendar (2025-02-29
// is refused while 2024-02-29 above is taken) and must have no time part. A card number must be
// unsigned digits, and the ten-digit case is refused. Each filter without --history is refused,
// and --history cannot be combined with --check.
TEST(ServiceArguments, RefusesHistoryFiltersThatDoNotRead)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"--history", "--since", "2026-12-1"},
         "--since 2026-12-1: the date is YYYY-MM-DD, e.g. 2026-12-01"},
        {{"--history", "--since", "2025-02-29"},
         "--since 2025-02-29: the date is YYYY-MM-DD, e.g. 2026-12-01"},
        {{"--history", "--since", "2026/12/01"},
         "--since 2026/12/01: the date is YYYY-MM-DD, e.g. 2026-12-01"},
        {{"--history", "--since", "2026-12-01 08:00"},
         "--since 2026-12-01 08:00: the date is YYYY-MM-DD, e.g. 2026-12-01"},
        {{"--history", "--since"}, "--since needs a date YYYY-MM-DD"},
        {{"--history", "--card", "-5"}, "--card -5: a card number is decimal digits"},
        {{"--history", "--card", "1e3"}, "--card 1e3: a card number is decimal digits"},
        {{"--history", "--card", "1234567890"},
         "--card 1234567890: a card number is decimal digits"},
        {{"--history", "--room="}, "--room needs a lock number"},
        {{"--room", "102003"}, "--room is for --history"},
        {{"--failed"}, "--failed is for --history"},
        {{"--check", "--since", "2026-12-01"}, "--since is for --history"},
        {{"--history", "--check"}, "--history and --check are two runs of their own"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        try {
            ParseServiceArguments(c.args);
            ADD_FAILURE() << "taken";
        } catch (const EArgumentError &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// A default TServiceArguments falls back to the program's own folder; a named folder is returned
// with a trailing slash added.
TEST(ServiceArguments, TheFolderIsTheProgramsOwnUnlessNamed)
{
    EXPECT_EQ(TServiceArguments{}.DataFolder(), ExecutableDir());
    EXPECT_EQ(ParseServiceArguments({"--data-dir", "/srv/door"}).DataFolder(), "/srv/door/");
}

} // namespace
