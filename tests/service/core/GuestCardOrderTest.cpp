// The one path of every guest card: the order built from a request of any
// front end (delays, card years, refusals), the same stay asked by an XML
// IssueCard and by a key link KR reaching the lock driver as the same order
// or refused alike, the encoder each front end's request goes to, and how an
// order reaches a driver that has only the seven old operations.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "BaseDoorlockUnit.h"
#include "ClientMdb.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockServiceUnit.h"
#include "EncoderSetUnit.h"
#include "FakeDoorlock.h"
#include "GuestCardOrderUnit.h"
#include "KeyLinkSessionUnit.h"
#include "NorvikDoorLockUnit.h"
#include "ServiceStateUnit.h"
#include "ServiceTestSupport.h"

namespace {

// The two CardYears modes the cases use. One is the fixed years 2000-2015. The other is a rolling
// 16-year cycle worked out from the current year.
constexpr auto Fixed = en24::CardYears::From2000To2015;
constexpr auto Rolling = en24::CardYears::Rolling;

// A minute is 1/1440 of a day; times agree to well under a second.
constexpr double kTimeSlack = 1e-8;

// Times are compared as minute text, so the floating-point rounding of a TDateTime cannot fail a
// match between two equal minutes.
std::string Minute(TDateTime value) { return FormatDateTime("yyyy-mm-dd hh:nn", value); }

// Each case runs one request through GuestCardOrder and checks the whole order. The stay checks
// and the encoder checks are worked out side by side: a stay refusal still leaves a card check-out
// text computed.
TEST(GuestCardOrder, DelaysCardYearsAndRefusalsAreWorkedOutOnce)
{
    // The moments each case is judged at. Under rolling card years this picks the cycle, so 2026
    // places the cycle at 2016-2031.
    const TDateTime in2008 = EncodeDateTime(2008, 6, 1);
    const TDateTime in2026 = EncodeDateTime(2026, 12, 13, 9, 30);
    struct {
        const char *name;
        bool asTyped; // the test window's request
        const char *building, *floor, *room;
        TDateTime checkIn, checkOut; // as the request gives them
        // Read positionally as DelayMinutes, DelayMinutes2, HotelID and CardYears. For example,
        // {30, 45, ...} moves a 14:30 check-in back to 14:00 and a 12:00 check-out on to 12:45.
        TGuestCardRules rules;
        TDateTime now;
        TDateTime orderCheckIn, orderCheckOut;
        const char *stayRefusal; // "" when none
        bool hotelIdReads;
        const char *encoderRefusal; // "" when none
        // Under the fixed years this is yymmddhhnn, so 22 June 2008 12:00 becomes 0806221200.
        // Under rolling years the year is its offset in the cycle, so 2026 in 2016-2031 becomes
        // 10.
        const char *cardCheckOut;   // what the card holds; "" when refused
        const char *capped;         // the log's note; "" when none
    } cases[] = {
        {"no delays",
         false,
         "0",
         "01",
         "101",
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         {0, 0, "1343", Fixed},
         in2008,
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         "",
         true,
         "",
         "0806221200",
         ""},
        {"DelayMinutes off the check-in, DelayMinutes2 onto the check-out",
         false,
         "0",
         "01",
         "101",
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         {30, 45, "1343", Fixed},
         in2008,
         EncodeDateTime(2008, 6, 20, 14, 0),
         EncodeDateTime(2008, 6, 22, 12, 45),
         "",
         true,
         "",
         "0806221245",
         ""},
        {"negative delays",
         false,
         "0",
         "01",
         "101",
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         {-15, -90, "1343", Fixed},
         in2008,
         EncodeDateTime(2008, 6, 20, 14, 45),
         EncodeDateTime(2008, 6, 22, 10, 30),
         "",
         true,
         "",
         "0806221030",
         ""},
        {"the window's times as typed",
         true,
         "0",
         "01",
         "101",
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         {30, 45, "1343", Fixed},
         in2008,
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         "",
         true,
         "",
         "0806221200",
         ""},
        {"DelayMinutes2 carries the check-out into 2016",
         false,
         "0",
         "01",
         "101",
         EncodeDateTime(2015, 12, 30, 12, 0),
         EncodeDateTime(2015, 12, 31, 23, 30),
         {0, 60, "1343", Fixed},
         in2008,
         EncodeDateTime(2015, 12, 30, 12, 0),
         EncodeDateTime(2016, 1, 1, 0, 30),
         "",
         true,
         "退房日期2016-01-01超出卡片可存的年份2000-2015",
         "",
         ""},
        {"rolling: a stay of 2026",
         false,
         "0",
         "01",
         "101",
         EncodeDateTime(2026, 12, 13, 14, 0),
         EncodeDateTime(2026, 12, 15, 12, 0),
         {0, 0, "1343", Rolling},
         in2026,
         EncodeDateTime(2026, 12, 13, 14, 0),
         EncodeDateTime(2026, 12, 15, 12, 0),
         "",
         true,
         "",
         "1012151200",
         ""},
        {"2000-2015: the same stay refused",
         false,
         "0",
         "01",
         "101",
         EncodeDateTime(2026, 12, 13, 14, 0),
         EncodeDateTime(2026, 12, 15, 12, 0),
         {0, 0, "1343", Fixed},
         in2026,
         EncodeDateTime(2026, 12, 13, 14, 0),
         EncodeDateTime(2026, 12, 15, 12, 0),
         "",
         true,
         "退房日期2026-12-15超出卡片可存的年份2000-2015",
         "",
         ""},
        {"rolling: a stay of 2008 is before the cycle",
         false,
         "0",
         "01",
         "101",
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         {0, 0, "1343", Rolling},
         in2026,
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         "",
         true,
         "退房日期2008-06-22早于当前卡片年份周期2016-2031, 门锁会读作将来的日期",
         "",
         ""},
        {"rolling: across the cycle's end, capped",
         false,
         "0",
         "01",
         "101",
         EncodeDateTime(2031, 12, 30, 15, 0),
         EncodeDateTime(2032, 1, 2, 12, 0),
         {0, 0, "1343", Rolling},
         EncodeDateTime(2031, 12, 30, 15, 0),
         EncodeDateTime(2031, 12, 30, 15, 0),
         EncodeDateTime(2032, 1, 2, 12, 0),
         "",
         true,
         "",
         "1512312359",
         "退房时间2032-01-02 12:00跨入下一卡片年份周期, 卡片写为2031-12-31 23:59"},
        {"check-out before the check-in",
         false,
         "0",
         "01",
         "101",
         EncodeDateTime(2008, 6, 22, 12, 0),
         EncodeDateTime(2008, 6, 20, 14, 30),
         {0, 0, "1343", Fixed},
         in2008,
         EncodeDateTime(2008, 6, 22, 12, 0),
         EncodeDateTime(2008, 6, 20, 14, 30),
         "退房时间2008-06-20 14:30早于入住时间2008-06-22 12:00",
         true,
         "",
         "0806201430",
         ""},
        {"delays that turn a stay round",
         false,
         "0",
         "01",
         "101",
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 20, 14, 30),
         {30, -31, "1343", Fixed},
         in2008,
         EncodeDateTime(2008, 6, 20, 14, 0),
         EncodeDateTime(2008, 6, 20, 13, 59),
         "退房时间2008-06-20 13:59早于入住时间2008-06-20 14:00",
         true,
         "",
         "0806201359",
         ""},
        {"hotel id out of range",
         false,
         "0",
         "01",
         "101",
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         {0, 0, "16383", Fixed},
         in2008,
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         "",
         true,
         "酒店标识16383超出范围0-16382",
         "",
         ""},
        {"hotel id not a number: nothing else is worked out",
         false,
         "0",
         "64",
         "001",
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         {0, 0, "", Fixed},
         in2008,
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         "",
         false,
         "",
         "",
         ""},
        {"lock number not six digits",
         false,
         "0",
         "1",
         "101",
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         {0, 0, "1343", Fixed},
         in2008,
         EncodeDateTime(2008, 6, 20, 14, 30),
         EncodeDateTime(2008, 6, 22, 12, 0),
         "",
         true,
         "锁号01101不是6位数字",
         "",
         ""},
        {"lock number out of range before the check-out",
         false,
         "0",
         "64",
         "001",
         EncodeDateTime(2026, 12, 13, 14, 0),
         EncodeDateTime(2026, 12, 15, 12, 0),
         {0, 0, "1343", Fixed},
         in2026,
         EncodeDateTime(2026, 12, 13, 14, 0),
         EncodeDateTime(2026, 12, 15, 12, 0),
         "",
         true,
         "锁号064001超出范围(楼号0-7, 楼层00-63, 房号000-127)",
         "",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Everything except building, floor, room and the times is the same in every case, so only
        // the fields under test vary.
        TGuestCardRequest request;
        request.RegisterId = "R1";
        request.BuildingCode = c.building;
        request.FloorCode = c.floor;
        request.RoomNo = c.room;
        request.GuestName = "Li";
        request.CheckInTime = c.checkIn;
        request.CheckOutTime = c.checkOut;
        // IsCopy is set so the check below can show it reaches the order unchanged.
        request.IsCopy = true;
        // AsTyped requests skip both delays. In the fourth case, delays of 30 and 45 are set, yet
        // the times stay 14:30 and 12:00.
        request.AsTyped = c.asTyped;
        // The order carries its refusals as values; none is thrown here, and later stages act on
        // them.
        const TGuestCardOrder order = GuestCardOrder(request, c.rules, c.now);
        EXPECT_EQ(order.RegisterId, "R1");
        EXPECT_EQ(order.GuestName, "Li");
        EXPECT_TRUE(order.IsCopy);
        // LockNo joins building, floor and room as given, also when a piece is short, as in the
        // five-character 01101.
        EXPECT_EQ(order.LockNo(), std::string(c.building) + c.floor + c.room);
        EXPECT_EQ(Minute(order.CheckInTime), Minute(c.orderCheckIn));
        EXPECT_EQ(Minute(order.CheckOutTime), Minute(c.orderCheckOut));
        // A stay refusal concerns the stay itself, such as a check-out before the check-in. It
        // appears even when the card's times could be encoded.
        EXPECT_EQ(order.StayRefusal.value_or(""), c.stayRefusal);
        // The hotel id text is kept as configured, an empty one included, whether or not it reads
        // as a number.
        EXPECT_EQ(order.Encoder.HotelIdText, c.rules.HotelID);
        EXPECT_EQ(order.Encoder.HotelId.has_value(), c.hotelIdReads);
        // When several encoder checks would fail, one refusal is kept. The floor-64 stay of 2026
        // under fixed years reports the lock number, not the year. An unreadable hotel id yields
        // no refusal and no check-out text at all.
        EXPECT_EQ(order.Encoder.Refusal.value_or(""), c.encoderRefusal);
        EXPECT_EQ(order.Encoder.CheckOut.Text, c.cardCheckOut);
        // Capped is only a note for the log. A rolling check-out past the cycle's end, 2 January
        // 2032, is written as 31 December 2031 23:59 and is not refused.
        EXPECT_EQ(order.Encoder.CheckOut.Capped.value_or(""), c.capped);
        if (c.hotelIdReads) {
            // HotelIdOrThrow gives the number when the text reads as one, and otherwise throws
            // EConvertError.
            EXPECT_EQ(order.Encoder.HotelIdOrThrow(), std::stoi(c.rules.HotelID));
        } else {
            EXPECT_THROW(order.Encoder.HotelIdOrThrow(), EConvertError);
        }
    }
}

// The same stay asked by the hotel's system over XML and by a PMS over the
// key link: the driver gets the same order, or both refuse it with the same
// reason before a card number is used.
class BothFrontEndsTest : public ::testing::Test {
protected:
    // Builds a fresh service state for each case over a new Option.ini with CurrentCardNo=1234.
    // State is reset before Dir is replaced, so no state outlives the directory it was made over.
    void Start(const std::string &hotelId, const std::string &cardYears, int delay, int delay2)
    {
        State.reset();
        Dir.emplace();
        WriteOptionIni(Dir->Path(),
                       {{"DoorlockOption",
                         {"HotelID=" + hotelId, "CurrentCardNo=1234", "CardYears=" + cardYears}}});
        CreateClientMdb(Dir->Path() + "Client.mdb");
        State.emplace(Dir->Path());
        // The delays are set on the loaded options directly, after the state is constructed.
        State->SysOption.DelayMinutes = delay;
        State->SysOption.DelayMinutes2 = delay2;
        Lock.Writes.clear();
        // Card numbers come from the state's record store, as with the real driver, so both front
        // ends draw from one counter.
        Lock.Counter = State->RecordStore.get();
        // Both the XML handler and the key link session reach the lock through this current
        // driver.
        SetCurrentDoorlock(&Lock);
    }
    // Clears the current driver so that no later test points at this fixture's Lock.
    void TearDown() override { SetCurrentDoorlock(nullptr); }

