// NorvikDoorLockd --mode police|member as a server runs it: copied into a
// folder of its own, with the example plug-in beside it or none at all, and
// refusing to start with a plug-in it cannot use.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include "InterfaceFixture.h"
#include "ServiceProcess.h"

namespace fs = std::filesystem;

namespace {

// No encoder is needed in these modes.
constexpr const char *NoEncoder = "/nonexistent/encoder";

std::string Ini(const std::string &portOption, uint16_t port)
{
    // An Option.ini with only [SysOption] and one port option, using CRLF line ends.
    return "[SysOption]\r\n" + portOption + "=" + std::to_string(port) + "\r\n";
}

TEST(NorvikDoorLockdModes, MemberModeUsesThePluginBesideTheProgram)
{
    TServiceProcess service(NORVIK_DOORLOCKD, EN24_LIBRARY, {}, "MemberPortNo");
    // The example plug-in goes in under the default name beside the program, and an empty reader
    // file gives it a blank card.
    fs::copy_file(MEMBER_EXAMPLE, service.Dir() + "NorvikMemberDevice.so");
    WriteWholeFile(service.Dir() + "MemberReader.txt", "");
    service.Start(NoEncoder, {"--mode", "member"});
    // Element names are free here too: C and the three T elements are read by position as card
    // number and texts.
    EXPECT_EQ(
        Exchange(service.Port(),
                 Framed("<M type=\"WriteMemberCard\"><R/><C>880012</C><T>a</T><T>b</T><T>c</T>"
                        "</M>"))
            .Received,
        MemberAnswer("200", "写卡成功", "880012"));
    // Reads back the card just written: texts a, b and c as password, expiry date and guest name.
    EXPECT_EQ(
        Exchange(service.Port(), Framed("<M type=\"ReadMemberCard\"><R/><F>1</F></M>")).Received,
        MemberAnswer("200", "读卡成功", "880012", "b", "c", "0", "a"));
    // The door lock requests are not served on this port.
    EXPECT_EQ(Exchange(service.Port(), Framed("<D type=\"ReadCard\"/>")).Received, "");
}

TEST(NorvikDoorLockdModes, WithoutAPluginTheNoDeviceAnswersHold)
{
    {
        TServiceProcess member(NORVIK_DOORLOCKD, EN24_LIBRARY, {}, "MemberPortNo");
        // The "--mode=member" spelling is accepted as well as "--mode member".
        member.Start(NoEncoder, {"--mode=member"});
        EXPECT_EQ(Exchange(member.Port(),
                           Framed("<M type=\"WriteMemberCard\"><R/><C>1</C><T/><T/><T/></M>"))
                      .Received,
                  MemberAnswer("500", "写卡失败", "1"));
        EXPECT_EQ(
            Exchange(member.Port(), Framed("<M type=\"ReadMemberCard\"><R/><F>1</F></M>")).Received,
            MemberAnswer("500", "读卡失败", ""));
    }
    TServiceProcess police(NORVIK_DOORLOCKD, EN24_LIBRARY, {}, "PolicePortNo");
    police.Start(NoEncoder, {"--mode", "police"});
    // Without a plug-in, police mode answers an empty PoliceResponse even to an empty framed
    // request.
    EXPECT_EQ(Exchange(police.Port(), Framed("")).Received,
              Framed("<PoliceResponse></PoliceResponse>"));
}

// A vendor's device that crashes or hangs costs one answer, the one without
// a device, never the service; and a call that hangs does not hold the
// service's stop.
TEST(NorvikDoorLockdModes, AMemberDeviceThatCrashesOrHangsCostsOneAnswer)
{
    // DeviceCallSeconds=1 is what lets the 60-second sleep below end in a 500 answer instead of
    // holding the request.
    TServiceProcess service(NORVIK_DOORLOCKD, EN24_LIBRARY, {{"SysOption", {"DeviceCallSeconds=1"}}},
                            "MemberPortNo");
    const auto script = [&](const std::string &text) {
        WriteWholeFile(service.Dir() + "scripted-device.txt", text);
    };
    const std::string read = Framed("<M type=\"ReadMemberCard\"><R/><F>1</F></M>");
    service.Start(NoEncoder, {"--mode", "member", "--plugin", SCRIPTED_PLUGIN});
    // Each fault costs only its own answer; the next read, scripted to succeed, is answered
    // normally.
    for (const char *fault : {"Crash=1\n", "SleepMs=60000\n"}) {
        SCOPED_TRACE(fault);
        script(fault);
        EXPECT_EQ(Exchange(service.Port(), read).Received, MemberAnswer("500", "读卡失败", ""));
        script("Result=1\nCardNo=77\n");
        EXPECT_EQ(Exchange(service.Port(), read).Received,
                  MemberAnswer("200", "读卡成功", "77", "", "", "", ""));
    }

    script("SleepMs=60000\n");
    std::future<TExchange> hanging =
        std::async(std::launch::async, [&] { return Exchange(service.Port(), read); });
    // Two rounds of two reads have already recorded four calls, so a fifth marks the hanging read
    // as inside the device.
    const size_t callsBefore = 4;
    // Polls for up to about 5 seconds (1000 tries of 5 ms).
    for (int tries = 0; tries < 1000 && ScriptedCalls(service.Dir()).size() <= callsBefore; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ScriptedCalls(service.Dir()).size(), callsBefore + 1);
    const auto stopping = std::chrono::steady_clock::now();
    // Stop has to return within 5 seconds while the device call is still sleeping; the pending
    // request then gets the no-device answer.
    EXPECT_TRUE(service.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_EQ(hanging.get().Received, MemberAnswer("500", "读卡失败", ""));
}

// The device's process never outlives the service, even when the device is
// held in a call that does not end (a device that hangs, a service killed
// meanwhile).
TEST(NorvikDoorLockdModes, TheDeviceProcessEndsWithAServiceKilledDuringAHungCall)
{
    const struct {
        const char *mode;
        const char *portOption;
        std::string request;
        const char *call; // the device's call that hangs
    } cases[] = {
        {"member", "MemberPortNo", Framed("<M type=\"ReadMemberCard\"><R/><F>1</F></M>"),
         "ReadMemberCard|1|-1"},
        {"police", "PolicePortNo", Framed("<PoliceRequest/>"), "GetGuest"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        TServiceProcess service(NORVIK_DOORLOCKD, EN24_LIBRARY,
                                {{"SysOption", {"DeviceCallSeconds=60"}}}, c.portOption);
        // With DeviceCallSeconds=60 and a 60-second sleep, the call is still running when the
        // service is killed.
        WriteWholeFile(service.Dir() + "scripted-device.txt", "SleepMs=60000\nGuest=1\n");
        service.Start(NoEncoder, {"--mode", c.mode, "--plugin", SCRIPTED_PLUGIN});
        std::future<TExchange> hanging =
            std::async(std::launch::async, [&] { return Exchange(service.Port(), c.request); });
        for (int tries = 0; tries < 1000 && !Contains(ScriptedCalls(service.Dir()), c.call);
             ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(Contains(ScriptedCalls(service.Dir()), c.call));
        // The device runs as exactly one child process of the service; watching that pid shows
        // whether it ends once the service is killed.
        const std::vector<pid_t> children = ChildProcesses(service.Pid());
        ASSERT_EQ(children.size(), 1u);
        const TProcessWatch device(children[0]);
        service.Kill();
        // A killed service sends nothing back.
        EXPECT_EQ(hanging.get().Received, "");
        if (!device.WaitForEnd(std::chrono::seconds(5))) {
            ADD_FAILURE() << "the device process outlived the service";
            // Kills the leftover device so it does not outlive the test.
            kill(device.Pid(), SIGKILL);
        }
    }
}

// A folder with the program and its library, and its Option.ini.
class TProgramFolder {
public:
    explicit TProgramFolder(const std::string &optionIni)
    {
        // The program and NorvikDeviceHost are copied beside each other, followed by every file
        // whose name starts with libEN24_C1.so, with symlinks kept as links. No plug-in is present
        // unless a test adds one.
        fs::copy_file(NORVIK_DOORLOCKD, Program());
        fs::copy_file(fs::path(NORVIK_DOORLOCKD).parent_path() / "NorvikDeviceHost",
                      Dir.Path() + "NorvikDeviceHost");
        for (const auto &entry : fs::directory_iterator(fs::path(EN24_LIBRARY).parent_path()))
            if (entry.path().filename().string().rfind("libEN24_C1.so", 0) == 0)
                fs::copy(entry.path(), Dir.Path() + entry.path().filename().string(),
                         fs::copy_options::copy_symlinks);
        WriteWholeFile(Dir.Path() + "Option.ini", optionIni);
    }
    std::string Program() const { return Dir.Path() + "NorvikDoorLockd"; }

    TTempDir Dir;
};

TEST(NorvikDoorLockdModes, StartAndStopLinesAndWhatIsUsed)
{
    struct Case {
        const char *mode;
        const char *portOption;
        const char *startLine;
        const char *inUse;  // after "folder DIR, TCP port N, "
        const char *device; // the warning about the missing plug-in
    };
    const Case cases[] = {
        {"member", "MemberPortNo", "会员卡接口监听服务器已经启动...", "member card interface",
         "WARNING  no member card device: {dir}NorvikMemberDevice.so is not there; every request "
         "is answered 500"},
        {"police", "PolicePortNo", "公安接口监听服务器已经启动...", "police interface",
         "WARNING  no police object: {dir}NorvikPoliceDevice.so is not there; every request is "
         "answered <PoliceResponse></PoliceResponse>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const uint16_t port = FreePort();
        TProgramFolder folder(Ini(c.portOption, port));
        const TProgramRun run = RunDaemon(folder.Program(), {"--mode", c.mode}, c.startLine);
        EXPECT_EQ(run.ExitCode, 0);
        // Standard output must hold the start line and the stop line and nothing more.
        EXPECT_EQ(run.Out, std::string(c.startLine) + "\n接口监听服务器已经停止。\n");
        const std::string dir = folder.Dir.Path();
        EXPECT_NE(run.Err.find("folder " + dir + ", TCP port " + std::to_string(port) + ", " +
                               c.inUse + "\n"),
                  std::string::npos)
            << run.Err;
        std::string device = c.device;
        // Puts the folder path in place of "{dir}"; 5 is the length of "{dir}".
        device.replace(device.find("{dir}"), 5, dir);
        EXPECT_NE(run.Err.find(device + "\n"), std::string::npos) << run.Err;
        EXPECT_TRUE(Contains(LogMessages(dir), device));
        // Nothing about a hotel id or an encoder that this mode does not use.
        EXPECT_EQ(run.Err.find("HotelID"), std::string::npos) << run.Err;
    }
}

TEST(NorvikDoorLockdModes, ABadPluginStopsTheStart)
{
    struct Case {
        const char *name;
        std::string plugin;   // --plugin, "" for none
        std::string besideAs; // copied beside the program under the default name, "" for none
        std::string message;  // after "device plug-in PATH: "
    };
    const Case cases[] = {
        {"missing", "/nonexistent/Member.so", "", "the file is not there"},
        {"wrong version", SCRIPTED_WRONG_VERSION, "",
         "made for plug-in interface version 99, this service takes version 1"},
        {"function missing", SCRIPTED_NO_READ, "",
         "the device has no ReadMemberCard function (a NULL in its table)"},
        {"no factory", SCRIPTED_NO_FACTORY, "",
         "exports no NorvikCreateMemberDevice: not a member card device plug-in"},
        // The default file is optional, but when it is there it must load.
        {"default file of another version", "", SCRIPTED_WRONG_VERSION,
         "made for plug-in interface version 99, this service takes version 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TProgramFolder folder(Ini("MemberPortNo", FreePort()));
        std::vector<std::string> args{"--mode", "member"};
        // With no --plugin, the message names the default file copied beside the program.
        std::string path = c.plugin;
        if (!c.plugin.empty()) {
            args.push_back("--plugin");
            args.push_back(c.plugin);
        } else {
            path = folder.Dir.Path() + "NorvikMemberDevice.so";
            fs::copy_file(c.besideAs, path);
        }
        const TProgramRun run = RunDaemon(folder.Program(), args, "");
        // Every bad plug-in makes the program exit with code 1 before any listener line.
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Out, ""); // no listener
        const std::string message = "device plug-in " + path + ": " + c.message;
        EXPECT_NE(run.Err.find(message + "\n"), std::string::npos) << run.Err;
        // The same message reaches standard error and the log, where it is prefixed "FAULT    ".
        EXPECT_TRUE(Contains(LogMessages(folder.Dir.Path()), "FAULT    " + message));
    }
}

TEST(NorvikDoorLockdModes, CheckLoadsThePlugin)
{
    TProgramFolder folder(Ini("PolicePortNo", FreePort()));
    const TProgramRun good = RunDaemon(
        folder.Program(), {"--check", "--mode", "police", "--plugin", POLICE_EXAMPLE}, "");
    EXPECT_EQ(good.ExitCode, 0) << good.Out;
    EXPECT_NE(good.Out.find(std::string("OK       police object from ") + POLICE_EXAMPLE + "\n"),
              std::string::npos)
        << good.Out;
    EXPECT_NE(good.Out.find("Kelvane公安接口: the interface can start\n"), std::string::npos);
    // No encoder line (the word alone may stand in the folder's path).
    EXPECT_EQ(good.Out.find(" encoder "), std::string::npos) << good.Out;

    const TProgramRun bad = RunDaemon(
        folder.Program(), {"--check", "--mode", "police", "--plugin", SCRIPTED_NO_READ}, "");
    EXPECT_EQ(bad.ExitCode, 1);
    // A plug-in lacking the function police mode needs fails the check with exit code 1 and a
    // FAULT line.
    EXPECT_NE(bad.Out.find(std::string("FAULT    device plug-in ") + SCRIPTED_NO_READ +
                           ": the device has no GetGuest function (a NULL in its table)\n"),
              std::string::npos)
        << bad.Out;
    EXPECT_NE(bad.Out.find("Kelvane公安接口: the interface cannot start\n"), std::string::npos);
}

} // namespace
