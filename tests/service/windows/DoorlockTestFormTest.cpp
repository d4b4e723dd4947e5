// The door lock test window against the encoder simulator on a
// pseudo-terminal (the library's COM1 through EN24_COM1), with a fresh
// Client.mdb and Option.ini in a temporary folder. Card writes run at the
// encoder's real pace (about three seconds each).
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <sqlite3.h>

#include "ClientMdb.h"
#include "DateTimeUnit.h"
#include "DoorlockServiceUnit.h"
#include "DoorlockTestFormUnit.h"
#include "EncoderSetUnit.h"
#include "EN24_C1.h"
#include "HexBytes.h"
#include "NorvikDoorLockUnit.h"
#include "SimulatedComPort.h"
#include "WindowTestSupport.h"

namespace {

const en24sim::EncoderSimulator::Record kErasedCard{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct TIssueRecord {
    QString RegisterId, CardNo, RoomNo, GuestName;
    int CardType = 0, IsCopy = 0;
    TDateTime LastCheckInTime = 0, CheckInTime = 0, CheckOutTime = 0; // to the second
};

// Under the default card years (2000-2015) the window's default check-out
// (two days from now) cannot go on a card, so writes under that rule that
// must succeed use this, with a check-in before it; CardYears=rolling in
// Option.ini writes the default stay (defaultStayIsWrittenUnderRollingYears).
const QString kCheckInOnCard = QStringLiteral("2015-06-20 12:00:00");
const QString kCheckOutOnCard = QStringLiteral("2015-06-22 12:00:00");

const QByteArray kRollingOptions =
    "[DoorlockOption]\r\nHotelID=1343\r\nCurrentCardNo=41\r\nSaveDoorlockRecord=1\r\n"
    "CardYears=rolling\r\n";

// The guest card the window's driver writes with its default room at hotel
// 1343, packed by hand: card number (3 bytes), kind 0x60 (no LLock), hotel id
// (2), lock 000101 read as building 0, floor 00, room 101 ((building / 4) *
// 128 + room, floor * 4 + building % 4), generation 1, then the check-out
// with the year as the card holds it (0 to 15): year * 16 + month, minute / 8
// * 32 + day, hour * 8 + minute % 8.
en24sim::EncoderSimulator::Record DefaultRoomGuestCard(int cardNo, int cardYear,
                                                       const QDateTime &checkOut)
{
    const QDate day = checkOut.date();
    const QTime time = checkOut.time();
    return {uint8_t(cardNo >> 16),
            uint8_t(cardNo >> 8),
            uint8_t(cardNo),
            0x60,
            0x05,
            0x3F,
            0x65,
            0x00,
            0x01,
            uint8_t(cardYear * 16 + day.month()),
            uint8_t(time.minute() / 8 * 32 + day.day()),
            uint8_t(time.hour() * 8 + time.minute() % 8)};
}

bool IsWriteFrame(const std::vector<uint8_t> &frame)
{
    return frame.size() > 2 && frame[2] == 0xEC;
}

// One second of slack: the window's texts carry whole seconds.
constexpr double kSecond = 1.0 / 86400;

} // namespace

class DoorlockTestFormTest : public QObject {
    Q_OBJECT

private:
    void StartService(const QByteArray &optionIni)
    {
        QFile file(Dir_->filePath(QStringLiteral("Option.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(optionIni);
        file.close();
        Service_ = std::make_unique<TDoorlockService>(Dir_->path().toStdString() + "/");
        // As the main window opens it: every encoder of the service.
        Form_ = std::make_unique<TDoorlockTestForm>(TestEncoders(*Service_), Service_->State());
        Form_->show();
    }

    // Presses button and waits until the operation's outcome is on the window.
    void Press(QPushButton *button)
    {
        QSignalSpy finished(Form_.get(), &TDoorlockTestForm::OperationFinished);
        button->click();
        QVERIFY(finished.wait(20000));
    }

    std::vector<TIssueRecord> IssueRecords()
    {
        std::vector<TIssueRecord> records;
        sqlite3 *db = nullptr;
        const QByteArray path = Dir_->filePath(QStringLiteral("Client.mdb")).toUtf8();
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return records;
        }
        sqlite3_stmt *query = nullptr;
        sqlite3_prepare_v2(db,
                           "select RegisterId, CardNo, RoomNo, GuestName, CardType, IsCopy, "
                           "LastCheckInTime, CheckInTime, CheckOutTime "
                           "from T_IssueCardRecord order by rowid",
                           -1, &query, nullptr);
        auto text = [query](int column) {
            const auto *value = sqlite3_column_text(query, column);
            return value ? QString::fromUtf8(reinterpret_cast<const char *>(value)) : QString();
        };
        // Stored as "yyyy-mm-dd hh:nn:ss.zzz"; the window's texts carry whole seconds.
        auto time = [&text](int column) {
            return StrToDateTime(text(column).left(19).toStdString());
        };
        while (query != nullptr && sqlite3_step(query) == SQLITE_ROW)
            records.push_back({text(0), text(1), text(2), text(3), sqlite3_column_int(query, 4),
                               sqlite3_column_int(query, 5), time(6), time(7), time(8)});
        sqlite3_finalize(query);
        sqlite3_close(db);
        return records;
    }

    QString Log()
    {
        return QString::fromUtf8(
            ReadFileBytes(QString::fromStdString(Service_->State().LogFile.FileName())));
    }

    std::unique_ptr<QTemporaryDir> Dir_;
    std::unique_ptr<en24sim::SimulatedComPort> Com1_;
    en24sim::EncoderSimulator &Encoder() { return Com1_->Encoder(); }
    std::unique_ptr<TDoorlockService> Service_;
    std::unique_ptr<TDoorlockTestForm> Form_;
    TUnexpectedMessages Unexpected_;

private slots:
    void init()
    {
        Dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(Dir_->isValid());
        CreateClientMdb(Dir_->filePath(QStringLiteral("Client.mdb")).toStdString());
        Com1_ = std::make_unique<en24sim::SimulatedComPort>(1);
        Unexpected_.Start();
    }

    void cleanup()
    {
        Form_.reset();
        Service_.reset();
        Com1_.reset();
        Dir_.reset();
        VERIFY_NO_UNEXPECTED_MESSAGES(Unexpected_);
    }

    void openingState()
    {
        const TDateTime before = Now();
        StartService("");
        const TDateTime after = Now();
        TDoorlockTestForm &form = *Form_;
        QCOMPARE(form.windowTitle(), QStringLiteral("测试"));
        QCOMPARE(form.size(), QSize(599, 394));
        QCOMPARE(form.RoomBuildingCodeTxt->text(), QStringLiteral("00"));
        QCOMPARE(form.RoomFloorCodeTxt->text(), QStringLiteral("01"));
        QCOMPARE(form.RoomNoTxt->text(), QStringLiteral("01"));
        VerifyControls(form, {{"OpenPortBtn", -1, 0, 0, 0, "打开串口"},
                              {"beepBtn", -1, 0, 0, 0, "Beep"},
                              {"ClosePortBtn", -1, 0, 0, 0, "关闭串口"},
                              {"Label2", -1, 0, 0, 0, "楼号:"},
                              {"RoomBuildingCodeTxt", -1, 0, 0, 0, "00"},
                              {"Label3", -1, 0, 0, 0, "楼层:"},
                              {"RoomFloorCodeTxt", -1, 0, 0, 0, "01"},
                              {"Label4", -1, 0, 0, 0, "房号:"},
                              {"RoomNoTxt", -1, 0, 0, 0, "01"},
                              {"Label7", -1, 0, 0, 0, "起始时间："},
                              {"Label8", -1, 0, 0, 0, "到"},
                              {"IsCopyCheckBox", -1, 0, 0, 0, "复制"},
                              {"WriteCardBtn", -1, 0, 0, 0, "写卡"},
                              {"Label1", -1, 0, 0, 0, "卡号"},
                              {"CardNoTxt", -1, 0, 0, 0, ""},
                              {"ReadCardBtn", -1, 0, 0, 0, "读卡"},
                              {"EraseCardBtn", -1, 0, 0, 0, "销卡"}});
        // One encoder: nothing to pick.
        QVERIFY(!form.EncoderLbl->isVisible());
        QVERIFY(!form.EncoderCmb->isVisible());
        QCOMPARE(form.focusWidget(), form.OpenPortBtn); // first in tab order
        QVERIFY(!form.IsCopyCheckBox->isChecked());
        QVERIFY(form.CardNoTxt->text().isEmpty());

        // One hour before and two days after the moment of opening.
        const QRegularExpression shape(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
        QVERIFY(shape.match(form.CheckInDateTimeTxt->text()).hasMatch());
        QVERIFY(shape.match(form.CheckOutDateTimeTxt->text()).hasMatch());
        const TDateTime checkIn = StrToDateTime(form.CheckInDateTimeTxt->text().toStdString());
        const TDateTime checkOut = StrToDateTime(form.CheckOutDateTimeTxt->text().toStdString());
        QVERIFY(checkIn >= IncMinute(before, -60) - kSecond && checkIn <= IncMinute(after, -60));
        QVERIFY(checkOut >= IncMinute(before, 2880) - kSecond &&
                checkOut <= IncMinute(after, 2880));

        const QList<QWidget *> order = {
            form.OpenPortBtn,        form.ClosePortBtn,        form.CardNoTxt,
            form.RoomNoTxt,          form.RoomFloorCodeTxt,    form.RoomBuildingCodeTxt,
            form.ReadCardBtn,        form.WriteCardBtn,        form.EraseCardBtn,
            form.CheckInDateTimeTxt, form.CheckOutDateTimeTxt, form.beepBtn,
            form.IsCopyCheckBox};
        VerifyTabOrder(order);
    }

    void beepOnlyWhileThePortIsOpen()
    {
        StartService("");
        Press(Form_->beepBtn);
        Press(Form_->OpenPortBtn);
        Press(Form_->beepBtn);
        Press(Form_->ClosePortBtn);
        QVERIFY(Encoder().WaitForFrames(1, std::chrono::seconds(2)));
        QCOMPARE(Encoder().BeepCount(), 1);
        QVERIFY(Log().contains(QStringLiteral("串口COM1打开成功")));
    }

    void readWithNoCardShowsTheLibrarysCode()
    {
        StartService("");
        Encoder().RemoveCard();
        Press(Form_->ReadCardBtn);
        // What the library answers on its own for the same encoder.
        const int32_t handle = OpenPort(1, 9600);
        QVERIFY(handle > 0);
        char cardInfo[129] = {};
        const int32_t code = GetCardInfo(handle, cardInfo);
        ClosePort(handle);
        QVERIFY(code <= 0);
        QCOMPARE(Form_->CardNoTxt->text(), QString::number(code));
        QVERIFY(Log().contains(QStringLiteral("读卡失败, 错误代码 r=") + QString::number(code)));
    }

    void everyWriteAddsARecord()
    {
        StartService(
            "[DoorlockOption]\r\nHotelID=1\r\nCurrentCardNo=41\r\nSaveDoorlockRecord=1\r\n");
        Form_->CheckInDateTimeTxt->setText(kCheckInOnCard);
        Form_->CheckOutDateTimeTxt->setText(kCheckOutOnCard);
        Encoder().PutCard(kErasedCard);
        Press(Form_->WriteCardBtn);
        Encoder().RemoveCard(); // this write fails, and is recorded all the same
        Press(Form_->WriteCardBtn);

        const std::vector<TIssueRecord> records = IssueRecords();
        QCOMPARE(records.size(), size_t(2));
        for (size_t i = 0; i < records.size(); ++i) {
            QVERIFY(records[i].RegisterId.isEmpty());
            QCOMPARE(records[i].CardNo, QString::number(42 + int(i)));
            QCOMPARE(records[i].RoomNo, QStringLiteral("000101")); // 00 + 01 + 01
            QCOMPARE(records[i].GuestName, QStringLiteral("Test"));
            QCOMPARE(records[i].CardType, 1);
            QCOMPARE(records[i].IsCopy, 0);
        }
        QVERIFY2(Log().contains(QStringLiteral("写卡成功,卡号为:42")), qPrintable(Log()));
        QVERIFY(Log().contains(QStringLiteral("写卡失败, 错误代码 r=")));
        QVERIFY(Form_->CardNoTxt->text().isEmpty()); // a write shows nothing
        QCOMPARE(Encoder().OverlapCount(), 0);
    }

    // The window's card operations go into the card history as the
    // window's, on the encoder it drives.
    void everyCardOperationIsKeptInTheCardHistory()
    {
        StartService("[DoorlockOption]\r\nHotelID=1\r\nCurrentCardNo=41\r\nCardHistory=1\r\n");
        Form_->CheckInDateTimeTxt->setText(kCheckInOnCard);
        Form_->CheckOutDateTimeTxt->setText(kCheckOutOnCard);
        Encoder().PutCard(kErasedCard);
        Press(Form_->WriteCardBtn);
        Press(Form_->ReadCardBtn);
        Press(Form_->EraseCardBtn);
        Encoder().RemoveCard();
        Press(Form_->WriteCardBtn);

        const std::vector<TCardHistoryRecord> records =
            Service_->State().RecordStore->CardHistory({});
        QCOMPARE(records.size(), size_t(4));
        const char *operations[] = {"issue", "read", "erase", "issue"};
        const char *outcomes[] = {"done", "done", "done", "failed"};
        for (size_t i = 0; i < records.size(); ++i) {
            QCOMPARE(records[i].Operation, std::string(operations[i]));
            QCOMPARE(records[i].Outcome, std::string(outcomes[i]));
            QCOMPARE(records[i].Client, std::string("window"));
            QCOMPARE(records[i].Encoder, std::string("COM1"));
        }
        QCOMPARE(records[0].LockNo, std::string("000101"));
        QVERIFY(records[0].CardNo == std::optional<int64_t>(42));
        QVERIFY(records[1].CardNo == std::optional<int64_t>(42));
        QVERIFY(records[3].CardNo == std::optional<int64_t>(43));
        QVERIFY(records[3].LibraryResult.value_or(1) < 1);
    }

    // The card's start time and the room's last check-in time: from the
    // window's check-in text without the local database; with it, the room's
    // time for a copy card and now minus DelayMinutes otherwise.
    void startTime_data()
    {
        QTest::addColumn<bool>("useNativeDb");
        QTest::addColumn<bool>("isCopy");
        QTest::addColumn<bool>("roomKnown");
        QTest::addColumn<QString>("start");    // "room", "now - delay" or "check-in"
        QTest::addColumn<QString>("roomTime"); // after the write: "kept", "start" or "none"

        QTest::newRow("copy card keeps the room's time") << true << true << true << "room"
                                                         << "kept";
        QTest::newRow("copy card for a new room adds it") << true << true << false << "now - delay"
                                                          << "start";
        QTest::newRow("first card sets the room's time") << true << false << true << "now - delay"
                                                         << "start";
        QTest::newRow("without the database: check-in text") << false << true << false << "check-in"
                                                             << "none";
    }

    void startTime()
    {
        QFETCH(bool, useNativeDb);
        QFETCH(bool, isCopy);
        QFETCH(bool, roomKnown);
        QFETCH(QString, start);
        QFETCH(QString, roomTime);
        StartService(QByteArray("[DoorlockOption]\r\nHotelID=1\r\nDelayMinutes=30\r\n"
                                "SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=") +
                     (useNativeDb ? "1" : "0") + "\r\n");
        TRecordStore &rooms = *Service_->State().RecordStore;
        const TDateTime earlier = EncodeDateTime(2008, 6, 20, 13, 30);
        if (roomKnown)
            rooms.AddRoom("000101", earlier);
        Encoder().PutCard(kErasedCard);
        Form_->CheckInDateTimeTxt->setText(kCheckInOnCard);
        Form_->CheckOutDateTimeTxt->setText(kCheckOutOnCard);
        Form_->IsCopyCheckBox->setChecked(isCopy);
        const TDateTime before = Now();
        Press(Form_->WriteCardBtn);
        const TDateTime after = Now();
        QVERIFY2(Log().contains(QStringLiteral("写卡成功")), qPrintable(Log()));

        const std::vector<TIssueRecord> records = IssueRecords();
        QCOMPARE(records.size(), size_t(1));
        const TIssueRecord &record = records[0];
        QCOMPARE(record.IsCopy, isCopy ? 1 : 0);
        // No delay is applied to the window's own times.
        QCOMPARE(FormatDateTime("yyyy-mm-dd hh:nn:ss", record.CheckInTime),
                 std::string("2015-06-20 12:00:00"));
        QCOMPARE(FormatDateTime("yyyy-mm-dd hh:nn:ss", record.CheckOutTime),
                 kCheckOutOnCard.toStdString());
        if (start == QStringLiteral("room"))
            QCOMPARE(FormatDateTime("yyyy-mm-dd hh:nn:ss", record.LastCheckInTime),
                     std::string("2008-06-20 13:30:00"));
        else if (start == QStringLiteral("check-in"))
            QCOMPARE(record.LastCheckInTime, record.CheckInTime);
        else
            QVERIFY(record.LastCheckInTime >= IncMinute(before, -30) - kSecond &&
                    record.LastCheckInTime <= IncMinute(after, -30));

        const TDateTime stored = rooms.GetLastCheckInTime("000101");
        if (roomTime == QStringLiteral("kept"))
            QCOMPARE(stored, earlier);
        else if (roomTime == QStringLiteral("none"))
            QCOMPARE(stored, TDateTime(0));
        else
            QVERIFY(std::abs(stored - record.LastCheckInTime) <= kSecond);
    }

    // The window's default stay under CardYears=rolling: the card holds the
    // check-out's year modulo 16 and is written byte for byte as packed by
    // hand, with the next card number.
    void defaultStayIsWrittenUnderRollingYears()
    {
        StartService(kRollingOptions);
        Encoder().PutCard(kErasedCard);
        const QDateTime checkOut = QDateTime::fromString(Form_->CheckOutDateTimeTxt->text(),
                                                         QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(checkOut.isValid());
        const int year = checkOut.date().year();
        if (year != QDate::currentDate().year() && year % 16 == 0)
            QSKIP("the default stay crosses into the next 16-year cycle and is capped at its end");
        Press(Form_->WriteCardBtn);

        QVERIFY2(Log().contains(QStringLiteral("写卡成功,卡号为:42")), qPrintable(Log()));
        const auto card = Encoder().Card();
        QVERIFY(card);
        QCOMPARE(
            QString::fromStdString(en24sim::ToHex(*card)),
            QString::fromStdString(en24sim::ToHex(DefaultRoomGuestCard(42, year % 16, checkOut))));
        QCOMPARE(Service_->State().Option.CurrentCardNo, int64_t(42));
        const std::vector<TIssueRecord> records = IssueRecords();
        QCOMPARE(records.size(), size_t(1));
        QCOMPARE(records[0].CardNo, QStringLiteral("42"));
    }

    // A card refused before the encoder is asked: the reason as the log has
    // it, in an error box; no card number taken, nothing written, the attempt
    // recorded. {day} stands for the default check-out's day, {checkIn} for
    // the default check-in to the minute.
    void refusalIsShown_data()
    {
        QTest::addColumn<QByteArray>("optionIni");
        QTest::addColumn<QString>("roomNo");   // RoomNoTxt
        QTest::addColumn<QString>("checkOut"); // "" keeps the default
        QTest::addColumn<QString>("reason");
        const QByteArray fixedOptions =
            "[DoorlockOption]\r\nHotelID=1343\r\nCurrentCardNo=41\r\nSaveDoorlockRecord=1\r\n";
        const QString outside = QStringLiteral("退房日期{day}超出卡片可存的年份2000-2015");
        QTest::newRow("default stay, no CardYears") << fixedOptions << "01"
                                                    << "" << outside;
        QTest::newRow("default stay, CardYears=2000-2015")
            << fixedOptions + "CardYears=2000-2015\r\n"
            << "01"
            << "" << outside;
        QTest::newRow("room 128 under rolling")
            << kRollingOptions << "28"
            << "" << QStringLiteral("锁号000128超出范围(楼号0-7, 楼层00-63, 房号000-127)");
        QTest::newRow("check-out before the check-in")
            << kRollingOptions << "01" << kCheckOutOnCard
            << QStringLiteral("退房时间2015-06-22 12:00早于入住时间{checkIn}");
    }
    void refusalIsShown()
    {
        QFETCH(QByteArray, optionIni);
        QFETCH(QString, roomNo);
        QFETCH(QString, checkOut);
        QFETCH(QString, reason);
        StartService(optionIni);
        Encoder().PutCard(kErasedCard);
        Form_->RoomNoTxt->setText(roomNo);
        if (!checkOut.isEmpty())
            Form_->CheckOutDateTimeTxt->setText(checkOut);
        reason.replace(QStringLiteral("{day}"), Form_->CheckOutDateTimeTxt->text().left(10))
            .replace(QStringLiteral("{checkIn}"), Form_->CheckInDateTimeTxt->text().left(16));
        TMessageRecorder recorder;
        Press(Form_->WriteCardBtn);

        QCOMPARE(recorder.Messages.size(), size_t(1));
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::Critical);
        QCOMPARE(recorder.Messages[0].Text, QStringLiteral("拒绝写卡: ") + reason);
        QVERIFY2(Log().contains(QStringLiteral("拒绝写卡: ") + reason + QStringLiteral("\r\n")),
                 qPrintable(Log()));
        QCOMPARE(Service_->State().Option.CurrentCardNo, int64_t(41));
        for (const auto &frame : Encoder().Frames())
            QVERIFY(!IsWriteFrame(frame));
        QCOMPARE(QString::fromStdString(en24sim::ToHex(*Encoder().Card())),
                 QString::fromStdString(en24sim::ToHex(kErasedCard)));
        const std::vector<TIssueRecord> records = IssueRecords();
        QCOMPARE(records.size(), size_t(1));
        QCOMPARE(records[0].CardNo, QStringLiteral("0"));
        QVERIFY(Form_->WriteCardBtn->isEnabled());
    }

    // A request's refusal on the same encoder is not shown when the window's
    // next write fails for another reason (no card on the encoder): that
    // failure is in the log only, as before.
    void refusalOfARequestIsNotShown()
    {
        StartService(kRollingOptions);
        Encoder().RemoveCard();
        const TDateTime checkOut = IncMinute(Now(), 2 * 24 * 60);
        int64_t cardNo = 0;
        QVERIFY(!Service_->NorvikDoorLock().WriteCard("", "00", "01", "28", "Test", 0, 0, checkOut,
                                                      checkOut, false, cardNo));
        QVERIFY(Log().contains(QStringLiteral("拒绝写卡: 锁号000128")));
        Press(Form_->WriteCardBtn);
        QVERIFY2(Log().contains(QStringLiteral("写卡失败, 错误代码 r=")), qPrintable(Log()));
        // No box: the fixture's cleanup fails the test on any.
    }

    void unreadableDateStopsBeforeAnything()
    {
        StartService("[DoorlockOption]\r\nHotelID=1\r\nSaveDoorlockRecord=1\r\n");
        TMessageRecorder recorder;
        Form_->CheckOutDateTimeTxt->setText(QStringLiteral("2008-13-45 25:00:00"));
        Form_->WriteCardBtn->click();
        QCOMPARE(recorder.Messages.size(), size_t(1));
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::Critical);
        QCOMPARE(recorder.Messages[0].Text,
                 QStringLiteral("“2008-13-45 25:00:00”不是有效的日期时间"));
        QVERIFY(!Form_->Busy());
        QVERIFY(Form_->isVisible());
        QVERIFY(IssueRecords().empty());
        QVERIFY(Encoder().Frames().empty());
    }

    void failureInsideTheDriverIsShown()
    {
        // HotelID is empty by default: the driver stops before a number is used.
        StartService("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
        TMessageRecorder recorder;
        Press(Form_->WriteCardBtn);
        QCOMPARE(recorder.Messages.size(), size_t(1));
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::Critical);
        QVERIFY(!recorder.Messages[0].Text.isEmpty());
        QVERIFY(Form_->isVisible());
        QVERIFY(Form_->WriteCardBtn->isEnabled());
        QVERIFY(IssueRecords().empty());
        QCOMPARE(Service_->State().Option.CurrentCardNo, int64_t(1));
    }

    void busyWhileARequestHoldsTheEncoder()
    {
        StartService("");
        Encoder().RemoveCard();
        std::unique_lock<TEncoderTurn> request(Service_->CardOperationTurn());
        Form_->ReadCardBtn->click();

        // The window waits for the request, busy but responsive.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(10);
        QTest::qWait(300);
        QVERIFY(ticks >= 5);
        QVERIFY(Form_->Busy());
        for (QWidget *control : std::initializer_list<QWidget *>{
                 Form_->OpenPortBtn, Form_->beepBtn, Form_->ClosePortBtn, Form_->WriteCardBtn,
                 Form_->ReadCardBtn, Form_->EraseCardBtn, Form_->EncoderCmb})
            QVERIFY(!control->isEnabled());
        QVERIFY(QApplication::overrideCursor() != nullptr);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QVERIFY(!Form_->close());
        QVERIFY(Form_->isVisible());
        QVERIFY(!Log().contains(QStringLiteral("串口"))); // the driver has not started

        QSignalSpy finished(Form_.get(), &TDoorlockTestForm::OperationFinished);
        request.unlock();
        QVERIFY(finished.wait(10000));
        QVERIFY(!Form_->Busy());
        QVERIFY(Form_->ReadCardBtn->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(Log().contains(QStringLiteral("串口COM1打开成功")));
        QVERIFY(Form_->close());
    }

    // With several encoders the list picks the one the buttons drive; a
    // request holding another encoder does not hold up the window.
    void severalEncodersArePickedInTheList()
    {
        en24sim::SimulatedComPort com2(2);
        // Card 1235 on Desk2, card 7 on Desk1.
        com2.Encoder().PutCard(
            {0x00, 0x04, 0xD3, 0x60, 0x05, 0x3F, 0x65, 0x04, 0x01, 0x86, 0x16, 0x60});
        Encoder().PutCard({0x00, 0x00, 0x07, 0x60, 0x05, 0x3F, 0x65, 0x04, 0x01, 0x86, 0x16, 0x60});
        StartService(
            "[DoorlockOption]\r\nHotelID=1343\r\n[Encoders]\r\nDesk1=COM1\r\nDesk2=COM2\r\n");
        QVERIFY(Form_->EncoderLbl->isVisible());
        QCOMPARE(Form_->EncoderLbl->text(), QStringLiteral("编码器:"));
        QVERIFY(Form_->EncoderCmb->isVisible());
        QCOMPARE(Form_->EncoderCmb->count(), 2);
        QCOMPARE(Form_->EncoderCmb->itemText(0), QStringLiteral("Desk1 (COM1)"));
        QCOMPARE(Form_->EncoderCmb->itemText(1), QStringLiteral("Desk2 (COM2)"));
        QCOMPARE(Form_->EncoderCmb->currentIndex(), 0); // the default encoder

        std::unique_lock<TEncoderTurn> requestOnDesk1(Service_->Encoders().At(0).Turn());
        Form_->EncoderCmb->setCurrentIndex(1);
        Press(Form_->ReadCardBtn);
        QCOMPARE(Form_->CardNoTxt->text(), QStringLiteral("1235"));
        QVERIFY(Encoder().Frames().empty());
        requestOnDesk1.unlock();

        Form_->EncoderCmb->setCurrentIndex(0);
        Press(Form_->ReadCardBtn);
        QCOMPARE(Form_->CardNoTxt->text(), QStringLiteral("7"));
        const QString log = Log();
        QVERIFY2(log.indexOf(QStringLiteral("串口COM2打开成功")) <
                     log.indexOf(QStringLiteral("串口COM1打开成功")),
                 qPrintable(log));
    }
};

QTEST_MAIN(DoorlockTestFormTest)
#include "DoorlockTestFormTest.moc"
