// The encoder-backed lock driver on its own, against the encoder simulator
// on COM3: which port it opens, what it logs, how it holds and lets go of the
// port, and how a card write that cannot start leaves things.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "ClientMdb.h"
#include "EN24_C1.h"
#include "GuestCardOrderUnit.h"
#include "SimulatedComPort.h"
#include "IniFileUnit.h"
#include "NorvikDoorLockUnit.h"
#include "ServiceStateUnit.h"
#include "ServiceTestSupport.h"

namespace {

constexpr uint8_t BuzzerCommand = 0x80;
constexpr uint8_t ReadCommand = 0xE4;

class NorvikDoorLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteOptionIni(Dir.Path(), {{"DoorlockOption",
                                     {"PortName=COM3", "HotelID=1343", "CurrentCardNo=1234"}}});
        CreateClientMdb(Dir.Path() + "Client.mdb");
        Sim->PutCard({0x00, 0x04, 0xD3, 0x60, 0x05, 0x3F, 0x65, 0x04, 0x01, 0x86, 0x16, 0x60});
        State.emplace(Dir.Path());
        Lock =
            std::make_unique<TNorvikDoorLock>(State->Option, State->LogFile, *State->RecordStore);
    }

    void TearDown() override
    {
        Lock.reset(); // closes a port still held
    }

    // The commands of the frames the encoder received, in order.
    std::vector<uint8_t> Commands() const
    {
        std::vector<uint8_t> commands;
        for (const auto &frame : Sim->Frames())
            if (frame.size() > 2)
                commands.push_back(frame[2]);
        return commands;
    }

    // A card read through the driver: when it is answered, every frame sent
    // before it has reached the encoder.
    void ReadThrough()
    {
        int64_t cardNo = 0;
        ASSERT_TRUE(Lock->ReadCard(cardNo));
        ASSERT_EQ(cardNo, 1235);
    }

    std::vector<std::string> Log() const { return LogMessages(Dir.Path()); }

    TTempDir Dir;
    // Only COM3 leads to the encoder.
    en24sim::SimulatedComPort Sim{3};
    en24sim::ComPathVariable NoPortOnCom1{1, Dir.Path() + "no-such-port"};
    std::optional<TServiceState> State;
    std::unique_ptr<TNorvikDoorLock> Lock;
};

} // namespace

TEST_F(NorvikDoorLockTest, OpensThePortNamedByPortNameAndHoldsItUntilClosed)
{
    // Before any open there is no port: the buzzer stays silent, nothing is logged.
    Lock->Beep();
    EXPECT_FALSE(Lock->PortOpen());

    EXPECT_TRUE(Lock->OpenDevice());
    EXPECT_TRUE(Lock->PortOpen());
    EXPECT_GT(Lock->PortHandle(), 0);
    // Opening again lets go of the port first: the encoder's port is taken
    // for exclusive use, so a second open beside the first would fail.
    EXPECT_TRUE(Lock->OpenDevice());
    Lock->Beep();
    EXPECT_TRUE(Lock->CloseDevice());
    EXPECT_FALSE(Lock->PortOpen());
    EXPECT_TRUE(Lock->CloseDevice()); // always true, also with nothing to close

    ReadThrough();
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{BuzzerCommand, ReadCommand}));
    EXPECT_EQ(Log(), (std::vector<std::string>{"串口COM3打开成功", "串口COM3打开成功",
                                               "串口COM3打开成功", "读卡成功,卡号为:1235"}));
}

