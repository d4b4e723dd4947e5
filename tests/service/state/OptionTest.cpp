// TOption and TSysOption over Option.ini.
#include <algorithm>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IniFileUnit.h"
#include "KeyLinkOptionUnit.h"
#include "ListenerOptionUnit.h"
#include "OptionUnit.h"
#include "StateTestSupport.h"
#include "SysOptionUnit.h"

namespace {

// Each test gets a fresh temporary folder and the path of an Option.ini in it, with no file yet.
class OptionFile : public ::testing::Test {
protected:
    TTempDir Dir;
    std::string Path = Dir / "Option.ini";
};

// TOption and TSysOption read the same file, and with no file each keeps its built-in defaults.
TEST_F(OptionFile, DefaultsWithoutAFileAndNoFileCreated)
{
    TOption option(Path);
    option.Load();
    TSysOption sysOption(Path);
    sysOption.Load();

    EXPECT_EQ(option.PortName, "COM1");
    EXPECT_EQ(option.Password, "80617");
    EXPECT_EQ(option.HotelID, "");
    EXPECT_FALSE(option.LLock);
    EXPECT_EQ(option.CurrentCardNo, 1);

    EXPECT_EQ(sysOption.Password, "qembar");
    EXPECT_EQ(sysOption.DoorlockPortNo, 8886);
    EXPECT_EQ(sysOption.PolicePortNo, 8885);
    EXPECT_EQ(sysOption.MemberPortNo, 8883);
    EXPECT_EQ(sysOption.ScanPortNo, 8881);
    EXPECT_EQ(sysOption.DelayMinutes, 0);
    EXPECT_EQ(sysOption.DelayMinutes2, 0);
    EXPECT_FALSE(sysOption.UseNativeDoorlockDb);
    EXPECT_FALSE(sysOption.SaveDoorlockRecord);

    // Load never creates the file; only a save does.
    EXPECT_FALSE(FileExists(Path));
}

// One CurrentCardNo, LLock or HotelID line, and the values expected after Load.
struct TLoadCase {
    const char *Name;
    // The lines go below a "[DoorlockOption]" header that the test adds.
    const char *Lines; // door lock section body
    int64_t CurrentCardNo;
    bool LLock;
    const char *HotelID;
};

// Counters are read with a 0x or $ prefix as hexadecimal, and a negative counter stays negative in
// the 64-bit field; a value beyond 32 bits falls back to the default 1, LLock is true only for a
// nonzero number, and HotelID loses its surrounding blanks.
const TLoadCase LoadCases[] = {
    {"hexadecimal counter", "CurrentCardNo=0x10\r\n", 16, false, ""},
    {"dollar hexadecimal counter", "CurrentCardNo=$10\r\n", 16, false, ""},
    {"negative counter widened with its sign", "CurrentCardNo=-1\r\n", -1, false, ""},
    {"counter beyond 32 bits gives the default", "CurrentCardNo=4294967296\r\n", 1, false, ""},
    {"LLock 2 is true", "LLock=2\r\n", 1, true, ""},
    {"LLock yes is false", "LLock=yes\r\n", 1, false, ""},
    {"LLock empty is false", "LLock=\r\n", 1, false, ""},
    {"empty HotelID is empty", "HotelID=\r\n", 1, false, ""},
    {"HotelID as written", "HotelID= 12 \r\n", 1, false, "12"},
};

TEST_F(OptionFile, LoadCases)
{
    for (const TLoadCase &c : LoadCases) {
        SCOPED_TRACE(c.Name);
        // The file is rewritten for each case, and a new TOption reads it.
        WriteWholeFile(Path, std::string("[DoorlockOption]\r\n") + c.Lines);
        TOption option(Path);
        option.Load();
        EXPECT_EQ(option.CurrentCardNo, c.CurrentCardNo);
        EXPECT_EQ(option.LLock, c.LLock);
        EXPECT_EQ(option.HotelID, c.HotelID);
    }
}

// Saving over no file writes the example file exactly: one [DoorlockOption] section with five keys
// in this order and CRLF line ends.
TEST_F(OptionFile, ExampleFileByteForByteThenFirstCardInPlace)
{
    TOption option(Path);
    option.Load();
    option.HotelID = "1";
    option.Save();
    const std::string example = "[DoorlockOption]\r\n"
                                "PortName=COM1\r\n"
                                "Password=80617\r\n"
                                "HotelID=1\r\n"
                                "LLock=0\r\n"
                                "CurrentCardNo=1\r\n";
    EXPECT_EQ(ReadWholeFile(Path), example);

    // NextCardNo raises the counter from 1 to 2 and saves at once, without another call to Save.
    EXPECT_EQ(option.NextCardNo(), 2);
    std::string afterFirstCard = example;
    // 15 is the length of "CurrentCardNo=1"; only that value changes, and the rest of the file
    // keeps its bytes.
    afterFirstCard.replace(afterFirstCard.find("CurrentCardNo=1"), 15, "CurrentCardNo=2");
    EXPECT_EQ(ReadWholeFile(Path), afterFirstCard);
}

// Section and key names match regardless of case, so both classes read the upper-case header and
// PASSWORD.
TEST_F(OptionFile, CapitalSectionHeaderReadAndWrittenInPlace)
{
    WriteWholeFile(Path,
                   "[DOORLOCKOPTION]\r\nPASSWORD=4321\r\nCurrentCardNo=7\r\nDelayMinutes=30\r\n");
    TOption option(Path);
    option.Load();
    EXPECT_EQ(option.Password, "4321");
    EXPECT_EQ(option.CurrentCardNo, 7);
    TSysOption sysOption(Path);
    sysOption.Load();
    EXPECT_EQ(sysOption.DelayMinutes, 30);

    option.Save();
    // Keys already present keep their spelling and place; the missing PortName, HotelID and LLock
    // are added at the end of the section in save order, and TSysOption's DelayMinutes stays
    // untouched.
    EXPECT_EQ(ReadWholeFile(Path), "[DOORLOCKOPTION]\r\n"
                                   "PASSWORD=4321\r\n"
                                   "CurrentCardNo=7\r\n"
                                   "DelayMinutes=30\r\n"
                                   "PortName=COM1\r\n"
                                   "HotelID=\r\n"
                                   "LLock=0\r\n");
}

// Both objects load one file, and then each saves; neither save may overwrite the other's keys
// with stale values.
TEST_F(OptionFile, EachSaveLeavesTheOtherObjectsKeys)
{
    // The comment line and the unknown Extra key are present to show that a save keeps lines it
    // does not own.
    const std::string handMade = "; options\r\n"
                                 "[SysOption]\r\n"
                                 "Password=secret\r\n"
                                 "DoorlockPortNo=9000\r\n"
                                 "PolicePortNo=9001\r\n"
                                 "MemberPortNo=9002\r\n"
                                 "ScanPortNo=9003\r\n"
                                 "Extra=kept\r\n"
                                 "[DoorlockOption]\r\n"
                                 "DelayMinutes=30\r\n"
                                 "DelayMinutes2=45\r\n"
                                 "UseNativeDoorlockDb=1\r\n"
                                 "SaveDoorlockRecord=1\r\n"
                                 "PortName=COM3\r\n"
                                 "Password=111\r\n"
                                 "HotelID=12\r\n"
                                 "LLock=1\r\n"
                                 "CurrentCardNo=500\r\n";
    WriteWholeFile(Path, handMade);

    // Values the other object does not know are in memory; a save writes only
    // its own keys, so the file keeps the other's values.
    TOption option(Path);
    option.Load();
    TSysOption sysOption(Path);
    sysOption.Load();
    option.PortName = "COM4";
    option.Save();
    sysOption.Password = "changed";
    sysOption.Save();

    std::string expected = handMade;
    // 13 is the length of "PortName=COM3"; only the two changed values differ from the hand-made
    // file.
    expected.replace(expected.find("PortName=COM3"), 13, "PortName=COM4");
    expected.replace(expected.find("Password=secret"), 15, "Password=changed");
    EXPECT_EQ(ReadWholeFile(Path), expected);
}

// TSysOption owns five keys in [SysOption] and four in [DoorlockOption]; saving over no file
// writes both sections in that order.
TEST_F(OptionFile, SysOptionSaveWritesAllNineKeys)
{
    TSysOption saved(Path);
    saved.Load();
    saved.Password = "pw";
    saved.DoorlockPortNo = 1001;
    saved.PolicePortNo = 1002;
    saved.MemberPortNo = 1003;
    saved.ScanPortNo = 1004;
    // A negative value is written with its sign and read back unchanged.
    saved.DelayMinutes = -15;
    saved.DelayMinutes2 = 25;
    saved.UseNativeDoorlockDb = true;
    saved.SaveDoorlockRecord = false;
    saved.Save();
    // Booleans are written as 1 and 0.
    EXPECT_EQ(ReadWholeFile(Path), "[SysOption]\r\n"
                                   "Password=pw\r\n"
                                   "DoorlockPortNo=1001\r\n"
                                   "PolicePortNo=1002\r\n"
                                   "MemberPortNo=1003\r\n"
                                   "ScanPortNo=1004\r\n"
                                   "[DoorlockOption]\r\n"
                                   "DelayMinutes=-15\r\n"
                                   "DelayMinutes2=25\r\n"
                                   "UseNativeDoorlockDb=1\r\n"
                                   "SaveDoorlockRecord=0\r\n");
    TSysOption loaded(Path);
    loaded.Load();
    EXPECT_EQ(loaded.Password, "pw");
    EXPECT_EQ(loaded.DoorlockPortNo, 1001);
    EXPECT_EQ(loaded.PolicePortNo, 1002);
    EXPECT_EQ(loaded.MemberPortNo, 1003);
    EXPECT_EQ(loaded.ScanPortNo, 1004);
    EXPECT_EQ(loaded.DelayMinutes, -15);
    EXPECT_EQ(loaded.DelayMinutes2, 25);
    EXPECT_TRUE(loaded.UseNativeDoorlockDb);
    EXPECT_FALSE(loaded.SaveDoorlockRecord);
}

TEST_F(OptionFile, CurrentCardNoSavedAsItsLow32Bits)
{
    TOption option(Path);
    // 0x100000005 has the low 32 bits 5, and only those are written.
    option.CurrentCardNo = 0x100000005LL;
    option.Save();
    option.CurrentCardNo = 0;
    option.Load();
    // Load replaces the 0 set before it with the saved 5.
    EXPECT_EQ(option.CurrentCardNo, 5);
}

struct TPortCase {
    const char *PortName;
    int PortNo;
};

// GetPortNo maps exactly "COM1" to "COM8" onto 1 to 8; every other name, including lower case, a
// leading blank, COM0, COM9 and COM10, gives 0.
const TPortCase PortCases[] = {
    {"COM1", 1}, {"COM2", 2}, {"COM3", 3}, {"COM4", 4}, {"COM5", 5},  {"COM6", 6},  {"COM7", 7},
    {"COM8", 8}, {"com1", 0}, {"COM9", 0}, {"", 0},     {" COM1", 0}, {"COM10", 0}, {"COM0", 0},
};

TEST(OptionPortNo, ExactNamesOnly)
{
    // The test calls neither Load nor Save, so GetPortNo works on the PortName field alone.
    TOption option("unused");
    for (const TPortCase &c : PortCases) {
        SCOPED_TRACE(std::string("PortName \"") + c.PortName + "\"");
        option.PortName = c.PortName;
        EXPECT_EQ(option.GetPortNo(), c.PortNo);
    }
}

// The counter before NextCardNo, the value it returns, and the key line expected in the file
// afterwards.
struct TCounterCase {
    int64_t Before;
    int64_t After;
    const char *Saved;
};

// Each case matches (Before + 1) % 16777214 with C++'s sign-keeping remainder: 16777213 wraps to
// 0, -5 gives -4, and 20000000 gives 20000001 - 16777214 = 3222787.
const TCounterCase CounterCases[] = {
    {1, 2, "CurrentCardNo=2"},
    {0, 1, "CurrentCardNo=1"},
    {16777212, 16777213, "CurrentCardNo=16777213"},
    {16777213, 0, "CurrentCardNo=0"},
    {-5, -4, "CurrentCardNo=-4"},
    {-1, 0, "CurrentCardNo=0"},
    {20000000, 3222787, "CurrentCardNo=3222787"},
};

TEST_F(OptionFile, CounterAdvancesModulo16777214AndSaves)
{
    for (const TCounterCase &c : CounterCases) {
        SCOPED_TRACE("from " + std::to_string(c.Before));
        TOption option(Path);
        option.Load();
        // The start value is set in memory after Load, so the file does not hold it.
        option.CurrentCardNo = c.Before;
        EXPECT_EQ(option.NextCardNo(), c.After);
        EXPECT_EQ(option.CurrentCardNo, c.After);
        // The new value is in the file right after NextCardNo returns.
        EXPECT_NE(ReadWholeFile(Path).find(std::string(c.Saved) + "\r\n"), std::string::npos);
    }
}

// Four threads draw card numbers from one TOption while also saving it, and the numbers must
// neither repeat nor be lost.
TEST(OptionCounter, ConcurrentCardNumbersAreDistinct)
{
    TTempDir dir("state-test", MemoryFolder());
    const std::string path = dir / "Option.ini";
    TOption option(path);
    option.Load();
    constexpr int Threads = 4, PerThread = 25;
    std::vector<std::vector<int64_t>> numbers(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                // NextCardNo returns the raised counter, so starting from the default 1 the first
                // number handed out is 2.
                numbers[t].push_back(option.NextCardNo());
                // The dialog's save shares the counter's lock.
                if (i % 5 == 0)
                    option.Save();
            }
        });
    for (std::thread &worker : workers)
        worker.join();

    // The 100 numbers are gathered from all threads, whichever thread drew each one.
    std::set<int64_t> distinct;
    for (const auto &list : numbers)
        distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), size_t{Threads * PerThread});
    // 100 distinct numbers from 2 to 101 form the whole run with no gap.
    EXPECT_EQ(*distinct.begin(), 2);
    EXPECT_EQ(*distinct.rbegin(), 1 + Threads * PerThread);
    TOption reloaded(path);
    reloaded.Load();
    // The file ends with the last number handed out, so no save from another thread wrote back an
    // older counter.
    EXPECT_EQ(reloaded.CurrentCardNo, 1 + Threads * PerThread);
}

