// Loading device plug-ins: every way a plug-in is refused, with the file
// and the fault named, in the service's process and through the device
// process alike; what the adapter makes of the C table (NULL texts, empty
// texts, the log, Destroy at unload); installing and taking out the
// process-wide device; a device that crashes, hangs, floods or gives texts
// that are not UTF-8 costs one answer, and its process is started again.
#include <chrono>
#include <csignal>

#include <gtest/gtest.h>
#include <unistd.h>

#include "BaseMemberUnit.h"
#include "BasePoliceUnit.h"
#include "DevicePluginUnit.h"
#include "DeviceProcessUnit.h"
#include "InterfaceFixture.h"
#include "InterfaceModeUnit.h"
#include "LogFileUnit.h"
#include "ServiceProcess.h"

namespace {

class DevicePluginTest : public ::testing::Test {
protected:
    std::vector<std::string> Calls() const { return ScriptedCalls(Dir.Path()); }
    void Script(const std::string &text) const
    {
        WriteWholeFile(Dir.Path() + "scripted-device.txt", text);
    }
    TDevicePlugin::TLog LogLine()
    {
        return [this](const std::string &line) { Log.WriteLog(line); };
    }

    TTempDir Dir;
    TLogFile Log{Dir.Path() + "20240101.LOG"};
};

// The member card device as the service uses it: in a device process of
// its own, or loaded in this process as the device process loads it.
struct TMemberUnderTest {
    TMemberUnderTest(bool hosted, const std::string &dir, TLogFile &log)
    {
        if (hosted) {
            Process.emplace(TInterfaceDevice::HostProgram(), MemberInterfaceMode, SCRIPTED_PLUGIN,
                            dir, log);
            Hosted.emplace(*Process);
        } else {
            Loaded.emplace(MemberInterfaceMode, SCRIPTED_PLUGIN, dir,
                           [&log](const std::string &line) { log.WriteLog(line); });
        }
    }
    TBaseMember &Member() { return Hosted ? static_cast<TBaseMember &>(*Hosted) : *Loaded->Member(); }

    std::optional<TDevicePlugin> Loaded;
    std::optional<TDeviceProcess> Process;
    std::optional<THostedMember> Hosted;
};

TEST_F(DevicePluginTest, ABadPluginIsRefusedByName)
{
    WriteWholeFile(Dir.Path() + "text.so", "not a shared library");
    struct Case {
        const char *name;
        int mode;
        std::string path;
        std::string message; // after "device plug-in <path>: "
    };
    const Case cases[] = {
        {"missing file", MemberInterfaceMode, Dir.Path() + "none.so", "the file is not there"},
        {"not a library", MemberInterfaceMode, Dir.Path() + "text.so", "cannot be loaded: "},
        {"wrong version", MemberInterfaceMode, SCRIPTED_WRONG_VERSION,
         "made for plug-in interface version 99, this service takes version 1"},
        {"wrong version, police", PoliceInterfaceMode, SCRIPTED_WRONG_VERSION,
         "made for plug-in interface version 99, this service takes version 1"},
        {"function missing", MemberInterfaceMode, SCRIPTED_NO_READ,
         "the device has no ReadMemberCard function (a NULL in its table)"},
        {"function missing, police", PoliceInterfaceMode, SCRIPTED_NO_READ,
         "the device has no GetGuest function (a NULL in its table)"},
        {"no factory", MemberInterfaceMode, SCRIPTED_NO_FACTORY,
         "exports no NorvikCreateMemberDevice: not a member card device plug-in"},
        {"another mode's plug-in", PoliceInterfaceMode, MEMBER_EXAMPLE,
         "exports no NorvikCreatePoliceDevice: not a police plug-in"},
        {"no device made", MemberInterfaceMode, SCRIPTED_NO_DEVICE,
         "NorvikCreateMemberDevice made no device: the reader is not connected"},
    };
    for (const bool hosted : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (hosted ? ", device process" : ", loaded here"));
            try {
                if (hosted)
                    TInterfaceDevice device(c.mode, c.path, Dir.Path(), Log, {});
                else
                    TDevicePlugin plugin(c.mode, c.path, Dir.Path(), LogLine());
                ADD_FAILURE() << "loaded";
            } catch (const EPluginError &error) {
                const std::string expected = "device plug-in " + c.path + ": " + c.message;
                EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected);
            }
        }
    // A table refused for a missing function is freed again.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Destroy", "Destroy", "Destroy", "Destroy"}));
    EXPECT_EQ(CurrentMember(), nullptr);
    EXPECT_EQ(CurrentPolice(), nullptr);
}