    // Sends one IssueCard request through a new handler. The callback keeps the last bytes it is
    // given, and those are returned as the answer.
    std::string Xml(const TIssueCardFields &fields)
    {
        std::string answer;
        TDoorlockMessageHandler(*State).ProcessRequest(
            [&answer](std::string_view bytes) { answer = std::string(bytes); },
            IssueCardRequest(fields));
        return answer;
    }
    TKeyLinkRecord KeyLink(const std::string &text)
    {
        // The room map sends the key link's RN 1101 to building 0, floor 01, room 101, the same
        // lock the XML fields name.
        TKeyLinkSession session(*State, TRoomMap({{"1101", "0,01,101"}}, "0,2,2"), TKeyLinkRules{});
        std::string fault;
        // On a parse failure, fault holds the reason, which the expectation prints.
        const std::optional<TKeyLinkRecord> record = ParseKeyLinkRecord(text, fault);
        EXPECT_TRUE(record) << fault;
        TKeyEncoder encoder;
        // The encoder carries only the fake driver, so the key record's card writes land in
        // Lock.Writes.
        encoder.Doorlock = &Lock;
        const TKeyLinkReply reply = session.KeyRecord(*record, encoder);
        // The first record of the reply is the answer. An empty record is returned when the reply
        // has none, so its fields read as empty.
        return reply.Records.empty() ? TKeyLinkRecord{} : reply.Records[0];
    }

