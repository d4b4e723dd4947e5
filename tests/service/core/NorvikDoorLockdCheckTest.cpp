// What NorvikDoorLockd says about its set-up: with --check, one line per
// check and exit 0 only when a card can be issued; at start-up, what it uses
// on standard error and every fault on standard error and in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include <arpa/inet.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

// The line the daemon prints on standard output once its card listener is up. Runs without --check
// pass it to RunDaemon, and APortHeldByAnotherProgram expects it first on standard output. Tests
// that expect a refusal also expect standard output to stay empty, so this line never appears
// there.
constexpr const char *kStartLine = "门锁接口监听服务器已经启动...";

// What TServiceFolder puts at data/Client.mdb. Fresh is a database made by CreateClientMdb,
// Missing leaves no file, and NotADatabase writes 4096 'x' bytes. With NotADatabase the daemon's
// open fails with "file is not a database" rather than "unable to open database file".
enum class TDatabase { Fresh, Missing, NotADatabase };

// The program with its library in a folder of its own (readable by anyone);
// its data in data/ of that folder.
class TServiceFolder {
public:
    // Builds a folder that runs the daemon from its own copy: the program, every file whose name
    // begins with libEN24_C1.so, and an empty data/. An empty optionIni writes no Option.ini at
    // all, which the "no Option.ini" case needs. With Missing, nothing is written at Client.mdb.
    TServiceFolder(const std::string &optionIni, TDatabase database)
    {
        // The folder is opened to everyone so that the service can enter it and load the program
        // and library when it runs as nobody in AnEncoderDeviceOfAnotherUser.
        fs::permissions(Dir_.Path(), fs::perms(0755));
        // NORVIK_DOORLOCKD and EN24_LIBRARY are paths the build provides. Copying the program, not
        // linking to it, keeps each case's run in a folder of its own.
        fs::copy_file(NORVIK_DOORLOCKD, Program());
        // rfind(name, 0) == 0 is a prefix test, so the plain library name and any versioned names
        // match. copy_symlinks copies links as links rather than as the files they point to.
        for (const auto &entry : fs::directory_iterator(fs::path(EN24_LIBRARY).parent_path()))
            if (entry.path().filename().string().rfind("libEN24_C1.so", 0) == 0)
                fs::copy(entry.path(), Dir_.Path() + entry.path().filename().string(),
                         fs::copy_options::copy_symlinks);
        // Program() and Data() append directly to Dir_.Path(), so that path ends in a separator.
        fs::create_directory(Data());
        // The text is written as given, with its \r\n line ends, so the daemon reads exactly what
        // each case spells out.
        if (!optionIni.empty())
            WriteWholeFile(Data() + "Option.ini", optionIni);
        if (database == TDatabase::Fresh)
            CreateClientMdb(Data() + "Client.mdb");
        if (database == TDatabase::NotADatabase)
            WriteWholeFile(Data() + "Client.mdb", std::string(4096, 'x'));
    }
    // The daemon's file name in the copied folder; every run in this file starts this copy.
    std::string Program() const { return Dir_.Path() + "NorvikDoorLockd"; }
    // Ends with '/', so expected lines can write "{data}Option.ini" and "{data}Client.mdb" with no
    // separator of their own.
    std::string Data() const { return Dir_.Path() + "data/"; }

private:
    // Every path this folder gives out is built on this directory.
    TTempDir Dir_;
};

// Builds an Option.ini with [DoorlockOption] then [SysOption]. doorlockOption must end in \r\n
// itself, because the [SysOption] header is appended directly. Ini("HotelID=1\r\n") gives
// "[DoorlockOption]\r\nHotelID=1\r\n[SysOption]\r\nDoorlockPortNo=0\r\n". Text a caller appends
// after Ini lands in [SysOption], which is why the LogFiles and AllowedClient cases are reported
// in that section.
std::string Ini(const std::string &doorlockOption, uint16_t port = 0)
{
    return "[DoorlockOption]\r\n" + doorlockOption +
           "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n";
}