// The saves of both classes and the counter's, by name.
struct TSaveCase {
    // Shown by SCOPED_TRACE when a case fails.
    const char *Name;
    std::function<void(TOption &, TSysOption &)> Save;
};

// Four calls that write Option.ini: the two Save methods and the two that change the counter.
const TSaveCase SaveCases[] = {
    {"TOption::Save", [](TOption &option, TSysOption &) { option.Save(); }},
    {"TOption::NextCardNo", [](TOption &option, TSysOption &) { option.NextCardNo(); }},
    {"TOption::SetCurrentCardNo",
     [](TOption &option, TSysOption &) { option.SetCurrentCardNo(4711); }},
    {"TSysOption::Save", [](TOption &, TSysOption &sysOption) { sysOption.Save(); }},
};

TEST_F(OptionFile, FailedSaveLeavesTheFileAsItWas)
{
    // Every key of both saves but the last of each, so that their first keys
    // would fit in place and only the last would need more room.
    const std::string before = "[SysOption]\r\nPassword=qembar\r\nDoorlockPortNo=8886\r\n"
                               "PolicePortNo=8885\r\nMemberPortNo=8883\r\nScanPortNo=8881\r\n"
                               "[DoorlockOption]\r\nPortName=COM1\r\nPassword=80617\r\n"
                               "HotelID=1\r\nLLock=0\r\nDelayMinutes=0\r\nDelayMinutes2=0\r\n"
                               "UseNativeDoorlockDb=0\r\n";
    // PortName and Password are each changed to a value of the same length, so those keys would
    // fit in place, while the missing last key of each save needs more room.
    for (const TSaveCase &c : SaveCases) {
        SCOPED_TRACE(c.Name);
        WriteWholeFile(Path, before);
        TOption option(Path);
        option.Load();
        option.PortName = "COM9";
        TSysOption sysOption(Path);
        sysOption.Load();
        sysOption.Password = "qembaz";
        try {
            // Room for the file as it is, not for it with the keys of the save.
            TFileSizeLimit limit(before.size());
            // The limit is destroyed as the exception leaves the try block, before the checks
            // below it run.
            c.Save(option, sysOption);
            ADD_FAILURE() << "no error";
        } catch (const EIniFileError &error) {
            // what() names the file, and Reason() holds the system's error text.
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + Path);
            EXPECT_EQ(error.Reason(), "File too large");
        }
        // The file must keep every byte of before, so a save either writes all its keys or none of
        // them.
        EXPECT_EQ(ReadWholeFile(Path), before);
        // Only Option.ini is left in the folder, with no leftover file from the failed write.
        EXPECT_EQ(FolderEntries(Dir.Path()), std::vector<std::string>{"Option.ini"});
    }
}