TEST_F(NorvikDoorLockTest, AClosedPortsDescriptorIsNeitherWrittenToNorClosedAgain)
{
    ASSERT_TRUE(Lock->OpenDevice());
    const int32_t handle = Lock->PortHandle();
    ASSERT_TRUE(Lock->CloseDevice());

    // The freed descriptor number goes to the next file the process opens;
    // here that file leads to the encoder too, so a stray buzzer would show.
    const int reused = ::open(Sim->LinkPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(reused, handle) << "the descriptor number was not reused";
    Lock->Beep();
    EXPECT_TRUE(Lock->CloseDevice());
    EXPECT_NE(::fcntl(reused, F_GETFD), -1) << "the reused descriptor was closed";
    ::close(reused);

    ReadThrough();
    EXPECT_EQ(Commands(), std::vector<uint8_t>{ReadCommand});
}

TEST_F(NorvikDoorLockTest, APortThatCannotBeOpenedIsLoggedAndTheReadFailsWithTheCode)
{
    setenv("EN24_COM3", (Dir.Path() + "no-such-port").c_str(), 1);
    EXPECT_FALSE(Lock->OpenDevice());
    EXPECT_FALSE(Lock->PortOpen());
    EXPECT_LT(Lock->PortHandle(), 0); // the library's code stays in the handle
    int64_t cardNo = 0;
    EXPECT_FALSE(Lock->ReadCard(cardNo));
    EXPECT_LT(cardNo, 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"串口COM3打开失败", "串口COM3打开失败",
                                               "读卡失败, 错误代码 r=" + std::to_string(cardNo)}));
    EXPECT_TRUE(Sim->Frames().empty());
}

// A port that is not there, or that another program holds: the write stops
// with the open's own code and takes no number; read and erase give that code.
TEST_F(NorvikDoorLockTest, APortThatCannotBeOpenedGivesTheOpensCodeAndTakesNoNumber)
{
    struct {
        const char *name;
        bool held;    // held by another program, else not there
        int32_t code; // the open's code
    } cases[] = {{"no such port", false, -80}, {"held by another program", true, -81}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int holder = -1;
        if (c.held) {
            setenv("EN24_COM3", Sim->LinkPath().c_str(), 1);
            holder = ::OpenPort(3, 9600); // holds the port as en24 would
            ASSERT_GT(holder, 0);
        } else {
            setenv("EN24_COM3", (Dir.Path() + "no-such-port").c_str(), 1);
        }
        State->Option.CurrentCardNo = 1234;
        const size_t logBefore = Log().size();
        TGuestCardRequest request;
        request.RoomNo = "101";
        request.BuildingCode = "0";
        request.FloorCode = "01";
        request.CheckInTime = EncodeDateTime(2008, 6, 20, 14, 30);
        request.CheckOutTime = EncodeDateTime(2008, 6, 22, 12, 0);
        const TCardResult write = Lock->WriteGuestCard(
            GuestCardOrder(request, GuestCardRules(State->SysOption, State->Option),
                           EncodeDateTime(2008, 6, 20)),
            0);
        const TCardResult read = Lock->ReadGuestCard();
        const TCardResult erase = Lock->EraseGuestCard();
        if (holder > 0)
            ::ClosePort(holder);
        for (const TCardResult *result : {&write, &read, &erase}) {
            EXPECT_FALSE(result->Done);
            EXPECT_EQ(result->CardNo, 0);
            EXPECT_EQ(result->LibraryResult, c.code);
        }
        const std::string code = std::to_string(c.code);
        const auto log = Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(logBefore), log.end()),
                  (std::vector<std::string>{"串口COM3打开失败", "写卡失败, 错误代码 r=" + code,
                                            "串口COM3打开失败", "读卡失败, 错误代码 r=" + code,
                                            "串口COM3打开失败", "注销卡片失败 r=" + code}));
        EXPECT_EQ(State->Option.CurrentCardNo, 1234);
        EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1234");
    }
    EXPECT_TRUE(Sim->Frames().empty());
}

// The card's fields as the library decodes them reach the caller, who shows
// them: a guest card of hotel 1343 for lock 001101 until 2008-06-22 12:00.
TEST_F(NorvikDoorLockTest, AReadCarriesTheCardsInfoText)
{
    const TCardResult read = Lock->ReadGuestCard();
    ASSERT_TRUE(read.Done);
    EXPECT_EQ(read.CardNo, 1235);
    EXPECT_EQ(read.CardInfo.substr(0, 22), "6013430011010806221200");

    Sim->RemoveCard();
    const TCardResult none = Lock->ReadGuestCard();
    EXPECT_FALSE(none.Done);
    EXPECT_EQ(none.CardInfo, "");
}