// Each case builds a folder, runs --check and tests the exit code. It then checks that each listed
// line appears as a whole line of standard output. Lines a case does not list are not checked, so
// each case names only what it is about.
TEST(NorvikDoorLockdCheck, NamesEachFaultInOneLine)
{
    // One simulated encoder on COM1 serves every case; its LinkPath fills {sim}.
    en24sim::SimulatedComPort sim(1);
    // A card lies on the simulated encoder, so the sound case can expect "answered, a card lies on
    // it".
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
    // The exit code is 0 whenever a card can still be issued, WARNING lines included; any FAULT
    // line gives 1. "misspelt key" shows that an unknown key is a FAULT even though HotelID itself
    // is set.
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
          "OK       listens on every address, for every client",
          "OK       DoorlockPortNo 0: a TCP port the system chooses",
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
        // The service issues cards without Client.mdb: a warning that says
        // what is lost with the options that use it.
        {"no Client.mdb",
         Ini("HotelID=1\r\n"),
         TDatabase::Missing,
         true,
         0,
         {"WARNING  {data}Client.mdb cannot be opened (unable to open database file): cards are "
          "issued (it is used only with SaveDoorlockRecord or UseNativeDoorlockDb); "
          "make-client-mdb {data}Client.mdb makes a fresh one",
          "a card can be issued"}},
        {"no Client.mdb, records and rooms kept",
         Ini("HotelID=1\r\nSaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n"),
         TDatabase::Missing,
         true,
         0,
         {"WARNING  {data}Client.mdb cannot be opened (unable to open database file): cards are "
          "issued, but not recorded (SaveDoorlockRecord) and a copy card starts DelayMinutes "
          "before now, not at its room's last check-in (UseNativeDoorlockDb); make-client-mdb "
          "{data}Client.mdb makes a fresh one",
          "a card can be issued"}},
        {"no Client.mdb, card history kept",
         Ini("HotelID=1\r\nCardHistory=1\r\n"),
         TDatabase::Missing,
         true,
         0,
         {"WARNING  {data}Client.mdb cannot be opened (unable to open database file): cards are "
          "issued, but no card operation is kept in the card history (CardHistory); "
          "make-client-mdb {data}Client.mdb makes a fresh one",
          "a card can be issued"}},
        {"Client.mdb not a database",
         Ini("HotelID=1\r\nSaveDoorlockRecord=1\r\n"),
         TDatabase::NotADatabase,
         true,
         0,
         {"WARNING  {data}Client.mdb cannot be opened (file is not a database): cards are issued, "
          "but not recorded (SaveDoorlockRecord); make-client-mdb {data}Client.mdb makes a fresh "
          "one"}},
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
    // Each case gets a fresh folder and its own run, so nothing written by one case is seen by the
    // next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TServiceFolder folder(c.optionIni, c.database);
        // Only when the case has no encoder is this emplaced, pointing COM1 at data/no-encoder,
        // where nothing exists. That gives the "no such port (result -80)" line. It lives only to
        // the end of the iteration.
        std::optional<en24sim::ComPathVariable> absent;
        if (!c.encoder)
            absent.emplace(1, folder.Data() + "no-encoder");
        // --data-dir points the daemon at this case's data/, so it reads this case's Option.ini
        // and Client.mdb.
        const TProgramRun run =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data(), "--check"}, "");
        // On failure both streams are printed, since a wrong exit code is easiest to read from the
        // lines that caused it.
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Out << run.Err;
        // Each line is taken by value so its placeholders are replaced in a copy. The inner loop
        // replaces every occurrence; a value that held its own key would make that loop run
        // forever.
        for (std::string line : c.lines) {
            for (const auto &[key, value] :
                 {std::pair<std::string, std::string>{"{data}", folder.Data()},
                  {"{sim}", sim.LinkPath()}})
                for (size_t at; (at = line.find(key)) != std::string::npos;)
                    line.replace(at, key.size(), value);
            // Putting "\n" before Out lets the first line match. Requiring "\n" after the line
            // means only a whole line matches, so standard output's last line must end with a
            // newline.
            EXPECT_NE(("\n" + run.Out).find("\n" + line + "\n"), std::string::npos)
                << "missing: " << line << "\n"
                << run.Out;
        }
    }
}