// TFileReplacements counts how many times Option.ini in the folder is replaced.
TEST_F(OptionFile, EachSaveReplacesTheFileOnce)
{
    for (const TSaveCase &c : SaveCases) {
        SCOPED_TRACE(c.Name);
        WriteWholeFile(Path, "[DoorlockOption]\r\nHotelID=1\r\nCurrentCardNo=10\r\n");
        TOption option(Path);
        option.Load();
        TSysOption sysOption(Path);
        sysOption.Load();
        TFileReplacements replacements(Dir.Path(), "Option.ini");
        // If the watch cannot be set up, a count of zero would mean nothing, so the test stops
        // here.
        ASSERT_TRUE(replacements.Watching());
        c.Save(option, sysOption);
        // A save that writes several keys, or two as SetCurrentCardNo does, still replaces the
        // file only once.
        EXPECT_EQ(replacements.Count(), 1);
    }
}

// The keys as the saves wrote them before they wrote them as one set, one
// single write after another: the sets must leave the same bytes.
void SaveOneKeyAtATime(const TOption &option, const std::string &path)
{
    // Each TIniFile write below is a separate change of the file, made in the order the saves use.
    TIniFile ini(path);
    ini.WriteString("DoorlockOption", "PortName", option.PortName);
    ini.WriteString("DoorlockOption", "Password", option.Password);
    ini.WriteString("DoorlockOption", "HotelID", option.HotelID);
    ini.WriteBool("DoorlockOption", "LLock", option.LLock);
    // The casts keep the low 32 bits as a signed value: 0x1FFFFFFFE becomes 0xFFFFFFFE, written as
    // -2.
    ini.WriteInteger("DoorLockOption", "CurrentCardNo",
                     static_cast<int32_t>(static_cast<uint32_t>(option.CurrentCardNo)));
}