TEST_F(NorvikDoorLockTest, ReadingWithoutACardLeavesTheLibrarysCodeInCardNo)
{
    Sim->RemoveCard();
    int64_t cardNo = 4711;
    EXPECT_FALSE(Lock->ReadCard(cardNo));
    EXPECT_LE(cardNo, 0);
    EXPECT_FALSE(Lock->PortOpen());
    EXPECT_EQ(Log(), (std::vector<std::string>{"串口COM3打开成功",
                                               "读卡失败, 错误代码 r=" + std::to_string(cardNo)}));
}

TEST_F(NorvikDoorLockTest, AWriteThatCannotStartLetsGoOfThePort)
{
    const std::string unwritable = Dir.Path() + "missing-folder/Option.ini";
    struct {
        const char *name;
        std::string hotelId;
        bool unwritableOptions;
        int64_t counterAfter;                  // in memory
        std::vector<std::string> logAfterOpen; // after "串口COM3打开成功"
    } cases[] = {
        {"hotel id not a number",
         "13x",
         false,
         1234,
         {"拒绝写卡: 酒店标识(HotelID)未设置或不是数字"}},
        {"counter cannot be saved",
         "1343",
         true,
         1235,
         {"写卡失败, 卡号无法保存: Unable to write to " + unwritable +
          ": No such file or directory"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        State->Option.HotelID = c.hotelId;
        State->Option.CurrentCardNo = 1234;
        const std::string optionFile = State->Option.FileName;
        if (c.unwritableOptions)
            State->Option.FileName = unwritable;
        const size_t logBefore = Log().size();
        int64_t cardNo = -7;
        const TDateTime checkOut = EncodeDateTime(2008, 6, 22, 12, 0);
        const auto write = [&] {
            Lock->WriteCard("R1", "0", "01", "101", "G", 0, 0, checkOut, checkOut, false, cardNo);
        };
        if (c.unwritableOptions) {
            EXPECT_THROW(write(), EIniFileError);
        } else {
            EXPECT_THROW(write(), EConvertError);
        }
        State->Option.FileName = optionFile;
        EXPECT_EQ(cardNo, -7);
        EXPECT_EQ(State->Option.CurrentCardNo, c.counterAfter);
        EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1234");
        EXPECT_FALSE(Lock->PortOpen());
        const auto log = Log();
        std::vector<std::string> expected{"串口COM3打开成功"};
        expected.insert(expected.end(), c.logAfterOpen.begin(), c.logAfterOpen.end());
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(logBefore), log.end()),
                  expected);
    }
    EXPECT_TRUE(Sim->Frames().empty());
    // The port is free for the next operation.
    ReadThrough();
}

// What a guest card write gives back: the card written with its number and
// the library's 1; refused before the encoder is asked with the reason as
// logged and no number used; failed in the library with its code and the
// number it used.
TEST_F(NorvikDoorLockTest, AGuestCardWriteSaysWhatCameOfIt)
{
    en24sim::EncoderSimulator::Record erased;
    erased.fill(0xFF);
    struct {
        const char *name;
        TDateTime checkOut;
        bool cardOnEncoder;
        bool written;
        int64_t cardNo;                // in the result
        std::optional<int32_t> result; // the library's
        const char *refusal;           // "" when none
        std::string counterAfter;      // CurrentCardNo in Option.ini
        std::vector<std::string> log;
    } cases[] = {
        {"written",
         EncodeDateTime(2008, 6, 22, 12, 0),
         true,
         true,
         1235,
         1,
         "",
         "1235",
         {"串口COM3打开成功", "写卡成功,卡号为:1235"}},
        {"refused",
         EncodeDateTime(2026, 12, 15, 12, 0),
         true,
         false,
         0,
         std::nullopt,
         "退房日期2026-12-15超出卡片可存的年份2000-2015",
         "1234",
         {"串口COM3打开成功", "拒绝写卡: 退房日期2026-12-15超出卡片可存的年份2000-2015"}},
        {"no card on the encoder",
         EncodeDateTime(2008, 6, 22, 12, 0),
         false,
         false,
         1235,
         EN24_ERR_NO_CARD,
         "",
         "1235",
         {"串口COM3打开成功", "写卡失败, 错误代码 r=" + std::to_string(EN24_ERR_NO_CARD)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        State->Option.CurrentCardNo = 1234;
        State->Option.Save();
        if (c.cardOnEncoder)
            Sim->PutCard(erased);
        else
            Sim->RemoveCard();
        TGuestCardRequest request;
        request.BuildingCode = "0";
        request.FloorCode = "01";
        request.RoomNo = "101";
        request.CheckInTime = IncMinute(c.checkOut, -2 * 24 * 60);
        request.CheckOutTime = c.checkOut;
        const TGuestCardOrder order = GuestCardOrder(
            request, GuestCardRules(State->SysOption, State->Option), EncodeDateTime(2008, 6, 20));
        const size_t logBefore = Log().size();
        const size_t framesBefore = Sim->Frames().size();

        const TCardResult result = Lock->WriteGuestCard(order, request.CheckInTime);
        EXPECT_EQ(result.Done, c.written);
        EXPECT_EQ(result.CardNo, c.cardNo);
        EXPECT_EQ(result.LibraryResult, c.result);
        EXPECT_EQ(result.Refusal.value_or(""), c.refusal);
        EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), c.counterAfter);
        EXPECT_FALSE(Lock->PortOpen());
        const auto log = Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(logBefore), log.end()),
                  c.log);
        if (!c.result) { // the encoder was not asked
            EXPECT_EQ(Sim->Frames().size(), framesBefore);
        }
    }
}

