// The service's local state made in start-up order.
#include <gtest/gtest.h>

#include "ClientMdb.h"
#include "ClientMdbStoreUnit.h"
#include "ServiceStateUnit.h"
#include "StateTestSupport.h"

namespace {

TEST(ServiceState, ExecutableDirHoldsThisTest)
{
    const std::string dir = ExecutableDir();
    // ExecutableDir ends in '/', and the test binary state_database_test must be found in it.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(FileExists(dir + "state_database_test"));
}

TEST(ServiceState, FreshFolderGivesDefaultsAndOneDatabaseLine)
{
    TTempDir dir;
    // Built on an empty folder, so every file the state names should sit under it.
    TServiceState state(dir.Path());
    // The log is named after today's date as yyyymmdd.LOG.
    EXPECT_EQ(state.LogFile.FileName(), dir / (FormatDateTime("yyyymmdd", Now()) + ".LOG"));
    EXPECT_EQ(state.Option.FileName, dir / "Option.ini");
    // Option and SysOption share the single Option.ini.
    EXPECT_EQ(state.SysOption.FileName, dir / "Option.ini");
    EXPECT_EQ(state.Option.CurrentCardNo, 1);
    EXPECT_EQ(state.SysOption.Password, "qembar");
    // With no other configuration the record store is the Client.mdb store; a null cast would mean
    // another store type was made.
    auto *clientMdb = dynamic_cast<TClientMdbStore *>(state.RecordStore.get());
    ASSERT_NE(clientMdb, nullptr);
    EXPECT_EQ(clientMdb->RecordManager().DatabaseFile(), dir / "Client.mdb");
    // Only the log, with the missing database's line; no Option.ini, no Client.mdb.
    EXPECT_EQ(FolderEntries(dir.Path()),
              std::vector<std::string>{FormatDateTime("yyyymmdd", Now()) + ".LOG"});
    const std::string log = ReadWholeFile(state.LogFile.FileName());
    EXPECT_NE(log.find("Client.mdb"), std::string::npos);
    // Exactly one line was logged: the first CRLF is the file's last two bytes.
    EXPECT_EQ(log.find("\r\n"), log.size() - 2);
}

TEST(ServiceState, OptionsLoadedFromTheFolderAfterAStaleSaveIsRemoved)
{
    TTempDir dir;
    // HotelID is written as 7 and reads back as the string "7".
    WriteWholeFile(dir / "Option.ini",
                   "[SysOption]\r\nDoorlockPortNo=9886\r\n[DoorLockOption]\r\nHotelID=7\r\n");
    // Left by a service killed while it saved.
    WriteWholeFile(dir / ".Option.ini.00000000000000aa", "[SysOption]\r\nDoorlock");
    CreateClientMdb(dir / "Client.mdb");
    TServiceState state(dir.Path());
    EXPECT_EQ(state.SysOption.DoorlockPortNo, 9886);
    EXPECT_EQ(state.Option.HotelID, "7");
    // With the database present, nothing is logged at start-up, so the log file does not exist yet
    // even though the stale save was removed.
    EXPECT_FALSE(FileExists(state.LogFile.FileName()));
    EXPECT_FALSE(FileExists(dir / ".Option.ini.00000000000000aa"));
    // The first write through the record store creates the log with its new-room line.
    state.RecordStore->AddRoom("001101", Now());
    EXPECT_NE(ReadWholeFile(state.LogFile.FileName()).find("新建房间001101"), std::string::npos);
}

} // namespace

namespace {

TEST(ServiceState, OptionIniDeletedWhileRunningComesBackWholeWithTheNextCardNumber)
{
    TTempDir dir;
    // Includes a comment line and an [Encoders] section that the option fields below do not cover;
    // the checks show both survive the rewrite.
    const std::string loaded = "[SysOption]\r\nDoorlockPortNo=9886\r\nAllowedClients=10.0.0.5\r\n"
                               "SaveDoorlockRecord=1\r\n; kept by the hotel\r\n"
                               "[DoorLockOption]\r\nPortName=COM2\r\nHotelID=7\r\n"
                               "CurrentCardNo=41\r\n[Encoders]\r\nfront=COM2\r\n";
    WriteWholeFile(dir / "Option.ini", loaded);
    CreateClientMdb(dir / "Client.mdb");
    TServiceState state(dir.Path());
    // Option.ini is removed after loading and before any card number is taken.
    ASSERT_EQ(unlink((dir / "Option.ini").c_str()), 0);
    // The counter was 41, so 42 is taken, and taking it writes Option.ini again from what was
    // loaded.
    EXPECT_EQ(state.RecordStore->NextCardNo(), 42);
    // Every key as loaded; the five door lock keys saved as always, the new
    // counter among them.
    TIniFile ini(dir / "Option.ini");
    EXPECT_EQ(ini.ReadSections(),
              (std::vector<std::string>{"SysOption", "DoorLockOption", "Encoders"}));
    EXPECT_EQ(ini.ReadString("SysOption", "AllowedClients", ""), "10.0.0.5");
    EXPECT_EQ(ini.ReadInteger("SysOption", "DoorlockPortNo", 0), 9886);
    EXPECT_EQ(ini.ReadInteger("SysOption", "SaveDoorlockRecord", 0), 1);
    EXPECT_EQ(ini.ReadString("Encoders", "front", ""), "COM2");
    EXPECT_EQ(ini.ReadString("DoorLockOption", "HotelID", ""), "7");
    EXPECT_EQ(ini.ReadString("DoorLockOption", "PortName", ""), "COM2");
    EXPECT_EQ(ini.ReadInteger("DoorLockOption", "CurrentCardNo", 0), 42);
    // The hotel's comment line is kept byte for byte.
    EXPECT_NE(ReadWholeFile(dir / "Option.ini").find("; kept by the hotel\r\n"), std::string::npos);
    const std::string log = ReadWholeFile(state.LogFile.FileName());
    // The rewrite is logged with the missing file's full path.
    EXPECT_NE(log.find(dir / "Option.ini" + " was missing"), std::string::npos) << log;
}

} // namespace
