// What NorvikDoorLockd says about its set-up: with --check, one line per
// check and exit 0 only when a card can be issued; at start-up, what it uses
// on standard error and every fault on standard error and in the log.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ClientMdb.h"
#include "DateTimeUnit.h"
#include "NorvikVersion.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"
#include "SimulatedComPort.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kStartLine = "门锁接口监听服务器已经启动...";

enum class TDatabase { Fresh, Missing, NotADatabase };

// The program with its library in a folder of its own (readable by anyone);
// its data in data/ of that folder.
class TServiceFolder {
public:
    TServiceFolder(const std::string &optionIni, TDatabase database)
    {
        fs::permissions(Dir_.Path(), fs::perms(0755));
        fs::copy_file(NORVIK_DOORLOCKD, Program());
        for (const auto &entry : fs::directory_iterator(fs::path(EN24_LIBRARY).parent_path()))
            if (entry.path().filename().string().rfind("libEN24_C1.so", 0) == 0)
                fs::copy(entry.path(), Dir_.Path() + entry.path().filename().string(),
                         fs::copy_options::copy_symlinks);
        fs::create_directory(Data());
        if (!optionIni.empty())
            WriteWholeFile(Data() + "Option.ini", optionIni);
        if (database == TDatabase::Fresh)
            CreateClientMdb(Data() + "Client.mdb");
        if (database == TDatabase::NotADatabase)
            WriteWholeFile(Data() + "Client.mdb", std::string(4096, 'x'));
    }
    std::string Program() const { return Dir_.Path() + "NorvikDoorLockd"; }
    std::string Data() const { return Dir_.Path() + "data/"; }

private:
    TTempDir Dir_;
};

std::string Ini(const std::string &doorlockOption, uint16_t port = 0)
{
    return "[DoorlockOption]\r\n" + doorlockOption +
           "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n";
}

