// The hotel's worked example, byte for byte, through a real TCP connection
// and the encoder simulator; requests for cards the encoder would refuse.
#include "ServiceFixture.h"

// The service starts from CurrentCardNo=1234, so the first card written takes number 1235.
TEST_F(ServiceFixture, WorkedExampleOfAGuestCard)
{
    StartService();
    Sim->PutCard(ErasedCard);
    const std::string request =
        "<DoorRequest type=\"IssueCard\"><RequestID>77</RequestID><RegisterId>R0001</RegisterId>"
        "<RoomBuildingCode>0</RoomBuildingCode><RoomFloorCode>01</RoomFloorCode><RoomNo>101"
        "</RoomNo><GuestName>Test Guest</GuestName><CheckInDate>2008-06-20</CheckInDate>"
        "<CheckInTime>14:30:00</CheckInTime><CheckOutDate>2008-06-22</CheckOutDate>"
        "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>False</IsCopy></DoorRequest>";

    // The request goes out with one NUL byte appended by hand, so the exact bytes on the wire are
    // set here; the answer is expected with one trailing NUL as well.
    const TExchange exchange = Exchange(Port(), request + std::string(1, '\0'));

    const std::string answer = "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                               "<ResultMessage>发卡成功</ResultMessage><CardNo>1235</CardNo>"
                               "</DoorResponse>";
    EXPECT_EQ(exchange.Received, answer + std::string(1, '\0'));
    // After its single answer the service closes the connection.
    EXPECT_TRUE(exchange.Closed);
    // Card 1235 (00 04 D3), guest card 0x60, hotel 1343 (05 3F), lock 001101
    // (room 101 = 0x65, floor 1 * 4 + building 0), generation 1, check-out
    // 08-06 22 12:00 (86, 16, 60).
    EXPECT_EQ(Sim->Card(),
              (TRecord{0x00, 0x04, 0xD3, 0x60, 0x05, 0x3F, 0x65, 0x04, 0x01, 0x86, 0x16, 0x60}));
    EXPECT_EQ(Sim->OverlapCount(), 0);
    // The whole log of a fresh service: one request block, from "收到消息: " to "完成一次操作", with the
    // port opened before the card is written.
    const std::vector<std::string> log = {"收到消息: ",           request,
                                          "执行操作->",           "串口COM1打开成功",
                                          "写卡成功,卡号为:1235", "房间(101)发卡成功",
                                          "完成一次操作"};
    EXPECT_EQ(Log(), log);
    // Option.ini's CurrentCardNo moves forward by one with each card written.
    EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1235");
    // Shown holds only what the listener callback passed on, which here is just the start-up line.
    EXPECT_EQ(Shown, std::vector<std::string>{"门锁接口监听服务器已经启动..."});
}