TEST_F(DevicePluginTest, TheMemberTableIsCalledAsTheDeviceIsAsked)
{
    for (const bool hosted : {false, true}) {
    SCOPED_TRACE(hosted ? "device process" : "loaded here");
    std::remove((Dir.Path() + "scripted-calls.txt").c_str());
    {
        TMemberUnderTest device(hosted, Dir.Path(), Log);
        TBaseMember &member = device.Member();
        WriteWholeFile(Dir.Path() + "scripted-device.txt", "Result=1\nCardNo=A-1\nScore=7\n");
        EXPECT_TRUE(member.OpenDevice());
        member.Beep();
        EXPECT_TRUE(member.WriteMemberCard("88", "", "x", "", 11));
        std::string cardNo = "old", password = "old", expireDate = "old", guestName = "old",
                    score = "old";
        EXPECT_TRUE(
            member.ReadMemberCard(true, cardNo, password, expireDate, guestName, score, -1));
        // Texts the device left NULL read as empty.
        EXPECT_EQ(cardNo, "A-1");
        EXPECT_EQ(password, "");
        EXPECT_EQ(expireDate, "");
        EXPECT_EQ(score, "7");
        WriteWholeFile(Dir.Path() + "scripted-device.txt", "Result=0\nCardNo=9\n");
        EXPECT_FALSE(
            member.ReadMemberCard(false, cardNo, password, expireDate, guestName, score, 11));
        EXPECT_EQ(cardNo, "9");
        EXPECT_TRUE(member.CloseDevice());
        member.ShowOptions();
    }
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "OpenDevice", "Beep",
                           // Empty texts go as NULL, but the card number always as a text.
                           "WriteMemberCard|88|(null)|x|(null)|11", "ReadMemberCard|1|-1",
                           "ReadMemberCard|0|11", "CloseDevice", "ShowOptions", "Destroy"}));
    // The plug-in's lines reach the service's log.
    EXPECT_TRUE(Contains(LogMessages(Dir.Path()), "scripted device made"));
    }
}

TEST_F(DevicePluginTest, ThePoliceTableGivesTheGuestOrNone)
{
    const TInterfaceDevice device(PoliceInterfaceMode, SCRIPTED_PLUGIN, Dir.Path(), Log, {});
    TBasePolice &police = *CurrentPolice();
    EXPECT_EQ(police.GetGuest(), std::nullopt);
    WriteWholeFile(Dir.Path() + "scripted-device.txt", "Guest=1\nName=王\nGenderID=2\n");
    const std::optional<TGuest> guest = police.GetGuest();
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->Name, "王");
    EXPECT_EQ(guest->GenderID, "2");
    EXPECT_EQ(guest->RoomNo, "");
}

TEST_F(DevicePluginTest, TheDeviceIsInstalledWhileItLives)
{
    {
        const TInterfaceDevice device(MemberInterfaceMode, SCRIPTED_PLUGIN, Dir.Path(), Log, {});
        EXPECT_TRUE(device.Installed());
        EXPECT_EQ(device.Description(), std::string("member card device from ") + SCRIPTED_PLUGIN);
        ASSERT_NE(CurrentMember(), nullptr);
        EXPECT_EQ(CurrentPolice(), nullptr);
    }
    EXPECT_EQ(CurrentMember(), nullptr);
    {
        const TInterfaceDevice device(PoliceInterfaceMode, SCRIPTED_PLUGIN, Dir.Path(), Log, {});
        EXPECT_EQ(device.Description(), std::string("police object from ") + SCRIPTED_PLUGIN);
        EXPECT_NE(CurrentPolice(), nullptr);
    }
    EXPECT_EQ(CurrentPolice(), nullptr);
    // The door lock mode loads nothing.
    const TInterfaceDevice none(DoorlockInterfaceMode, "", Dir.Path(), Log, {});
    EXPECT_FALSE(none.Installed());
    EXPECT_EQ(none.Description(), "");
}

