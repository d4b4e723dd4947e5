// The command line of NorvikDoorLockd and NorvikDoorLock.
#include <gtest/gtest.h>

#include "ServiceArgumentsUnit.h"
#include "ServiceStateUnit.h"

namespace {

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
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TServiceArguments parsed = ParseServiceArguments(c.args);
        EXPECT_EQ(parsed.DataDir, c.dataDir);
        EXPECT_EQ(parsed.Check, c.check);
        EXPECT_EQ(parsed.Version, c.version);
        EXPECT_EQ(parsed.Help, c.help);
    }
}

TEST(ServiceArguments, RefusesWhatItDoesNotTake)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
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

TEST(ServiceArguments, TheFolderIsTheProgramsOwnUnlessNamed)
{
    EXPECT_EQ(TServiceArguments{}.DataFolder(), ExecutableDir());
    EXPECT_EQ(ParseServiceArguments({"--data-dir", "/srv/door"}).DataFolder(), "/srv/door/");
}

} // namespace