    // Optional so that Start can replace the directory and the state between the cases of one
    // test.
    std::optional<TTempDir> Dir;
    std::optional<TServiceState> State;
    TFakeDoorlock Lock;
};

// "yyyy-mm-dd" and "hh:nn:ss" as the XML request gives a day and a time,
// "yymmdd" and "hhnnss" as the key link does.
struct TStayDay {
    std::string XmlDate, XmlTime, Date, Time;
};
// Formats one moment both ways. The key link time keeps its seconds here, and the caller trims the
// check-out time to hhnn.
TStayDay StayDay(TDateTime value)
{
    return {FormatDateTime("yyyy-mm-dd", value), FormatDateTime("hh:nn:ss", value),
            FormatDateTime("yymmdd", value), FormatDateTime("hhnnss", value)};
}

TEST_F(BothFrontEndsTest, TheSameStayIsTheSameOrderOrTheSameRefusal)
{
    // Midnight today, so today + 0.5 is noon and today + 2.5 is noon two days later.
    const TDateTime today = std::floor(Now());
    // The cycle is taken from the current year, so the expected refusal text holds whenever the
    // test runs. A first year of 2016 gives 2016-2031.
    const int first = en24::CycleFirstYear(DecodeDateTime(Now()).Year);
    const std::string cycle = std::to_string(first) + "-" + std::to_string(first + 15);
    // Each case is asked once over XML and once as a KR key record, with the same delays. For
    // example, "a stay of today under rolling" moves the noon check-in back 10 minutes and the
    // check-out forward 20.
    struct {
        const char *name;
        std::string hotelId, cardYears;
        int delay, delay2;
        std::string room;                    // the key link's RN
        std::string building, floor, roomNo; // the XML request's
        TDateTime checkIn, checkOut;
        // The order: DelayMinutes off the check-in, DelayMinutes2 onto the
        // check-out.
        TDateTime orderCheckIn, orderCheckOut;
        // What the key link answers with RF, the XML request's log after
        // "拒绝写卡: " for a stay refused; "" when the card goes to the lock.
        std::string refusal;
        bool stayRefused; // refused whatever the encoder (XML: the lock is not called)
    } cases[] = {
        {"a stay of 2008 under 2000-2015", "1343", "2000-2015", 0, 0, "1101", "0", "01", "101",
         EncodeDateTime(2008, 6, 20, 14, 30), EncodeDateTime(2008, 6, 22, 12, 0),
         EncodeDateTime(2008, 6, 20, 14, 30), EncodeDateTime(2008, 6, 22, 12, 0), "", false},
        {"the delays", "1343", "2000-2015", 30, -90, "1101", "0", "01", "101",
         EncodeDateTime(2008, 6, 20, 14, 30), EncodeDateTime(2008, 6, 22, 12, 0),
         EncodeDateTime(2008, 6, 20, 14, 0), EncodeDateTime(2008, 6, 22, 10, 30), "", false},
        {"a stay of today under rolling", "1343", "rolling", 10, 20, "1101", "0", "01", "101",
         today + 0.5, today + 2.5, IncMinute(today + 0.5, -10), IncMinute(today + 2.5, 20), "",
         false},
        {"a stay of today under 2000-2015", "1343", "2000-2015", 0, 0, "1101", "0", "01", "101",
         today + 0.5, today + 2.5, today + 0.5, today + 2.5,
         "退房日期" + FormatDateTime("yyyy-mm-dd", today + 2) + "超出卡片可存的年份2000-2015",
         false},
        {"a stay of 2015 under rolling", "1343", "rolling", 0, 0, "1101", "0", "01", "101",
         EncodeDateTime(2015, 12, 14, 12, 0), EncodeDateTime(2015, 12, 16, 12, 0),
         EncodeDateTime(2015, 12, 14, 12, 0), EncodeDateTime(2015, 12, 16, 12, 0),
         "退房日期2015-12-16早于当前卡片年份周期" + cycle + ", 门锁会读作将来的日期", false},
        {"a check-out before the check-in", "1343", "2000-2015", 0, 0, "1101", "0", "01", "101",
         EncodeDateTime(2008, 6, 22, 14, 30), EncodeDateTime(2008, 6, 21, 12, 0),
         EncodeDateTime(2008, 6, 22, 14, 30), EncodeDateTime(2008, 6, 21, 12, 0),
         "退房时间2008-06-21 12:00早于入住时间2008-06-22 14:30", true},
        {"floor 64 is no floor of the locks", "1343", "2000-2015", 0, 0, "6401", "0", "64", "001",
         EncodeDateTime(2008, 6, 20, 14, 30), EncodeDateTime(2008, 6, 22, 12, 0),
         EncodeDateTime(2008, 6, 20, 14, 30), EncodeDateTime(2008, 6, 22, 12, 0),
         "锁号064001超出范围(楼号0-7, 楼层00-63, 房号000-127)", false},
        {"a hotel id beyond the encoder's", "16383", "2000-2015", 0, 0, "1101", "0", "01", "101",
         EncodeDateTime(2008, 6, 20, 14, 30), EncodeDateTime(2008, 6, 22, 12, 0),
         EncodeDateTime(2008, 6, 20, 14, 30), EncodeDateTime(2008, 6, 22, 12, 0),
         "酒店标识16383超出范围0-16382", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state per case, so Lock.Writes and the log hold only this case's requests.
        Start(c.hotelId, c.cardYears, c.delay, c.delay2);
        const TStayDay in = StayDay(c.checkIn), out = StayDay(c.checkOut);

        TIssueCardFields fields;
        fields.RoomBuildingCode = c.building;
        fields.RoomFloorCode = c.floor;
        fields.RoomNo = c.roomNo;
        fields.CheckInDate = in.XmlDate;
        fields.CheckInTime = in.XmlTime;
        fields.CheckOutDate = out.XmlDate;
        fields.CheckOutTime = out.XmlTime;
        // The XML request goes first. When both reach the lock, Writes[0] is its order and
        // Writes[1] is the key link's.
        const std::string xmlAnswer = Xml(fields);
        // G# carries the register id and GN the guest name. DA and TI carry the check-in, GD and
        // DT the check-out, with DT as hhnn only.
        const TKeyLinkRecord keyAnswer =
            KeyLink("KR|KTN|RN" + c.room + "|G#R0001|GNTest Guest|DA" + in.Date + "|TI" + in.Time +
                    "|GD" + out.Date + "|DT" + out.Time.substr(0, 4) + "|");

        if (c.stayRefused) {
            // Neither asks the lock; the XML request says why in the log.
            EXPECT_TRUE(Lock.Writes.empty());
            // A stay refusal ends the XML request with ResultCode 500 before the lock is asked.
            EXPECT_EQ(AnswerField(xmlAnswer, "ResultCode"), "500");
            EXPECT_TRUE(Contains(LogMessages(Dir->Path()), "拒绝写卡: " + c.refusal));
        } else {
            // The XML order reaches the lock, whose encoder check refuses it
            // or not; the key link's refusal comes before the lock. Both are
            // the same order.
            ASSERT_EQ(Lock.Writes.size(), c.refusal.empty() ? 2u : 1u);
        }
        // The key link answers RF with the refusal text as CT, for stay refusals and encoder
        // refusals alike.
        if (!c.refusal.empty()) {
            EXPECT_EQ(keyAnswer.Field("AS"), "RF");
            EXPECT_EQ(keyAnswer.Field("CT"), c.refusal);
        } else {
            EXPECT_EQ(keyAnswer.Field("AS"), "OK");
        }
        // Every write is checked against the key record's register id and guest name. For the XML
        // write to pass, the request built by IssueCardRequest must carry the same values.
        for (const TFakeDoorlock::TWrite &write : Lock.Writes) {
            const TGuestCardOrder &order = write.Order;
            EXPECT_EQ(order.RegisterId, "R0001");
            EXPECT_EQ(order.GuestName, "Test Guest");
            EXPECT_EQ(order.LockNo(), c.building + c.floor + c.roomNo);
            EXPECT_NEAR(order.CheckInTime, c.orderCheckIn, kTimeSlack);
            EXPECT_NEAR(order.CheckOutTime, c.orderCheckOut, kTimeSlack);
            // Orders that reach the lock in these cases carry no stay refusal.
            EXPECT_FALSE(order.StayRefusal);
            // The encoder refusal travels inside the order, for the driver's own encoder check to
            // act on.
            EXPECT_EQ(order.Encoder.Refusal.value_or(""), c.refusal);
        }
        // Equal check-out text shows that both front ends would put the same time on the card.
        if (Lock.Writes.size() == 2) {
            EXPECT_EQ(Lock.Writes[0].Order.Encoder.CheckOut.Text,
                      Lock.Writes[1].Order.Encoder.CheckOut.Text);
            EXPECT_FALSE(Lock.Writes[0].Order.Encoder.CheckOut.Text.empty());
        }
    }
}

TEST_F(BothFrontEndsTest, AHotelIdThatIsNoNumberStopsTheXmlRequestAtTheLockAndIsRefusedOnTheKeyLink)
{
    // HotelID 13x does not read as a number.
    Start("13x", "2000-2015", 0, 0);
    // The key link checks the hotel id before any card work and refuses with its own text, so no
    // write is made.
    const TKeyLinkRecord keyAnswer = KeyLink("KR|KTN|RN1101|DA080620|TI143000|GD080622|");
    EXPECT_EQ(keyAnswer.Field("AS"), "RF");
    EXPECT_EQ(keyAnswer.Field("CT"), "酒店标识(HotelID)未设置或不是数字");
    EXPECT_TRUE(Lock.Writes.empty());
    // The XML request's order goes to the lock, whose driver stops on it
    // (the encoder's driver, after opening its port).
    EXPECT_EQ(AnswerField(Xml({}), "ResultCode"), "200");
    ASSERT_EQ(Lock.Writes.size(), 1u);
    // HotelId stays empty, and HotelIdOrThrow throws for whichever driver reads it.
    EXPECT_FALSE(Lock.Writes[0].Order.Encoder.HotelId);
    EXPECT_THROW(Lock.Writes[0].Order.Encoder.HotelIdOrThrow(), EConvertError);
}

// The encoder a request goes to, by the one rule: the XML request names it
// by its extra child, a key record by KC, else by WS; else [Workstations],
// else the default. Without [Encoders] the one encoder, whatever is asked.
TEST(EncoderChoice, OneRuleForTheXmlRequestsAndTheKeyRecords)
{
    TTempDir dir;
    WriteOptionIni(dir.Path(), {{"DoorlockOption", {"HotelID=1"}},
                                {"Encoders", {"Front=COM1", "Desk2=COM2", "Back=COM3"}},
                                {"Workstations", {"127.0.0.2=Desk2", "127.0.1.0/24=Back"}}});
    CreateClientMdb(dir.Path() + "Client.mdb");
    TServiceState state(dir.Path());
    // Two sets are built over the same Option.ini. One is built from its [Encoders] list; the
    // other from PortName alone, which ignores the list.
    TEncoderSet listed(ReadEncoderConfig(dir.Path() + "Option.ini"), state.Option, state.LogFile,
                       *state.RecordStore);
    TEncoderSet single(PortNameEncoderConfig(dir.Path() + "Option.ini"), state.Option,
                       state.LogFile, *state.RecordStore);
    // The cases show that an unknown name, whether an XML child or a KC, yields no encoder rather
    // than a fallback. A WS that names no encoder is passed over in favour of the client address.
    struct {
        const char *name;
        std::string named, workstation, client;
        const char *chosen;      // the encoder's name; nullptr: none (the name is unknown)
        const char *withoutList; // without [Encoders]
    } cases[] = {
        // As the XML requests ask: a name, or none.
        {"XML: named", "Back", "", "127.0.0.2", "Back", ""},
        {"XML: named in another letter case", "desk2", "", "127.0.0.9", "Desk2", ""},
        {"XML: an unknown name", "Desk9", "", "127.0.0.2", nullptr, ""},
        {"XML: no name, the workstation's", "", "", "127.0.0.2", "Desk2", ""},
        {"XML: no name, a workstation of a range", "", "", "127.0.1.7", "Back", ""},
        {"XML: no name, no workstation", "", "", "127.0.0.9", "Front", ""},
        // As the key records ask: KC, WS.
        {"KR: KC before WS", "Back", "Desk2", "127.0.0.9", "Back", ""},
        {"KR: an unknown KC", "Desk9", "Desk2", "127.0.0.9", nullptr, ""},
        {"KR: WS when it is an encoder's name", "", "Desk2", "127.0.1.7", "Desk2", ""},
        {"KR: WS that is none is passed over", "", "Room 12", "127.0.1.7", "Back", ""},
        {"KR: neither", "", "", "127.0.0.9", "Front", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fields are the named encoder, the workstation and the client address; the XML cases
        // leave the workstation empty.
        const TEncoderAsk ask{c.named, c.workstation, *TNetAddress::Parse(c.client)};
        // Choose returns nullptr when the request names an encoder that is not listed.
        TEncoder *chosen = listed.Choose(ask);
        if (c.chosen == nullptr) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            ASSERT_NE(chosen, nullptr);
            // Names come back as listed, so desk2 gives Desk2.
            EXPECT_EQ(chosen->Name(), c.chosen);
        }
        // The PortName set answers every ask with its default encoder, unknown names included.
        EXPECT_EQ(single.Choose(ask), &single.Default());
    }
}

// The key records' encoder from the service: its lock driver, the lock held
// around its card operations and the look at the card, or why there is none.
TEST(EncoderChoice, AKeyRecordGetsTheDriverTheLockAndTheLookOfItsEncoder)
{
    TTempDir dir;
    WriteOptionIni(dir.Path(),
                   {{"DoorlockOption", {"HotelID=1"}}, {"Encoders", {"Front=COM1", "Desk2=COM2"}}});
    CreateClientMdb(dir.Path() + "Client.mdb");
    // A whole service is built over this Option.ini, with Front at index 0 and Desk2 at index 1.
    TDoorlockService service(dir.Path());
    const TNetAddress client = *TNetAddress::Parse("127.0.0.1");
    struct {
        const char *record;
        int encoder; // -1: none
        const char *fault;
    } cases[] = {
        {"KR|KCDesk2|", 1, ""},
        {"KR|KC Desk2 |WSFront|", 1, ""},
        {"KR|WSdesk2|", 1, ""},
        {"KR|", 0, ""},
        {"KR|KCDesk9|WSDesk2|", -1, "编码器Desk9不在Option.ini的[Encoders]中"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        std::string fault;
        const std::optional<TKeyLinkRecord> record = ParseKeyLinkRecord(c.record, fault);
        ASSERT_TRUE(record) << fault;
        // EncoderForKeyRecord picks the encoder from KC, WS and the client address, and returns
        // its driver, its turn and its card looker together.
        const TKeyEncoder encoder = service.EncoderForKeyRecord(*record, client);
        EXPECT_EQ(encoder.Fault, c.fault);
        // An unknown KC gives the fault text and no driver, turn or looker, even though WSDesk2
        // names a listed encoder.
        if (c.encoder < 0) {
            EXPECT_EQ(encoder.Doorlock, nullptr);
            EXPECT_EQ(encoder.Turn, nullptr);
            EXPECT_EQ(encoder.Looker, nullptr);
            continue;
        }
        TEncoder &expected = service.Encoders().At(static_cast<size_t>(c.encoder));
        EXPECT_EQ(encoder.Doorlock, service.DoorlockFor(expected));
        EXPECT_EQ(encoder.Turn, &expected.Turn());
        // The encoder's own driver also serves as its card looker.
        EXPECT_EQ(encoder.Looker, static_cast<TCardLooker *>(&expected.Driver()));
    }
    // A lock driver put in the default encoder's place drives its cards, and
    // without the encoder's driver there is no look at the card.
    TFakeDoorlock replacement;
    // The replacement driver takes the place of the default encoder's own driver.
    SetCurrentDoorlock(&replacement);
    const TKeyEncoder encoder = service.EncoderForKeyRecord(TKeyLinkRecord{"KR", {}}, client);
    EXPECT_EQ(encoder.Doorlock, &replacement);
    EXPECT_EQ(encoder.Turn, &service.Encoders().At(0).Turn());
    // The replacement is not the encoder's driver, so no looker is given. The turn is still
    // encoder 0's, so requests keep their order on that encoder.
    EXPECT_EQ(encoder.Looker, nullptr);
    // Restores the service's own driver before the replacement goes out of scope, so nothing is
    // left pointing at the local fake.
    SetCurrentDoorlock(&service.NorvikDoorLock());
}

// A lock driver of the old kind: only the seven operations.
class TOldKindDoorlock : public TBaseDoorlock {
public:
    // The arguments of each WriteCard call as received, with building, floor and room joined into
    // one lock number.
    struct TWrite {
        std::string RegisterId, LockNo, GuestName;
        TDateTime CheckInDate, CheckInTime, CheckOutDate, CheckOutTime;
        bool IsCopy;
    };
    std::vector<TWrite> Writes;
    bool Succeed = true;
    int64_t ReadGives = 0; // what ReadCard puts in cardNo

    // Fills cardNo with 77 whether the write succeeds or not.
    bool WriteCard(const std::string &registerId, const std::string &building,
                   const std::string &floor, const std::string &room, const std::string &guestName,
                   TDateTime checkInDate, TDateTime checkInTime, TDateTime checkOutDate,
                   TDateTime checkOutTime, bool isCopy, int64_t &cardNo) override
    {
        Writes.push_back({registerId, building + floor + room, guestName, checkInDate, checkInTime,
                          checkOutDate, checkOutTime, isCopy});
        cardNo = 77;
        return Succeed;
    }
    // Puts ReadGives into cardNo even on failure, so a failed read can hand back a negative
    // number.
    bool ReadCard(int64_t &cardNo) override
    {
        cardNo = ReadGives;
        return Succeed;
    }
    bool EraseCard() override { return Succeed; }
};

TEST(OldKindOfDriver, TakesTheOrderThroughItsSevenOperations)
{
    TGuestCardRequest request;
    request.RegisterId = "R1";
    request.BuildingCode = "0";
    request.FloorCode = "01";
    request.RoomNo = "101";
    request.GuestName = "Li";
    request.CheckInTime = EncodeDateTime(2008, 6, 20, 14, 30);
    request.CheckOutTime = EncodeDateTime(2008, 6, 22, 12, 0);
    request.IsCopy = true;
    // The encoder check is the encoder's driver's: a driver of another kind
    // writes an order it would refuse.
    const TGuestCardOrder order =
        GuestCardOrder(request, {0, 0, "16383", Fixed}, EncodeDateTime(2008, 6, 1));
    ASSERT_TRUE(order.Encoder.Refusal);
    // The start time passed to WriteGuestCard, distinct from the stay's 14:30 check-in.
    const TDateTime start = EncodeDateTime(2008, 6, 20, 9, 0);

    // Each case gives the old driver's behaviour and what the adapted read should report. A failed
    // read with cardNo -99 comes back as CardNo 0 with LibraryResult -99, while a failed read of 0
    // has no library result.
    struct {
        bool succeed;
        int64_t readGives;
        bool done;
        int64_t readCardNo;
        std::optional<int32_t> readResult;
    } cases[] = {
        {true, 4711, true, 4711, std::nullopt},
        {false, -99, false, 0, -99},
        {false, 0, false, 0, std::nullopt}, // a driver that says nothing
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.readGives));
        TOldKindDoorlock lock;
        lock.Succeed = c.succeed;
        lock.ReadGives = c.readGives;
        // Calls go through the base class, which carries the order operations onto the old ones.
        TBaseDoorlock &doorlock = lock;

        // The old driver writes the order although it carries an encoder refusal, and the result
        // reports no Refusal.
        const TCardResult written = doorlock.WriteGuestCard(order, start);
        EXPECT_EQ(written.Done, c.done);
        // The number WriteCard filled in is reported, even when the write failed.
        EXPECT_EQ(written.CardNo, 77);
        // Written results from this driver carry no library code in any of the cases.
        EXPECT_FALSE(written.LibraryResult);
        EXPECT_FALSE(written.Refusal);
        ASSERT_EQ(lock.Writes.size(), 1u);
        const TOldKindDoorlock::TWrite &write = lock.Writes[0];
        EXPECT_EQ(write.RegisterId, "R1");
        // Building 0, floor 01 and room 101 joined together.
        EXPECT_EQ(write.LockNo, "001101");
        EXPECT_EQ(write.GuestName, "Li");
        // Both check-in arguments receive the start time, not the order's check-in.
        EXPECT_EQ(write.CheckInDate, start);
        EXPECT_EQ(write.CheckInTime, start);
        // Both check-out arguments receive the order's check-out time.
        EXPECT_EQ(write.CheckOutDate, order.CheckOutTime);
        EXPECT_EQ(write.CheckOutTime, order.CheckOutTime);
        EXPECT_TRUE(write.IsCopy);

        const TCardResult read = doorlock.ReadGuestCard();
        EXPECT_EQ(read.Done, c.done);
        // On success this is the number read; on failure it is 0.
        EXPECT_EQ(read.CardNo, c.readCardNo);
        EXPECT_EQ(read.LibraryResult, c.readResult);
        // The driver's bool from EraseCard becomes Done.
        EXPECT_EQ(doorlock.EraseGuestCard().Done, c.done);
    }
}

} // namespace