// Nine single writes, in the order of the nine keys TSysOption saves.
void SaveOneKeyAtATime(const TSysOption &sysOption, const std::string &path)
{
    TIniFile ini(path);
    ini.WriteString("SysOption", "Password", sysOption.Password);
    ini.WriteInteger("SysOption", "DoorlockPortNo", sysOption.DoorlockPortNo);
    ini.WriteInteger("SysOption", "PolicePortNo", sysOption.PolicePortNo);
    ini.WriteInteger("SysOption", "MemberPortNo", sysOption.MemberPortNo);
    ini.WriteInteger("SysOption", "ScanPortNo", sysOption.ScanPortNo);
    ini.WriteInteger("DoorlockOption", "DelayMinutes", sysOption.DelayMinutes);
    ini.WriteInteger("DoorlockOption", "DelayMinutes2", sysOption.DelayMinutes2);
    ini.WriteBool("DoorlockOption", "UseNativeDoorlockDb", sysOption.UseNativeDoorlockDb);
    ini.WriteBool("DoorlockOption", "SaveDoorlockRecord", sysOption.SaveDoorlockRecord);
}

// A starting file, or none, that both ways of saving begin from.
struct TSaveFileCase {
    const char *Name;
    const char *Before; // nullptr: no file
};

// The cases cover upper-case names, the DoorLockOption spelling, duplicate sections, keys no save
// owns and a last line without a break, the layouts where a set write could place keys differently
// from single writes.
const TSaveFileCase SaveFileCases[] = {
    {"missing file", nullptr},
    {"empty file", ""},
    {"the start file of the installation",
     "[DoorlockOption]\r\nPortName=COM1\r\nHotelID=1\r\nCurrentCardNo=1\r\n"
     "[SysOption]\r\nDoorlockPortNo=8886\r\n"},
    {"capital section headers and keys",
     "[DOORLOCKOPTION]\r\nPASSWORD=4321\r\nCurrentCardNo=7\r\n[SYSOPTION]\r\nPASSWORD=x\r\n"},
    {"section spelt DoorLockOption", "[DoorLockOption]\r\nLLock=1\r\n"},
    {"only [SysOption]", "[SysOption]\r\nScanPortNo=1\r\n"},
    {"duplicate sections",
     "[DoorlockOption]\r\nPortName=COM1\r\n[doorlockoption]\r\nPassword=1\r\n[SysOption]\r\n"
     "[SysOption]\r\nPassword=2\r\n"},
    {"CardYears and SharedStore set by hand",
     "[DoorlockOption]\r\nCardYears=rolling\r\n[SysOption]\r\nSharedStore=dbname=x\r\nDesk=D1\r\n"},
    {"comments, unknown keys, no final line break",
     "; options\r\n[DoorlockOption]\r\n; PortName=COM9\r\nExtra=1\r\n\r\n[SysOption]\r\nDesk=D2"},
};