TEST(NorvikDoorLockdCheck, NamesEachFaultInOneLine)
{
    en24sim::SimulatedComPort sim(1);
    sim->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    struct Case {
        const char *name;
        std::string optionIni; // "" for none
        TDatabase database;
        bool encoder; // false: EN24_COM1 names a device that is not there
        int exitCode;
        std::vector<std::string>
            lines; // each a whole line of the output; {data} and {sim} filled in
    };
    const Case cases[] = {
        {"sound",
         Ini("HotelID=1343\r\nCardYears=rolling\r\n"),
         TDatabase::Fresh,
         true,
         0,
         {"OK       folder {data}",
          "OK       log {data}" + FormatDateTime("yyyymmdd", Now()) + ".LOG can be written",
          "OK       {data}Option.ini can be written", "OK       HotelID 1343",
          "OK       card years rolling: the calendar year modulo 16", "OK       number options",
          "OK       encoder port COM1 = {sim}", "OK       {data}Client.mdb opens with its tables",
          "OK       encoder on COM1 = {sim} answered, a card lies on it", "a card can be issued"}},
        {"no Option.ini",
         "",
         TDatabase::Fresh,
         true,
         1,
         {"WARNING  {data}Option.ini is not there: every option has its default",
          "FAULT    HotelID is empty: no card can be written until HotelID is set",
          "no card can be issued"}},
        // Today is after 2015, so today's stays need the rolling card years.
        {"card years by default",
         Ini("HotelID=1\r\n"),
         TDatabase::Fresh,
         true,
         0,
         {"WARNING  card years 2000-2015 (CardYears is not rolling): cards for today's stays will "
          "be "
          "refused: see operations.md, \"Card years\"",
          "a card can be issued"}},
        {"card years misspelt",
         Ini("HotelID=1\r\nCardYears=Rolling\r\n"),
         TDatabase::Fresh,
         true,
         0,
         {"WARNING  CardYears=Rolling in [DoorlockOption] is neither 2000-2015 nor rolling: "
          "2000-2015 is "
          "used: see operations.md, \"Card years\""}},
        {"log files daily",
         Ini("HotelID=1\r\n") + "LogFiles=daily\r\nLogKeepDays=90\r\n",
         TDatabase::Fresh,
         true,
         0,
         {"OK       log files daily, kept 90 days"}},
        {"log files misspelt",
         Ini("HotelID=1\r\n") + "LogFiles=weekly\r\nLogKeepDays=x\r\n",
         TDatabase::Fresh,
         true,
         0,
         {"WARNING  LogFiles=weekly in [SysOption] is neither daily nor start-day: every line goes "
          "to the "
          "start day's file",
          "WARNING  LogKeepDays=x in [SysOption] is not a number: 0 is used"}},
        // A key or section the service does not read is named with the one
        // meant; the card can be issued, but what the key was to set is not.
        {"misspelt key",
         Ini("HoteIID=1343\r\nHotelID=1\r\n"),
         TDatabase::Fresh,
         true,
         1,
         {"FAULT    HoteIID: no such key in [DoorlockOption]; did you mean HotelID?",
          "no card can be issued"}},
        {"misspelt keys of the listener",
         Ini("HotelID=1\r\n") + "DoorLockPortNumber=18886\r\nAllowedClient=127.0.0.1\r\n",
         TDatabase::Fresh,
         true,
         1,
         {"FAULT    DoorLockPortNumber: no such key in [SysOption]; did you mean DoorlockPortNo?",
          "FAULT    AllowedClient: no such key in [SysOption]; did you mean AllowedClients?"}},
        {"key in another section",
         Ini("HotelID=1\r\nAllowedClients=127.0.0.1\r\n"),
         TDatabase::Fresh,
         true,
         1,
         {"FAULT    AllowedClients: no such key in [DoorlockOption]; it belongs in [SysOption]"}},
        {"misspelt section",
         Ini("HotelID=1\r\n") + "[Encoder]\r\nFront=COM1\r\n",
         TDatabase::Fresh,
         true,
         1,
         {"FAULT    [Encoder]: no such section; did you mean [Encoders]?"}},
        {"a key of no likeness",
         Ini("HotelID=1\r\nColour=blue\r\n"),
         TDatabase::Fresh,
         true,
         1,
         {"FAULT    Colour: no such key in [DoorlockOption]"}},
        {"HotelID not a number",
         Ini("HotelID=12a\r\n"),
         TDatabase::Fresh,
         true,
         1,
         {"FAULT    HotelID \"12a\" is not a number: no card can be written until it is"}},
        {"HotelID out of range",
         Ini("HotelID=16383\r\n"),
         TDatabase::Fresh,
         true,
         1,
         {"FAULT    HotelID 16383 is not 0 to 16382: the encoder refuses it"}},
        {"numbers that are not",
         Ini("HotelID=1\r\nCurrentCardNo=12x\r\nLLock=yes\r\n"),
         TDatabase::Fresh,
         true,
         0,
         {"WARNING  CurrentCardNo=12x in [DoorlockOption] is not a number: 1 is used",
          "WARNING  LLock=yes in [DoorlockOption] is not a number: 0 is used",
          "a card can be issued"}},
        {"empty port number",
         "[SysOption]\r\nDoorlockPortNo=\r\n[DoorlockOption]\r\nHotelID=1\r\n",
         TDatabase::Fresh,
         true,
         0,
         {"WARNING  DoorlockPortNo= in [SysOption] is not a number: 8886 is used"}},
        {"port name",
         Ini("HotelID=1\r\nPortName=com1\r\n"),
         TDatabase::Fresh,
         true,
         0,
         {"WARNING  PortName \"com1\" is not COM1 to COM8: the encoder is looked for on COM1 = "
          "{sim}"}},
        {"no Client.mdb",
         Ini("HotelID=1\r\n"),
         TDatabase::Missing,
         true,
         1,
         {"FAULT    {data}Client.mdb cannot be opened (unable to open database file): issued cards "
          "are not "
          "recorded"}},
        {"Client.mdb not a database",
         Ini("HotelID=1\r\n"),
         TDatabase::NotADatabase,
         true,
         1,
         {"FAULT    {data}Client.mdb cannot be opened (file is not a database): issued cards are "
          "not recorded"}},
        {"key link",
         Ini("HotelID=1\r\n") + "KeyLinkPortNo=8887\r\n[Rooms]\r\n206=0,02,006\r\n",
         TDatabase::Fresh,
         true,
         0,
         {"OK       key link port 8887, rooms 1 listed in [Rooms], no other room"}},
        {"key link room that does not read",
         Ini("HotelID=1\r\n") +
             "KeyLinkPortNo=8887\r\nKeyLinkRoomDigits=0,2,2\r\n[Rooms]\r\n206=0,2\r\n",
         TDatabase::Fresh,
         true,
         1,
         {"FAULT    Option.ini: [Rooms] 206=0,2: not building,floor,room (1, 2 and 3 digits at "
          "most): the "
          "service does not start until it is mended"}},
        {"key link on the XML port",
         Ini("HotelID=1\r\n", 8886) + "KeyLinkPortNo=8886\r\n",
         TDatabase::Fresh,
         true,
         1,
         {"FAULT    KeyLinkPortNo 8886 is DoorlockPortNo too: the service does not start until "
          "they differ"}},
        {"no encoder",
         Ini("HotelID=1\r\n"),
         TDatabase::Fresh,
         false,
         1,
         {"FAULT    encoder on COM1 = {data}no-encoder: the port could not be opened (no such "
          "port) (result -80)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TServiceFolder folder(c.optionIni, c.database);
        std::optional<en24sim::ComPathVariable> absent;
        if (!c.encoder)
            absent.emplace(1, folder.Data() + "no-encoder");
        const TProgramRun run =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data(), "--check"}, "");
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Out << run.Err;
        for (std::string line : c.lines) {
            for (const auto &[key, value] :
                 {std::pair<std::string, std::string>{"{data}", folder.Data()},
                  {"{sim}", sim.LinkPath()}})
                for (size_t at; (at = line.find(key)) != std::string::npos;)
                    line.replace(at, key.size(), value);
            EXPECT_NE(("\n" + run.Out).find("\n" + line + "\n"), std::string::npos)
                << "missing: " << line << "\n"
                << run.Out;
        }
    }
}