// Replaces each {key} of text.
std::string Filled(std::string text, const std::vector<std::pair<std::string, std::string>> &values)
{
    // Keys are replaced in the order given, each at every place it occurs. Filled("port {port}",
    // {{"{port}", "8886"}}) gives "port 8886".
    for (const auto &[key, value] : values)
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

// Whether text holds line as a whole line.
bool HasLine(const std::string &text, const std::string &line)
{
    // The added "\n" makes the first line count, and the trailing "\n" rejects partial lines. For
    // text "a\nb\n", "b" is found but "a\nb" alone is not a line. A last line without a newline is
    // not found.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Printed on standard output after kStartLine when KeyLinkPortNo is set. APortHeldByAnotherProgram
// waits for it so that both listeners are up.
constexpr const char *kKeyLinkStartLine = "钥匙链路监听服务器已经启动...";

// Start-up refuses what --check names as a fault, in the same words: --check
// exits 1, and the service exits 1 without a start line, with the reason on
// standard error and in the day's log.
TEST(NorvikDoorLockdCheck, StartUpRefusesWhatCheckNamesAsAFault)
{
    // An encoder on COM1, so no encoder fault joins the one each case is about.
    en24sim::SimulatedComPort sim(1);
    // The shared end of every AllowedClients refusal, appended to those five cases.
    const std::string allowedFix =
        ": list addresses and ranges such as 192.168.1.20, 192.168.1.0/24 or 2001:db8::/32, "
        "separated by commas (no host names, no *)";
    struct Case {
        const char *name;
        std::string options; // after "[SysOption]"; {port} a free port
        std::string refusal; // the reason, in both; {port} filled in
    };
    // The two port-range cases carry no {port}, because their value is itself the fault. The
    // "workstation address" refusal is only the start of the message, which the prefix checks
    // below accept.
    const Case cases[] = {
        {"address out of range", "DoorlockPortNo={port}\r\nAllowedClients=192.168.1.300\r\n",
         "Option.ini: AllowedClients: '192.168.1.300' is not an address or an address range" +
             allowedFix},
        {"range of more bits than an address",
         "DoorlockPortNo={port}\r\nAllowedClients=192.168.1.0/33\r\n",
         "Option.ini: AllowedClients: '192.168.1.0/33' is not an address or an address range" +
             allowedFix},
        {"list by semicolons with one wrong",
         "DoorlockPortNo={port}\r\nAllowedClients=192.168.1.20;192.168.1.300\r\n",
         "Option.ini: AllowedClients: '192.168.1.300' is not an address or an address range" +
             allowedFix},
        {"host name", "DoorlockPortNo={port}\r\nAllowedClients=frontdesk.hotel.local\r\n",
         "Option.ini: AllowedClients: 'frontdesk.hotel.local' is not an address or an address "
         "range" +
             allowedFix},
        {"wildcard", "DoorlockPortNo={port}\r\nAllowedClients=192.168.1.*\r\n",
         "Option.ini: AllowedClients: '192.168.1.*' is not an address or an address range" +
             allowedFix},
        // 192.0.2.0/24 is for documentation: no machine has it.
        {"listen address not of this machine",
         "DoorlockPortNo={port}\r\nListenAddress=192.0.2.9\r\n",
         "Could not listen on port {port}: Cannot assign requested address: ListenAddress "
         "192.0.2.9 in [SysOption] is not an address of this machine: set it to one of its "
         "addresses, or leave it empty for every address"},
        {"listen address not an address", "DoorlockPortNo={port}\r\nListenAddress=frontdesk\r\n",
         "Option.ini: ListenAddress 'frontdesk' is not an IPv4 or IPv6 address: set it to an "
         "address of this machine, or leave it empty for every address"},
        {"port above 65535", "DoorlockPortNo=70000\r\n",
         "Option.ini: DoorlockPortNo=70000 in [SysOption] is not a TCP port: set it to 1 to 65535 "
         "(0: a port the system chooses)"},
        {"port below 0", "DoorlockPortNo=-1\r\n",
         "Option.ini: DoorlockPortNo=-1 in [SysOption] is not a TCP port: set it to 1 to 65535 "
         "(0: a port the system chooses)"},
        {"MaxConnections", "DoorlockPortNo={port}\r\nMaxConnections=-1\r\n",
         "Option.ini: MaxConnections=-1 in [SysOption]: it must be at least 0"},
        {"MaxClientConnections", "DoorlockPortNo={port}\r\nMaxClientConnections=0\r\n",
         "Option.ini: MaxClientConnections=0 in [SysOption]: it must be at least 1"},
        {"MaxClientRequestsPerMinute", "DoorlockPortNo={port}\r\nMaxClientRequestsPerMinute=0\r\n",
         "Option.ini: MaxClientRequestsPerMinute=0 in [SysOption]: it must be at least 1"},
        {"RequestIdleSeconds", "DoorlockPortNo={port}\r\nRequestIdleSeconds=-5\r\n",
         "Option.ini: RequestIdleSeconds=-5 in [SysOption]: it must be at least 0"},
        {"RequestWorkers", "DoorlockPortNo={port}\r\nRequestWorkers=0\r\n",
         "Option.ini: RequestWorkers=0 in [SysOption]: it must be at least 1"},
        {"RequestQueueLength", "DoorlockPortNo={port}\r\nRequestQueueLength=0\r\n",
         "Option.ini: RequestQueueLength=0 in [SysOption]: it must be at least 1"},
        {"key link port above 65535", "DoorlockPortNo={port}\r\nKeyLinkPortNo=70000\r\n",
         "Option.ini: KeyLinkPortNo '70000' is not a TCP port number"},
        {"key link check-out time",
         "DoorlockPortNo={port}\r\nKeyLinkPortNo=0\r\nKeyLinkCheckOutTime=25:00\r\n",
         "Option.ini: KeyLinkCheckOutTime '25:00' is not a time of day (HH:MM)"},
        {"encoder port", "DoorlockPortNo={port}\r\n[Encoders]\r\nFront=COM9\r\n",
         "Option.ini: [Encoders] Front=COM9: the port must be COM1 to COM8, a device path such as "
         "/dev/ttyUSB0, or tcp://host:port or rfc2217://host:port"},
        {"workstation address",
         "DoorlockPortNo={port}\r\n[Encoders]\r\nFront=COM1\r\n[Workstations]\r\n"
         "192.168.1.300=Front\r\n",
         "Option.ini: [Workstations]"},
    };
    // Each case uses its own folder and its own port number.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One port number per case, filled into both the options and the expected refusal, so the
        // text of the refusal can be compared exactly.
        const std::vector<std::pair<std::string, std::string>> port = {
            {"{port}", std::to_string(FreePort())}};
        // [SysOption] comes last in this text, so a case can add sections such as [Encoders] after
        // its own keys.
        TServiceFolder folder("[DoorlockOption]\r\nHotelID=1\r\nCardYears=rolling\r\n"
                              "[SysOption]\r\n" +
                                  Filled(c.options, port),
                              TDatabase::Fresh);
        const std::string refusal = Filled(c.refusal, port);

        const TProgramRun check =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data(), "--check"}, "");
        // Exit 1 means --check judged that no card can be issued.
        EXPECT_EQ(check.ExitCode, 1) << check.Out;
        // Only the line's start is matched. --check may add more after the reason, as "the service
        // does not start" does in NamesEveryEncoderAndItsDevice.
        EXPECT_NE(("\n" + check.Out).find("\nFAULT    " + refusal), std::string::npos) << check.Out;
        EXPECT_TRUE(HasLine(check.Out, "no card can be issued")) << check.Out;

        // The same folder is started for real, waiting for kStartLine. An empty standard output
        // then shows the start line was never printed.
        const TProgramRun run =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data()}, kStartLine);
        EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
        EXPECT_EQ(run.Out, "");
        // On standard error the reason appears without the "FAULT    " prefix that --check and the
        // log give it.
        EXPECT_NE(run.Err.find(refusal), std::string::npos) << run.Err;
        // A log line counts if it begins with the prefixed reason, so the log may add text after
        // it.
        const std::vector<std::string> log = LogMessages(folder.Data());
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&refusal](const std::string &line) {
            return line.rfind("FAULT    " + refusal, 0) == 0;
        })) << testing::PrintToString(log);
    }
}