TEST_F(ServiceFixture, CardsTheEncoderWouldRefuseAreRefusedBeforeANumberIsTaken)
{
    StartService();
    Sim->PutCard(ErasedCard);
    // The lock number is the building code, floor code and room number joined together: 0 + 01 +
    // 1101 gives the seven digits 0011101, and 0 + 01 + 11 gives the five digits 00111.
    struct {
        const char *name;
        std::string hotelId;
        TIssueCardFields fields;
        std::string reason;
    } cases[] = {
        {"room text too long: would be cut to lock 001110",
         "1343",
         {.RoomFloorCode = "01", .RoomNo = "1101"},
         "锁号0011101不是6位数字"},
        {"lock number short", "1343", {.RoomNo = "11"}, "锁号00111不是6位数字"},
        {"not digits", "1343", {.RoomFloorCode = "0A"}, "锁号00A101不是6位数字"},
        {"building out of range",
         "1343",
         {.RoomBuildingCode = "8"},
         "锁号801101超出范围(楼号0-7, 楼层00-63, 房号000-127)"},
        {"check-out after 2015",
         "1343",
         {.CheckOutDate = "2016-01-01"},
         "退房日期2016-01-01超出卡片可存的年份2000-2015"},
        {"hotel id out of range", "16383", {}, "酒店标识16383超出范围0-16382"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // HotelID is changed in the running service's state, so the cases need no restart.
        Service->State().Option.HotelID = c.hotelId;
        const size_t logBefore = Log().size();
        const TExchange exchange = Send(IssueCardRequest(c.fields));
        EXPECT_EQ(exchange.Received, DoorResponse("500", "发卡失败", 0));
        EXPECT_TRUE(exchange.Closed);
        const auto log = Log();
        // Adding 3 skips the "收到消息: ", request text and "执行操作->" lines that every request logs
        // first; these refusals come after the port has opened.
        EXPECT_EQ(
            std::vector<std::string>(log.begin() + static_cast<long>(logBefore) + 3, log.end()),
            (std::vector<std::string>{"串口COM1打开成功", "拒绝写卡: " + c.reason,
                                      "房间(" + c.fields.RoomNo + ")发卡失败", "完成一次操作"}));
        // Each refusal leaves the counter at 1234, so no number is used up.
        EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1234");
    }
    // Across all six cases no write-card frame reached the simulator.
    EXPECT_EQ(WriteFrames(), 0u);
    // The next card gets the next number.
    Service->State().Option.HotelID = "1343";
    // With HotelID restored, the next card still gets 1235.
    EXPECT_EQ(Send(IssueCardRequest()).Received, DoorResponse("200", "发卡成功", 1235));
}

TEST_F(ServiceFixture, TodaysStayIsWrittenWithTheRollingCardYears)
{
    // With CardYears=rolling, a check-out date outside 2000-2015 can still be written.
    StartService({"HotelID=1343", "CurrentCardNo=1234", "CardYears=rolling"});
    Sim->PutCard(ErasedCard);
    EXPECT_EQ(Send(IssueCardRequest(StayOfToday())).Received,
              DoorResponse("200", "发卡成功", 1235));
    // The packed check-out: year modulo 16 * 16 + month, (minute div 8) * 32
    // + day, hour * 8 + minute mod 8; 12:00 gives 0 and 0x60.
    const TDateTimeParts checkOut = DecodeDateTime(Now() + 2);
    // The first nine bytes match the worked example; only the two date bytes depend on today's
    // date.
    EXPECT_EQ(Sim->Card(), (TRecord{0x00, 0x04, 0xD3, 0x60, 0x05, 0x3F, 0x65, 0x04, 0x01,
                                    static_cast<uint8_t>(checkOut.Year % 16 * 16 + checkOut.Month),
                                    static_cast<uint8_t>(checkOut.Day), 0x60}));
    EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1235");
}

TEST_F(ServiceFixture, TodaysStayIsRefusedWithTheDefaultCardYearsBeforeANumberIsTaken)
{
    // The default card years are 2000-2015, so today's stay falls outside them.
    StartService();
    Sim->PutCard(ErasedCard);
    const TIssueCardFields stay = StayOfToday();
    EXPECT_EQ(Send(IssueCardRequest(stay)).Received, DoorResponse("500", "发卡失败", 0));
    EXPECT_TRUE(
        Contains(Log(), "拒绝写卡: 退房日期" + stay.CheckOutDate + "超出卡片可存的年份2000-2015"));
    EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1234");
    EXPECT_EQ(WriteFrames(), 0u);
}

TEST_F(ServiceFixture, CheckOutBeforeCheckInIsRefusedBeforeANumberIsTaken)
{
    // SaveDoorlockRecord=1 makes the service record attempts in T_IssueCardRecord, which the test
    // queries at the end.
    StartService({"HotelID=1343", "CurrentCardNo=1234", "SaveDoorlockRecord=1"});
    Sim->PutCard(ErasedCard);
    TIssueCardFields fields;
    fields.CheckInDate = "2008-06-22";
    fields.CheckOutDate = "2008-06-20";
    const std::string request = IssueCardRequest(fields);
    EXPECT_EQ(Send(request).Received, DoorResponse("500", "发卡失败", 0));
    // No "串口COM1打开成功" line appears: this check runs before the port is opened, unlike the lock and
    // year checks above.
    const std::vector<std::string> log = {
        "收到消息: ",        request,
        "执行操作->",        "拒绝写卡: 退房时间2008-06-20 12:00早于入住时间2008-06-22 14:30",
        "房间(101)发卡失败", "完成一次操作"};
    EXPECT_EQ(Log(), log);
    EXPECT_EQ(IniValue(Dir.Path(), "CurrentCardNo"), "1234");
    // The refusal sends no write frame and leaves CurrentCardNo unchanged, as in the other
    // refusals.
    EXPECT_EQ(WriteFrames(), 0u);
    // The attempt is recorded as every failed one is, with no card number.
    EXPECT_EQ(QueryRows(Dir.Path() + "Client.mdb", "select CardNo from T_IssueCardRecord"),
              (std::vector<std::vector<std::string>>{{"0"}}));
}