TEST(NorvikDoorLockdCheck, AnOptionIniThatCannotBeReadIsNamedAsSuch)
{
    TServiceFolder folder("", TDatabase::Fresh);
    fs::create_directory(folder.Data() + "Option.ini");
    const TProgramRun run =
        RunDaemon(folder.Program(), {"--data-dir", folder.Data(), "--check"}, "");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(
        run.Out.find("FAULT    " + folder.Data() +
                     "Option.ini cannot be read (a folder): every option would have its default\n"),
        std::string::npos)
        << run.Out;
}

TEST(NorvikDoorLockdCheck, AFolderThatCannotBeWrittenAndOneThatIsNotThere)
{
    TServiceFolder folder(Ini("HotelID=1\r\n"), TDatabase::Fresh);
    if (geteuid() != 0)
        fs::permissions(folder.Data(), fs::perms(0555));
    const TProgramRun run =
        RunDaemon(folder.Program(), {"--data-dir", folder.Data(), "--check"}, "", true);
    fs::permissions(folder.Data(), fs::perms(0755));
    EXPECT_EQ(run.ExitCode, 1);
    for (const std::string &line :
         {"WARNING  log " + folder.Data() + FormatDateTime("yyyymmdd", Now()) +
              ".LOG cannot be written (Permission denied): nothing is logged",
          "FAULT    " + folder.Data() +
              "Option.ini cannot be written (Permission denied): the card counter cannot be saved, "
              "so no "
              "card can be written"})
        EXPECT_NE(run.Out.find(line + "\n"), std::string::npos) << "missing: " << line << "\n"
                                                                << run.Out;

    const TProgramRun missing =
        RunDaemon(folder.Program(), {"--data-dir", folder.Data() + "gone", "--check"}, "");
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Out.find("FAULT    folder " + folder.Data() +
                               "gone/ is not there: no log, options or Client.mdb\n"),
              std::string::npos)
        << missing.Out;
}