// A port another program holds: --check names it and the key that sets it,
// and the service says so on standard error and in the log, with no start
// line; with both ports free, both start lines in their order.
TEST(NorvikDoorLockdCheck, APortHeldByAnotherProgram)
{
    en24sim::SimulatedComPort sim(1);
    struct Case {
        const char *held; // the key whose port another socket holds; "" for none
    };
    // An empty held name means both ports are free.
    for (const Case c : {Case{""}, Case{"DoorlockPortNo"}, Case{"KeyLinkPortNo"}}) {
        SCOPED_TRACE(c.held);
        const uint16_t doorlockPort = FreePort();
        // The two ports are drawn until they differ. The same number for both is a fault of its
        // own ("key link on the XML port" above), which would hide what this test checks.
        uint16_t keyLinkPort = FreePort();
        while (keyLinkPort == doorlockPort)
            keyLinkPort = FreePort();
        const std::string held = c.held;
        // With held empty this picks keyLinkPort, but then neither heldPort nor refusal is
        // checked.
        const uint16_t heldPort = held == "DoorlockPortNo" ? doorlockPort : keyLinkPort;
        // The socket is made in every case and closed after both runs, including the case where it
        // binds nothing.
        const int holder = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(holder, 0);
        if (!held.empty()) {
            // Value-initialised, so sin_addr is INADDR_ANY and the port is held on every IPv4
            // address.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(heldPort);
            ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            // listen makes the port a listening one, so the daemon's own bind fails with "Address
            // already in use".
            ASSERT_EQ(listen(holder, 1), 0);
        }
        TServiceFolder folder(Ini("HotelID=1\r\nCardYears=rolling\r\n", doorlockPort) +
                                  "KeyLinkPortNo=" + std::to_string(keyLinkPort) + "\r\n",
                              TDatabase::Fresh);
        const std::string refusal =
            "Could not listen on port " + std::to_string(heldPort) +
            ": Address already in use: another program, or the service itself already running, "
            "holds it: stop that program, or set " +
            held + " in [SysOption] to a free port";

        // Both runs happen while holder still holds its port; it is closed only after them.
        const TProgramRun check =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data(), "--check"}, "");
        const TProgramRun run =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data()}, kKeyLinkStartLine);
        close(holder);
        if (held.empty()) {
            EXPECT_EQ(check.ExitCode, 0) << check.Out;
            // Each port is named with the key that sets it, in --check's OK lines.
            for (const std::string &line : {"OK       TCP port " + std::to_string(doorlockPort) +
                                                " (DoorlockPortNo) can be listened on",
                                            "OK       TCP port " + std::to_string(keyLinkPort) +
                                                " (KeyLinkPortNo) can be listened on"})
                EXPECT_TRUE(HasLine(check.Out, line)) << "missing: " << line << "\n" << check.Out;
            EXPECT_EQ(run.ExitCode, 0) << run.Err;
            // rfind(..., 0) == 0 tests that standard output begins with the two start lines, the
            // card listener's first.
            EXPECT_EQ(run.Out.rfind(std::string(kStartLine) + "\n" + kKeyLinkStartLine + "\n", 0),
                      0u)
                << run.Out;
            // The held cases' checks below do not apply when no port is held.
            continue;
        }
        EXPECT_EQ(check.ExitCode, 1) << check.Out;
        EXPECT_TRUE(HasLine(check.Out, "FAULT    " + refusal)) << check.Out;
        EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
        EXPECT_EQ(run.Out, "");
        // Standard error carries the reason as a whole line, without "FAULT    ", while the log
        // keeps the prefix.
        EXPECT_TRUE(HasLine(run.Err, refusal)) << run.Err;
        EXPECT_TRUE(Contains(LogMessages(folder.Data()), "FAULT    " + refusal));
    }
}