// Each case saves one file with the two classes and a second copy key by key, and the two copies
// must match after each save.
TEST_F(OptionFile, SavesLeaveTheBytesOfTheirKeysWrittenOneAtATime)
{
    for (const TSaveFileCase &c : SaveFileCases) {
        SCOPED_TRACE(c.Name);
        // The copy lives in its own temporary folder so that it has the same name, Option.ini, as
        // the file it is compared with.
        TTempDir oneAtATimeDir;
        const std::string oneAtATime = oneAtATimeDir / "Option.ini";
        unlink(Path.c_str());
        if (c.Before != nullptr) {
            WriteWholeFile(Path, c.Before);
            WriteWholeFile(oneAtATime, c.Before);
        }
        TOption option(Path);
        option.Load();
        option.PortName = "COM4";
        option.HotelID = "12";
        option.LLock = true;
        // Its low 32 bits are saved; CardYears is never saved, set or not.
        option.CurrentCardNo = 0x1FFFFFFFELL;
        option.CardYears = "rolling";
        // Written only with a number from the shared store.
        option.LastSharedCardNo = 99;
        TSysOption sysOption(Path);
        sysOption.Load();
        sysOption.PolicePortNo = 9001;
        sysOption.DelayMinutes2 = -15;
        sysOption.SaveDoorlockRecord = true;
        sysOption.SharedStore = "dbname=never-saved";

        // TOption saves first, then TSysOption, and the copy gets its key-by-key writes in the
        // same order.
        option.Save();
        SaveOneKeyAtATime(option, oneAtATime);
        EXPECT_EQ(ReadWholeFile(Path), ReadWholeFile(oneAtATime));
        sysOption.Save();
        SaveOneKeyAtATime(sysOption, oneAtATime);
        EXPECT_EQ(ReadWholeFile(Path), ReadWholeFile(oneAtATime));
        // SharedStore was set in memory, but no save writes it.
        EXPECT_EQ(ReadWholeFile(Path).find("never-saved"), std::string::npos);
    }
}