TEST(NorvikDoorLockdCheck, StartUpSaysWhatItUsesAndLogsOnlyFaults)
{
    en24sim::SimulatedComPort sim(1);
    {
        // Sound: the line of what is in use on standard error, nothing in the log;
        // with no AllowedClients, the warning that anyone may connect.
        TServiceFolder folder(Ini("HotelID=1\r\nCardYears=rolling\r\n", FreePort()),
                              TDatabase::Fresh);
        const TProgramRun run =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data()}, kStartLine);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        const std::string port = IniValue(folder.Data(), "DoorlockPortNo");
        EXPECT_EQ(run.Err,
                  "NorvikDoorLockd " NORVIK_VERSION ": folder " + folder.Data() + ", TCP port " +
                      port + ", encoder COM1 = " + sim.LinkPath() + "\n" + "WARNING  TCP port " +
                      port +
                      " is open on every network interface and AllowedClients is empty: any "
                      "machine that reaches it can write, read and erase cards\n");
        EXPECT_TRUE(LogMessages(folder.Data()).empty());
    }
    {
        // No HotelID and no Client.mdb: both said on standard error and in the log.
        TServiceFolder folder("[SysOption]\r\nDoorlockPortNo=" + std::to_string(FreePort()) +
                                  "\r\n",
                              TDatabase::Missing);
        const TProgramRun run =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data()}, kStartLine);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        const std::string hotelId =
            "FAULT    HotelID is empty: no card can be written until HotelID is set";
        const std::string database =
            "FAULT    " + folder.Data() +
            "Client.mdb cannot be opened (unable to open database file): issued cards "
            "are not recorded";
        // Without CardYears, after 2015: today's stays would be refused.
        const std::string cardYears =
            "WARNING  card years 2000-2015 (CardYears is not rolling): cards for "
            "today's stays will be refused: see operations.md, \"Card years\"";
        EXPECT_NE(run.Err.find("\n" + hotelId + "\n"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("\n" + database + "\n"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("\n" + cardYears + "\n"), std::string::npos) << run.Err;
        const auto log = LogMessages(folder.Data());
        EXPECT_TRUE(Contains(log, hotelId));
        EXPECT_TRUE(Contains(log, database));
        EXPECT_TRUE(Contains(log, cardYears));
    }
}

TEST(NorvikDoorLockdCheck, NamesEveryEncoderAndItsDevice)
{
    en24sim::SimulatedComPort sim(1);
    sim->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    TTempDir usbDir;
    en24sim::EncoderSimulator usb(usbDir.Path() + "ttyUSB0"); // no card on it
    const std::string encoders = "[Encoders]\r\nFront=COM1\r\nUsb=" + usb.LinkPath() + "\r\n";
    TServiceFolder folder(Ini("HotelID=1\r\n", FreePort()) + encoders, TDatabase::Fresh);
    const std::string front = "Front on COM1 = " + sim.LinkPath();
    const std::string second = "Usb on COM2 = " + usb.LinkPath();

    const TProgramRun check =
        RunDaemon(folder.Program(), {"--data-dir", folder.Data(), "--check"}, "");
    EXPECT_EQ(check.ExitCode, 0) << check.Out;
    for (const std::string &line : {"OK       encoder " + front, "OK       encoder " + second,
                                    "OK       encoder " + front + " answered, a card lies on it",
                                    "OK       encoder " + second + " answered, no card on it"})
        EXPECT_NE(("\n" + check.Out).find("\n" + line + "\n"), std::string::npos)
            << "missing: " << line << "\n"
            << check.Out;

    const TProgramRun run = RunDaemon(folder.Program(), {"--data-dir", folder.Data()}, kStartLine);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err.substr(0, run.Err.find('\n')), "NorvikDoorLockd " NORVIK_VERSION ": folder " +
                                                         folder.Data() + ", TCP port " +
                                                         IniValue(folder.Data(), "DoorlockPortNo") +
                                                         ", encoders " + front + ", " + second);

    // An encoder that cannot be used: said by --check, and the service does not start.
    TServiceFolder wrong(Ini("HotelID=1\r\n", FreePort()) + "[Encoders]\r\nFront=COM9\r\n",
                         TDatabase::Fresh);
    const std::string why = "Option.ini: [Encoders] Front=COM9: the port must be COM1 to COM8, a "
                            "device path such as /dev/ttyUSB0, or tcp://host:port or "
                            "rfc2217://host:port";
    const TProgramRun wrongCheck =
        RunDaemon(wrong.Program(), {"--data-dir", wrong.Data(), "--check"}, "");
    EXPECT_EQ(wrongCheck.ExitCode, 1);
    EXPECT_NE(wrongCheck.Out.find("FAULT    " + why + ": the service does not start\n"),
              std::string::npos)
        << wrongCheck.Out;
    const TProgramRun wrongRun =
        RunDaemon(wrong.Program(), {"--data-dir", wrong.Data()}, kStartLine);
    EXPECT_EQ(wrongRun.ExitCode, 1);
    EXPECT_EQ(wrongRun.Err, why + "\n");
}