// Whether text has a line that begins with start and ends with end.
bool HasLineOf(const std::string &text, const std::string &start, const std::string &end)
{
    // Walks text line by line. When no newline follows, stop is npos and substr takes the rest, so
    // a last line without a newline is tested too.
    for (size_t at = 0; at < text.size();) {
        const size_t stop = text.find('\n', at);
        const std::string line = text.substr(at, stop - at);
        // The size check keeps start and end from overlapping. The line "ab" with start "ab" and
        // end "b" is 2 characters, under the 3 needed, so it does not match. An empty end matches
        // any line that begins with start.
        if (line.size() >= start.size() + end.size() && line.rfind(start, 0) == 0 &&
            line.compare(line.size() - end.size(), end.size(), end) == 0)
            return true;
        if (stop == std::string::npos)
            break;
        at = stop + 1;
    }
    return false;
}

// An encoder device the service's user may not open (a simulator's
// pseudo-terminal made by root, the service run as nobody) is named with its
// owner and the fix, by --check and at start-up; so is one in a folder that
// user may not search.
TEST(NorvikDoorLockdCheck, AnEncoderDeviceOfAnotherUser)
{
    // Skipped unless the test runs as root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the service as another user";
    struct Case {
        const char *name;
        fs::perms simFolder; // the folder of the simulator's link
        // The reason's start and end ({link} and {device} filled in); between
        // them the device's group and mode, which the system's pseudo-terminals
        // choose.
        std::string whyStart, whyEnd;
    };
    // The second case leaves whyEnd empty, so any line beginning with whyStart matches. Its folder
    // mode 0700 keeps every other user from searching it.
    const Case cases[] = {
        {"device of root", fs::perms(0755), "{device} belongs to root, group ",
         "and the service's user nobody may not read and write it: chown nobody {device}"},
        {"folder closed", fs::perms(0700),
         "a folder on the way to {link} is closed to the service's user nobody: give that user "
         "search (x) permission on it",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own per case, with the mode set before the simulator makes its link
        // inside it.
        TTempDir simDir;
        fs::permissions(simDir.Path(), c.simFolder);
        en24sim::EncoderSimulator sim(simDir.Path() + "ttyUSB0");
        // Points COM1 at the simulator's link, so the daemon reports COM1 under that path.
        const en24sim::ComPathVariable com1(1, sim.LinkPath());
        const std::vector<std::pair<std::string, std::string>> paths = {
            {"{link}", sim.LinkPath()}, {"{device}", fs::canonical(sim.LinkPath())}};
        const std::string whyStart = Filled(c.whyStart, paths), whyEnd = Filled(c.whyEnd, paths);
        TServiceFolder folder(Ini("HotelID=1\r\nCardYears=rolling\r\n", FreePort()),
                              TDatabase::Fresh);
        // The prefix shared by both expected --check lines and the start-up line.
        const std::string encoder = "FAULT    encoder on COM1 = " + sim.LinkPath() + ": ";

        const TProgramRun check =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data(), "--check"}, "", true);
        EXPECT_EQ(check.ExitCode, 1);
        EXPECT_TRUE(HasLineOf(check.Out, encoder + whyStart, whyEnd)) << check.Out;
        // A second line gives the port-open result -81 together with the same reason, so the
        // reason is given both alone and after the encoder's result.
        EXPECT_TRUE(HasLineOf(check.Out,
                              encoder +
                                  "the port is held by another program, or not permitted to you "
                                  "(result -81): " +
                                  whyStart,
                              whyEnd))
            << check.Out;

        const TProgramRun run =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data()}, kStartLine, true);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_TRUE(HasLineOf(run.Err, encoder + whyStart, whyEnd)) << run.Err;
    }
}