// Every key of the four option classes, as the file names them, in the field
// that holds it.
TEST_F(OptionFile, EveryKeyLoadsIntoItsField)
{
    // One file holds keys of four classes in two sections, plus a [Rooms] section, and each class
    // is loaded from it in turn.
    WriteWholeFile(Path, "[SysOption]\r\n"
                         "Password=sys\r\nDoorlockPortNo=1\r\nPolicePortNo=2\r\nMemberPortNo=3\r\n"
                         "ScanPortNo=4\r\nSharedStore=dbname=s\r\nDesk=D\r\n"
                         "ListenAddress=127.0.0.1\r\nAllowedClients=10.0.0.0/8\r\n"
                         "MaxConnections=5\r\nMaxClientConnections=6\r\n"
                         "MaxClientRequestsPerMinute=7\r\nRequestIdleSeconds=8\r\n"
                         "RequestWorkers=9\r\nRequestQueueLength=10\r\nLogRequestBytes=11\r\n"
                         "KeyLinkPortNo=2600\r\nKeyLinkRoomDigits=0,2,2\r\n"
                         "KeyLinkCheckOutTime=11:00\r\nKeyLinkCardChangeSeconds=12\r\n"
                         "KeyLinkResendMinutes=17\r\n"
                         "[DoorlockOption]\r\n"
                         "PortName=COM2\r\nPassword=door\r\nHotelID=13\r\nLLock=1\r\n"
                         "CurrentCardNo=-14\r\nCardYears=rolling\r\nLastSharedCardNo=17\r\n"
                         "DelayMinutes=15\r\n"
                         "DelayMinutes2=16\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"
                         "[Rooms]\r\n206=0,02,006\r\n");
    TOption option(Path);
    option.Load();
    EXPECT_EQ(option.PortName, "COM2");
    EXPECT_EQ(option.Password, "door");
    EXPECT_EQ(option.HotelID, "13");
    EXPECT_TRUE(option.LLock);
    EXPECT_EQ(option.CurrentCardNo, -14);
    EXPECT_EQ(option.CardYears, "rolling");
    EXPECT_EQ(option.LastSharedCardNo, 17);

    TSysOption sysOption(Path);
    sysOption.Load();
    EXPECT_EQ(sysOption.Password, "sys");
    EXPECT_EQ(sysOption.DoorlockPortNo, 1);
    EXPECT_EQ(sysOption.PolicePortNo, 2);
    EXPECT_EQ(sysOption.MemberPortNo, 3);
    EXPECT_EQ(sysOption.ScanPortNo, 4);
    EXPECT_EQ(sysOption.SharedStore, "dbname=s");
    EXPECT_EQ(sysOption.Desk, "D");
    EXPECT_EQ(sysOption.DelayMinutes, 15);
    EXPECT_EQ(sysOption.DelayMinutes2, 16);
    EXPECT_TRUE(sysOption.UseNativeDoorlockDb);
    EXPECT_TRUE(sysOption.SaveDoorlockRecord);

    TListenerOption listener(Path);
    listener.Load();
    EXPECT_EQ(listener.ListenAddress, "127.0.0.1");
    EXPECT_EQ(listener.AllowedClients, "10.0.0.0/8");
    EXPECT_EQ(listener.MaxConnections, 5);
    EXPECT_EQ(listener.MaxClientConnections, 6);
    EXPECT_EQ(listener.MaxClientRequestsPerMinute, 7);
    EXPECT_EQ(listener.RequestIdleSeconds, 8);
    EXPECT_EQ(listener.RequestWorkers, 9);
    EXPECT_EQ(listener.RequestQueueLength, 10);
    EXPECT_EQ(listener.LogRequestBytes, 11);

    TKeyLinkOption keyLink(Path);
    keyLink.Load();
    // The key-link port is kept as text, "2600", not as a number.
    EXPECT_EQ(keyLink.PortNo, "2600");
    EXPECT_EQ(keyLink.RoomDigits, "0,2,2");
    EXPECT_EQ(keyLink.CheckOutTime, "11:00");
    EXPECT_EQ(keyLink.CardChangeSeconds, 12);
    EXPECT_EQ(keyLink.ResendMinutes, 17);
    // Each line of [Rooms] becomes a pair of its key and its value, both kept as text.
    EXPECT_EQ(keyLink.Rooms,
              (std::vector<std::pair<std::string, std::string>>{{"206", "0,02,006"}}));
}