// The old WriteCard keeps its way: the card number only when one was used.
TEST_F(NorvikDoorLockTest, TheOldWriteCardLeavesCardNoAloneWhenItRefuses)
{
    const TDateTime after2015 = EncodeDateTime(2026, 12, 15, 12, 0);
    const TDateTime in2008 = EncodeDateTime(2008, 6, 22, 12, 0);
    en24sim::EncoderSimulator::Record erased;
    erased.fill(0xFF);
    Sim->PutCard(erased);
    int64_t cardNo = -7;
    EXPECT_FALSE(
        Lock->WriteCard("", "0", "01", "101", "G", 0, 0, after2015, after2015, false, cardNo));
    EXPECT_EQ(cardNo, -7);
    // The date from one value, the time of day from the other.
    EXPECT_TRUE(Lock->WriteCard("", "0", "01", "101", "G", 0, 0, in2008, after2015, false, cardNo));
    EXPECT_EQ(cardNo, 1235);
    EXPECT_EQ(Log().back(), "写卡成功,卡号为:1235");
}

TEST(GuestCardRefusal, WhatTheLibraryWouldRefuseAndLockNumbersThatAreNotSixDigits)
{
    const TDateTime inRange = EncodeDateTime(2015, 12, 31, 23, 59);
    struct {
        int32_t hotelId;
        const char *lockNo;
        TDateTime checkOut;
        const char *refusal; // "" when the card may be written
    } cases[] = {
        {0, "000000", EncodeDateTime(2000, 1, 1), ""},
        {16382, "763127", inRange, ""},
        {16383, "001101", inRange, "酒店标识16383超出范围0-16382"},
        {-1, "001101", inRange, "酒店标识-1超出范围0-16382"},
        {1, "0011101", inRange, "锁号0011101不是6位数字"}, // would be cut to 001110
        {1, "00111", inRange, "锁号00111不是6位数字"},
        {1, "", inRange, "锁号不是6位数字"},
        {1, "00:101", inRange, "锁号00:101不是6位数字"}, // the library reads ':' as 10
        {1, "0 1101", inRange, "锁号0 1101不是6位数字"},
        {1, "801101", inRange, "锁号801101超出范围(楼号0-7, 楼层00-63, 房号000-127)"},
        {1, "064101", inRange, "锁号064101超出范围(楼号0-7, 楼层00-63, 房号000-127)"},
        {1, "001128", inRange, "锁号001128超出范围(楼号0-7, 楼层00-63, 房号000-127)"},
        {1, "001101", EncodeDateTime(2016, 1, 1), "退房日期2016-01-01超出卡片可存的年份2000-2015"},
        {1, "001101", EncodeDateTime(1999, 12, 31, 23, 59),
         "退房日期1999-12-31超出卡片可存的年份2000-2015"},
        // Its last two digits are a year the card holds; the year is not.
        {1, "001101", EncodeDateTime(2105, 6, 22), "退房日期2105-06-22超出卡片可存的年份2000-2015"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.hotelId) + " " + c.lockNo);
        EXPECT_EQ(GuestCardRefusal(c.hotelId, c.lockNo, c.checkOut, c.checkOut,
                                   en24::CardYears::From2000To2015, EncodeDateTime(2026, 12, 13))
                      .value_or(""),
                  c.refusal);
    }
}