// Each way a vendor's device fails a call costs that call only: the answer
// is the one without a device, the log says why, and the next call is
// served, by a process started again where the old one could not go on.
TEST_F(DevicePluginTest, ADeviceThatFailsACallCostsThatCallOnly)
{
    TDeviceLimits limits;
    limits.Call = std::chrono::milliseconds(300);
    limits.AnswerBytes = 4096;
    struct Case {
        const char *name;
        std::string script;
        std::string logged; // after "member card device <path>: "
        bool startedAgain;
    };
    const Case cases[] = {
        {"crashes", "Crash=1\n",
         "the device process ended with signal 6 (Aborted); the request is answered "
         "as without a device, and the device process started again for the next one",
         true},
        {"hangs", "SleepMs=5000\nResult=1\n",
         "no answer within 300 ms, the device process stopped; the request is answered as "
         "without a device, and the device process started again for the next one",
         true},
        {"floods", "Flood=5000\nResult=1\n",
         "the device answered more than 4096 bytes; the request is answered as without a "
         "device, and the device process started again for the next one",
         true},
        {"not UTF-8", "Result=1\nCardNo=\xff\xfe\n",
         "the device gave a text that is not UTF-8 (2 bytes); the request is answered as "
         "without a device",
         false},
    };
    TDeviceProcess process(TInterfaceDevice::HostProgram(), MemberInterfaceMode, SCRIPTED_PLUGIN,
                           Dir.Path(), Log, limits);
    THostedMember member(process);
    const std::string name = std::string("member card device ") + SCRIPTED_PLUGIN + ": ";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t logBefore = LogMessages(Dir.Path()).size();
        Script(c.script);
        std::string cardNo = "old", password, expireDate, guestName, score;
        EXPECT_FALSE(member.ReadMemberCard(true, cardNo, password, expireDate, guestName, score, -1));
        EXPECT_EQ(cardNo, "");

        Script("Result=1\nCardNo=77\n");
        EXPECT_TRUE(member.ReadMemberCard(true, cardNo, password, expireDate, guestName, score, -1));
        EXPECT_EQ(cardNo, "77");
        const std::vector<std::string> log = LogMessages(Dir.Path());
        std::vector<std::string> expected = {name + c.logged};
        if (c.startedAgain)
            expected.push_back("scripted device made");
        if (c.startedAgain)
            expected.push_back(name + "the device process was started again");
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(logBefore), log.end()),
                  expected);
    }
}

// A device process that ends while it has no call (killed from outside, or
// gone by itself) is started again for the next call, which it serves: that
// call is not answered as without a device.
TEST_F(DevicePluginTest, AProcessEndedBetweenCallsIsStartedAgainForTheNext)
{
    const struct {
        int signal;
        const char *ending;
    } cases[] = {{SIGKILL, "ended with signal 9 (Killed)"},
                 {SIGTERM, "ended with signal 15 (Terminated)"}};
    TDeviceProcess process(TInterfaceDevice::HostProgram(), MemberInterfaceMode, SCRIPTED_PLUGIN,
                           Dir.Path(), Log);
    THostedMember member(process);
    const std::string name = std::string("member card device ") + SCRIPTED_PLUGIN + ": ";
    Script("Result=1\nCardNo=77\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ending);
        const std::vector<pid_t> children = ChildProcesses(getpid());
        ASSERT_EQ(children.size(), 1u);
        const TProcessWatch device(children[0]);
        ASSERT_EQ(kill(device.Pid(), c.signal), 0);
        ASSERT_TRUE(device.WaitForEnd(std::chrono::seconds(5)));
        const size_t logBefore = LogMessages(Dir.Path()).size();

        std::string cardNo, password, expireDate, guestName, score;
        EXPECT_TRUE(member.ReadMemberCard(true, cardNo, password, expireDate, guestName, score, -1));
        EXPECT_EQ(cardNo, "77");
        const std::vector<std::string> log = LogMessages(Dir.Path());
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(logBefore), log.end()),
                  (std::vector<std::string>{
                      name + "the device process " + c.ending +
                          " while it had no request; it is started again for this one",
                      "scripted device made", name + "the device process was started again"}));
        const std::vector<pid_t> now = ChildProcesses(getpid());
        ASSERT_EQ(now.size(), 1u);
        EXPECT_NE(now[0], device.Pid());
    }
}

// The police object's guest goes the same way.
TEST_F(DevicePluginTest, APoliceObjectThatCrashesGivesNoGuestOnce)
{
    const TInterfaceDevice device(PoliceInterfaceMode, SCRIPTED_PLUGIN, Dir.Path(), Log, {});
    Script("Guest=1\nName=王\nGenderID=2\nCrash=1\n");
    EXPECT_EQ(CurrentPolice()->GetGuest(), std::nullopt);
    Script("Guest=1\nName=王\nGenderID=2\n");
    const std::optional<TGuest> guest = CurrentPolice()->GetGuest();
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->Name, "王");
}

} // namespace