TEST_F(OptionFile, ListenerAndKeyLinkDefaultsWithoutAFile)
{
    TListenerOption listener(Path);
    // Not the defaults, so that Load is seen to set them.
    listener.MaxClientConnections = listener.RequestWorkers = -1;
    listener.ListenAddress = "x";
    // Load sets every field to its default when the key is missing, and the -1 and "x" put in
    // before would show any field left unset.
    listener.Load();
    EXPECT_EQ(listener.ListenAddress, "");
    EXPECT_EQ(listener.AllowedClients, "");
    EXPECT_EQ(listener.MaxConnections, 0);
    EXPECT_EQ(listener.MaxClientConnections, 64);
    EXPECT_EQ(listener.MaxClientRequestsPerMinute, 600);
    EXPECT_EQ(listener.RequestIdleSeconds, 60);
    EXPECT_EQ(listener.RequestWorkers, 4);
    EXPECT_EQ(listener.RequestQueueLength, 256);
    EXPECT_EQ(listener.LogRequestBytes, 2048);

    TKeyLinkOption keyLink(Path);
    // As for the listener, these values differ from the defaults, so Load is seen to replace them.
    keyLink.CheckOutTime = "x";
    keyLink.CardChangeSeconds = -1;
    keyLink.ResendMinutes = -1;
    keyLink.Load();
    // With no file, the key-link part reports itself as not enabled.
    EXPECT_FALSE(keyLink.Enabled());
    EXPECT_EQ(keyLink.RoomDigits, "");
    EXPECT_EQ(keyLink.CheckOutTime, "12:00");
    EXPECT_EQ(keyLink.CardChangeSeconds, 30);
    // Off without the key: an Option.ini of before answers every KR anew.
    EXPECT_EQ(keyLink.ResendMinutes, 0);
    EXPECT_TRUE(keyLink.Rooms.empty());
    // Loading either class with no file created none.
    EXPECT_FALSE(FileExists(Path));
}