// Option.ini is made a folder, so it exists but cannot be read. That is a FAULT with exit 1, while
// an Option.ini that is absent is only a WARNING.
TEST(NorvikDoorLockdCheck, AnOptionIniThatCannotBeReadIsNamedAsSuch)
{
    TServiceFolder folder("", TDatabase::Fresh);
    // TServiceFolder wrote no Option.ini, since its text was empty, so the folder can be made in
    // its place.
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

// An unwritable log is a WARNING, but an unwritable Option.ini is a FAULT because the card counter
// is saved there. A data folder that does not exist is a FAULT of its own.
TEST(NorvikDoorLockdCheck, AFolderThatCannotBeWrittenAndOneThatIsNotThere)
{
    TServiceFolder folder(Ini("HotelID=1\r\n"), TDatabase::Fresh);
    // The mode is narrowed only when the test does not run as root.
    if (geteuid() != 0)
        fs::permissions(folder.Data(), fs::perms(0555));
    const TProgramRun run =
        RunDaemon(folder.Program(), {"--data-dir", folder.Data(), "--check"}, "", true);
    // Write permission is restored right after the run, before any expectation is checked.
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

// The first block checks that a sound start-up writes exactly two lines to standard error and
// nothing to the log. The second checks that faults and warnings go to both standard error and the
// log.
TEST(NorvikDoorLockdCheck, StartUpSaysWhatItUsesAndLogsOnlyFaults)
{
    en24sim::SimulatedComPort sim(1);
    {
        // Sound: the line of what is in use on standard error, nothing in the log;
        // with no AllowedClients, the warning that anyone may connect.
        TServiceFolder folder(Ini("HotelID=1\r\nCardYears=rolling\r\n", FreePort()),
                              TDatabase::Fresh);
        // Ini is given a port from FreePort, and IniValue reads that same number back for the
        // expected text.
        const TProgramRun run =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data()}, kStartLine);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        const std::string port = IniValue(folder.Data(), "DoorlockPortNo");
        // Standard error must equal these two lines exactly, so any further line fails the test.
        EXPECT_EQ(run.Err,
                  "NorvikDoorLockd " NORVIK_VERSION ": folder " + folder.Data() + ", TCP port " +
                      port + ", encoder COM1 = " + sim.LinkPath() + "\n" + "WARNING  TCP port " +
                      port +
                      " is open on every network interface and AllowedClients is empty: any "
                      "machine that reaches it can write, read and erase cards\n");
        // The open-port WARNING is on standard error but not in the log; the log here holds none
        // of the start-up lines.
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
            "WARNING  " + folder.Data() +
            "Client.mdb cannot be opened (unable to open database file): cards are issued (it is "
            "used only with SaveDoorlockRecord or UseNativeDoorlockDb); make-client-mdb " +
            folder.Data() + "Client.mdb makes a fresh one";
        // Without CardYears, after 2015: today's stays would be refused.
        const std::string cardYears =
            "WARNING  card years 2000-2015 (CardYears is not rolling): cards for "
            "today's stays will be refused: see operations.md, \"Card years\"";
        // The leading "\n" holds because the "what is in use" line always comes first on standard
        // error.
        EXPECT_NE(run.Err.find("\n" + hotelId + "\n"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("\n" + database + "\n"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("\n" + cardYears + "\n"), std::string::npos) << run.Err;
        const auto log = LogMessages(folder.Data());
        EXPECT_TRUE(Contains(log, hotelId));
        EXPECT_TRUE(Contains(log, database));
        EXPECT_TRUE(Contains(log, cardYears));
    }
}

// Two encoders: Front on COM1, the simulator with a card, and Usb given as a device path, with no
// card. The second entry of [Encoders] is named COM2 in every message.
TEST(NorvikDoorLockdCheck, NamesEveryEncoderAndItsDevice)
{
    en24sim::SimulatedComPort sim(1);
    // The card lets Front's line say "a card lies on it", while Usb's says "no card on it".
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
    // Only the first line of standard error is compared. With more than one encoder it says
    // "encoders" and joins them with ", ".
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
    // Standard error holds exactly the reason and nothing else, not even the "what is in use"
    // line.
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
        {"ListenAddress=127.0.0.2\r\n", false},
        {"AllowedClients=192.168.1.20, 10.0.0.0/8\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listenerLines);
        const uint16_t port = FreePort();
        TServiceFolder folder(Ini("HotelID=1\r\n", port) + c.listenerLines, TDatabase::Fresh);
        const TProgramRun run =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data()}, kStartLine);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        // Compares whether the warning was found with whether the case expects it, so one check
        // covers both outcomes.
        EXPECT_EQ(run.Err.find("WARNING  TCP port " + std::to_string(port) +
                               " is open on every network interface") != std::string::npos,
                  c.warned)
            << run.Err;
        // Every case starts, warning or not.
        EXPECT_NE(run.Out.find(kStartLine), std::string::npos);

        // --check says it too, and still ends with 0.
        const TProgramRun check =
            RunDaemon(folder.Program(), {"--data-dir", folder.Data(), "--check"}, "");
        EXPECT_EQ(check.ExitCode, 0) << check.Out;
        // --check words the same warning differently from start-up, and it still leaves the exit
        // code at 0.
        EXPECT_EQ(("\n" + check.Out).find("\nWARNING  AllowedClients is empty and the service "
                                          "listens on ") != std::string::npos,
                  c.warned)
            << check.Out;
    }
}