TEST(CardCheckOut, TheTextWrittenAndWhatIsRefusedUnderEachRule)
{
    const TDateTime today = EncodeDateTime(2026, 12, 13, 9, 30);
    constexpr auto Fixed = en24::CardYears::From2000To2015;
    constexpr auto Rolling = en24::CardYears::Rolling;
    struct {
        en24::CardYears rule;
        TDateTime now;
        TDateTime checkOut;
        const char *text;    // what the card holds; "" when refused
        const char *refusal; // the reason; "" when written
        const char *capped;  // the log's note of a capped check-out; "" when none
    } cases[] = {
        {Fixed, today, EncodeDateTime(2008, 6, 22, 12, 0), "0806221200", "", ""},
        {Rolling, today, EncodeDateTime(2008, 6, 22, 12, 0), "",
         "退房日期2008-06-22早于当前卡片年份周期2016-2031, 门锁会读作将来的日期", ""},
        {Rolling, EncodeDateTime(2008, 6, 20), EncodeDateTime(2008, 6, 22, 12, 0), "0806221200", "",
         ""},
        {Fixed, today, EncodeDateTime(2026, 12, 15, 12, 0), "",
         "退房日期2026-12-15超出卡片可存的年份2000-2015", ""},
        {Rolling, today, EncodeDateTime(2026, 12, 15, 12, 0), "1012151200", "", ""},
        {Rolling, today, EncodeDateTime(2031, 12, 31, 23, 59), "1512312359", "", ""},
        {Rolling, EncodeDateTime(2031, 12, 30, 15, 0), EncodeDateTime(2032, 1, 2, 12, 0),
         "1512312359", "",
         "退房时间2032-01-02 12:00跨入下一卡片年份周期, 卡片写为2031-12-31 23:59"},
        {Rolling, EncodeDateTime(2032, 1, 1, 0, 1), EncodeDateTime(2032, 1, 2, 12, 0), "0001021200",
         "", ""},
        {Rolling, today, EncodeDateTime(2043, 1, 1, 12, 0), "",
         "退房日期2043-01-01在16年以后, 门锁会读作16年内的日期", ""},
        {Rolling, today, EncodeDateTime(1999, 12, 31, 12, 0), "",
         "退房日期1999-12-31早于2000年, 卡片无法存", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(FormatDateTime("yyyy-mm-dd hh:nn", c.checkOut) + " on " +
                     FormatDateTime("yyyy-mm-dd hh:nn", c.now));
        const TCardCheckOut checkOut = CardCheckOut(c.checkOut, c.checkOut, c.rule, c.now);
        EXPECT_EQ(checkOut.Refusal.value_or(""), c.refusal);
        EXPECT_EQ(checkOut.Capped.value_or(""), c.capped);
        if (!checkOut.Refusal) {
            EXPECT_EQ(checkOut.Text, c.text);
        }
        EXPECT_EQ(GuestCardRefusal(1, "001101", c.checkOut, c.checkOut, c.rule, c.now).value_or(""),
                  c.refusal);
    }
    // The date from one value and the time of day from the other: on the day
    // 16 years ahead, a time of day later than now is refused as a whole.
    const TDateTime now = EncodeDateTime(2026, 12, 13, 9, 30);
    EXPECT_EQ(GuestCardRefusal(1, "001101", EncodeDateTime(2042, 12, 13),
                               EncodeDateTime(2042, 12, 13, 18, 0), en24::CardYears::Rolling, now)
                  .value_or(""),
              "退房日期2042-12-13在16年以后, 门锁会读作16年内的日期");
}