TEST(NorvikDoorLockdCheck, TheOpenPortWarningOnlyForEveryInterfaceWithNoAllowList)
{
    en24sim::SimulatedComPort sim(1);
    struct {
        const char *listenerLines; // in [SysOption]
        bool warned;
    } cases[] = {
        {"", true},
        {"ListenAddress=*\r\n", true},
        {"ListenAddress=0.0.0.0\r\n", true},
        {"ListenAddress=::\r\n", true},
        {"ListenAddress=127.0.0.1\r\n", false},
        {"AllowedClients=192.168.1.20, 10.0.0.0/8\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listenerLines);
        const uint16_t port = FreePort();
        TServiceFolder folder(Ini("HotelID=1\r\n", port) + c.listenerLines, TDatabase::Fresh);
        const TProgramRun run =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data()}, kStartLine);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Err.find("WARNING  TCP port " + std::to_string(port) +
                               " is open on every network interface") != std::string::npos,
                  c.warned)
            << run.Err;
        EXPECT_NE(run.Out.find(kStartLine), std::string::npos);
    }
}

// The command line every program takes: --help, --version, a value after
// '=', and 64 for a command line it does not take, before anything is made.
TEST(NorvikDoorLockdCheck, VersionHelpAndCommandLinesItRefuses)
{
    TServiceFolder folder("", TDatabase::Missing);
    const std::string gone = folder.Data() + "gone";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out; // a text standard output holds ("" for nothing)
        std::string err; // a text standard error holds ("" for nothing)
    };
    const Case cases[] = {
        {{"--version"}, 0, "NorvikDoorLockd " NORVIK_VERSION "\n", ""},
        {{"--help"}, 0, "--data-dir DIR", ""},
        {{"-h"}, 0, "--data-dir DIR", ""},
        {{"--data-dir=" + gone, "--check"}, 1, "FAULT    folder " + gone + "/ is not there", ""},
        {{"--frob"},
         64,
         "",
         "NorvikDoorLockd: unknown argument \"--frob\" (NorvikDoorLockd --help shows the usage)\n"},
        {{"--mode=hotel"}, 64, "", "--mode hotel: the modes are doorlock, police and member"},
        {{"--data-dir"}, 64, "", "--data-dir needs a folder"},
        {{"--data-dir", "a", "--data-dir=b"}, 64, "", "--data-dir is given twice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TProgramRun run = RunDaemon(folder.Program(), c.args, "");
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Out << run.Err;
        if (c.out.empty())
            EXPECT_EQ(run.Out, "");
        else
            EXPECT_NE(run.Out.find(c.out), std::string::npos) << run.Out;
        if (c.err.empty())
            EXPECT_EQ(run.Err, "");
        else
            EXPECT_NE(run.Err.find(c.err), std::string::npos) << run.Err;
    }
    EXPECT_EQ(RunDaemon(folder.Program(), {"--version"}, "").Out,
              "NorvikDoorLockd " NORVIK_VERSION "\n");
    EXPECT_TRUE(fs::is_empty(folder.Data())); // nothing made, nothing logged
}

} // namespace