// The command line every program takes: --help, --version, a value after
// '=', and 64 for a command line it does not take, before anything is made.
TEST(NorvikDoorLockdCheck, VersionHelpAndCommandLinesItRefuses)
{
    // No Option.ini and no Client.mdb, so the emptiness check at the end shows that no run here
    // writes anything into data/.
    TServiceFolder folder("", TDatabase::Missing);
    const std::string gone = folder.Data() + "gone";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out; // a text standard output holds ("" for nothing)
        std::string err; // a text standard error holds ("" for nothing)
    };
    // Exit 64 cases are refused on standard error alone. The missing-folder case is not an
    // argument error: it gives exit 1 and a FAULT line on standard output. "--data-dir=" and
    // "--data-dir" with a separate value count as the same option, hence "given twice".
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
        // No --data-dir is passed except where a case gives one, so these runs test argument
        // handling alone.
        const TProgramRun run = RunDaemon(folder.Program(), c.args, "");
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Out << run.Err;
        // An empty expectation means the stream must be entirely empty, not merely lacking some
        // text.
        if (c.out.empty())
            EXPECT_EQ(run.Out, "");
        else
            EXPECT_NE(run.Out.find(c.out), std::string::npos) << run.Out;
        if (c.err.empty())
            EXPECT_EQ(run.Err, "");
        else
            EXPECT_NE(run.Err.find(c.err), std::string::npos) << run.Err;
    }
    // Here the whole of standard output must equal the version line, where the case above only
    // required it to contain that line.
    EXPECT_EQ(RunDaemon(folder.Program(), {"--version"}, "").Out,
              "NorvikDoorLockd " NORVIK_VERSION "\n");
    // Even the --check of the missing folder must have made no log or Option.ini in data/.
    EXPECT_TRUE(fs::is_empty(folder.Data())); // nothing made, nothing logged
}

} // namespace
