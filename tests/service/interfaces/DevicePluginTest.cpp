// Loading device plug-ins: every way a plug-in is refused, with the file
// and the fault named; what the adapter makes of the C table (NULL texts,
// empty texts, the log, Destroy at unload); installing and taking out the
// process-wide device.
#include <gtest/gtest.h>

#include "BaseMemberUnit.h"
#include "BasePoliceUnit.h"
#include "DevicePluginUnit.h"
#include "InterfaceFixture.h"
#include "InterfaceModeUnit.h"
#include "LogFileUnit.h"

namespace {

class DevicePluginTest : public ::testing::Test {
protected:
    std::vector<std::string> Calls() const { return ScriptedCalls(Dir.Path()); }

    TTempDir Dir;
    TLogFile Log{Dir.Path() + "20240101.LOG"};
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TDevicePlugin plugin(c.mode, c.path, Dir.Path(), Log);
            ADD_FAILURE() << "loaded";
        } catch (const EPluginError &error) {
            const std::string expected = "device plug-in " + c.path + ": " + c.message;
            EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected);
        }
    }
    // A table refused for a missing function is freed again.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Destroy", "Destroy"}));
}

TEST_F(DevicePluginTest, TheMemberTableIsCalledAsTheDeviceIsAsked)
{
    {
        TDevicePlugin plugin(MemberInterfaceMode, SCRIPTED_PLUGIN, Dir.Path(), Log);
        TBaseMember &member = *plugin.Member();
        EXPECT_EQ(plugin.Police(), nullptr);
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

TEST_F(DevicePluginTest, ThePoliceTableGivesTheGuestOrNone)
{
    TDevicePlugin plugin(PoliceInterfaceMode, SCRIPTED_PLUGIN, Dir.Path(), Log);
    TBasePolice &police = *plugin.Police();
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
        const TInterfaceDevice device(MemberInterfaceMode, SCRIPTED_PLUGIN, Dir.Path(), Log);
        EXPECT_TRUE(device.Installed());
        EXPECT_EQ(device.Description(), std::string("member card device from ") + SCRIPTED_PLUGIN);
        ASSERT_NE(CurrentMember(), nullptr);
        EXPECT_EQ(CurrentPolice(), nullptr);
    }
    EXPECT_EQ(CurrentMember(), nullptr);
    {
        const TInterfaceDevice device(PoliceInterfaceMode, SCRIPTED_PLUGIN, Dir.Path(), Log);
        EXPECT_EQ(device.Description(), std::string("police object from ") + SCRIPTED_PLUGIN);
        EXPECT_NE(CurrentPolice(), nullptr);
    }
    EXPECT_EQ(CurrentPolice(), nullptr);
    // The door lock mode loads nothing.
    const TInterfaceDevice none(DoorlockInterfaceMode, "", Dir.Path(), Log);
    EXPECT_FALSE(none.Installed());
    EXPECT_EQ(none.Description(), "");
}

} // namespace