// The folder path is a regular file, so no Option.ini can be written there.
TEST_F(OptionFile, UnwritableFolderRaisesFromBothSaves)
{
    // Load below finds no file and keeps the defaults without raising; only the writes fail.
    WriteWholeFile(Dir / "folder", "");
    const std::string path = Dir / "folder/Option.ini";
    TOption option(path);
    option.Load();
    TSysOption sysOption(path);
    sysOption.Load();
    // Both saves and NextCardNo write the file, and each must raise, unlike the log, which drops a
    // line it cannot write.
    for (const auto &save : {std::function<void()>([&] { option.Save(); }),
                             std::function<void()>([&] { sysOption.Save(); }),
                             std::function<void()>([&] { option.NextCardNo(); })}) {
        try {
            save();
            ADD_FAILURE() << "no error";
        } catch (const EIniFileError &error) {
            // The message names the full path that could not be written.
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
        }
    }
}

} // namespace

namespace {

// LastSharedCardNo is read only as a card number; anything else is none.
TEST_F(OptionFile, LastSharedCardNoReadAsACardNumberOrNone)
{
    // A present key is taken only if it is a plain number from 0 to 16777213; anything else, or no
    // key, gives -1.
    struct {
        // A nullptr line leaves the key out of the file.
        const char *line; // in [DoorlockOption], or nullptr
        int64_t expected;
    } cases[] = {
        {nullptr, -1},
        {"LastSharedCardNo=106", 106},
        {"LastSharedCardNo=0", 0},
        {"LastSharedCardNo=16777213", 16777213},
        {"LastSharedCardNo=16777214", -1},
        {"LastSharedCardNo=-3", -1},
        {"LastSharedCardNo=", -1},
        {"LastSharedCardNo=12abc", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line != nullptr ? c.line : "missing");
        // A CurrentCardNo line is always present, so only LastSharedCardNo differs between cases.
        WriteWholeFile(Path, std::string("[DoorlockOption]\r\nCurrentCardNo=5\r\n") +
                                 (c.line != nullptr ? std::string(c.line) + "\r\n" : ""));
        TOption option(Path);
        option.Load();
        EXPECT_EQ(option.LastSharedCardNo, c.expected);
    }
}

// A number from the shared store is kept as CurrentCardNo and
// LastSharedCardNo with one replacement of the file; the desk's own counter
// never writes LastSharedCardNo, so a file without a shared store keeps its
// bytes as before.
TEST_F(OptionFile, SharedNumberKeptAsLastSharedCardNoAndOwnCounterNeverWritesIt)
{
    // The file has every TOption key but no LastSharedCardNo.
    const std::string before = "[DoorlockOption]\r\nPortName=COM1\r\nPassword=80617\r\n"
                               "HotelID=1\r\nLLock=0\r\nCurrentCardNo=5\r\n";
    WriteWholeFile(Path, before);
    TOption option(Path);
    option.Load();
    // The desk's own counter rewrites only CurrentCardNo and adds no LastSharedCardNo key.
    EXPECT_EQ(option.NextCardNo(), 6);
    EXPECT_EQ(ReadWholeFile(Path), "[DoorlockOption]\r\nPortName=COM1\r\nPassword=80617\r\n"
                                   "HotelID=1\r\nLLock=0\r\nCurrentCardNo=6\r\n");
    // SetCurrentCardNo sets both values and writes both keys in one go; LastSharedCardNo is added
    // after CurrentCardNo.
    option.SetCurrentCardNo(16777213);
    EXPECT_EQ(option.LastSharedCardNo, 16777213);
    EXPECT_EQ(ReadWholeFile(Path), "[DoorlockOption]\r\nPortName=COM1\r\nPassword=80617\r\n"
                                   "HotelID=1\r\nLLock=0\r\nCurrentCardNo=16777213\r\n"
                                   "LastSharedCardNo=16777213\r\n");
    // 0 is a valid shared number, different from -1 for none.
    option.SetCurrentCardNo(0);
    TOption reloaded(Path);
    reloaded.Load();
    // After a reload, both keys read back as 0.
    EXPECT_EQ(reloaded.LastSharedCardNo, 0);
    EXPECT_EQ(reloaded.CurrentCardNo, 0);
}

} // namespace
