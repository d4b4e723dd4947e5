// The member card test window over a fake member card device that records
// every call: layout, the channel taken from the combo box's text, and what
// each button hands to the device and shows of its answer.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeDevices.h"
#include "MemberTestFormUnit.h"
#include "WindowTestSupport.h"

class MemberTestFormTest : public QObject {
    Q_OBJECT

private:
    TFakeMember Device_;
    std::unique_ptr<TMemberTestForm> Form_;
    TUnexpectedMessages Unexpected_;

private slots:
    void init()
    {
        Device_ = TFakeMember();
        Form_ = std::make_unique<TMemberTestForm>(Device_);
        Form_->show();
        Unexpected_.Start();
    }

    void cleanup()
    {
        Form_.reset();
        VERIFY_NO_UNEXPECTED_MESSAGES(Unexpected_);
    }

    void layout()
    {
        TMemberTestForm &form = *Form_;
        QCOMPARE(form.windowTitle(), QStringLiteral("测试"));
        QCOMPARE(form.size(), QSize(441, 311));
        VerifyControls(form, {{"OpenPortBtn", 24, 16, 75, 25, "打开串口"},
                              {"beepBtn", 160, 16, 75, 25, "Beep"},
                              {"ClosePortBtn", 296, 16, 75, 25, "关闭串口"},
                              {"Label3", 94, 83, 32, 13, "类型"},
                              {"ChannelCmb", 150, 77, 169, 21, ""},
                              {"Label1", 94, 133, 24, 13, "卡号"},
                              {"CardNoEdit", 150, 125, 169, 21, ""},
                              {"Label2", 94, 173, 27, 13, "密码:"},
                              {"PasswordEdit", 150, 165, 169, 21, ""},
                              {"ReadCardBtn", 118, 221, 75, 25, "读卡"},
                              {"WriteCardBtn", 238, 221, 75, 25, "写卡"}});
        QVERIFY(form.ChannelCmb->isEditable());
        QCOMPARE(form.ChannelCmb->count(), 2);
        QCOMPARE(form.ChannelCmb->itemText(0), QStringLiteral("酒店会员卡"));
        QCOMPARE(form.ChannelCmb->itemText(1), QStringLiteral("Kelvane联盟卡"));
        QCOMPARE(form.ChannelCmb->currentIndex(), 0);
        QCOMPARE(form.ChannelCmb->currentText(), QStringLiteral("酒店会员卡"));
        QCOMPARE(form.focusWidget(), form.OpenPortBtn);
        const QList<QWidget *> order = {form.OpenPortBtn,  form.ClosePortBtn, form.CardNoEdit,
                                        form.PasswordEdit, form.ReadCardBtn,  form.WriteCardBtn,
                                        form.beepBtn,      form.ChannelCmb};
        VerifyTabOrder(order);
        QVERIFY(Device_.Calls.empty()); // opening the window touches no device
    }

    // The hotel's own card only for exactly its text; anything else, the
    // second item or typed, is the alliance card. Read and write both pass it.
    void channelFromTheComboBoxText_data()
    {
        QTest::addColumn<int>("item"); // item chosen, -1: text typed instead
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("channel");
        QTest::newRow("first item") << 0 << "" << -1;
        QTest::newRow("second item") << 1 << "" << 11;
        QTest::newRow("typed: the first item's text") << -1 << "酒店会员卡" << -1;
        QTest::newRow("typed: other text") << -1 << "储值卡" << 11;
        QTest::newRow("typed: nothing") << -1 << "" << 11;
        QTest::newRow("typed: with a blank after it") << -1 << "酒店会员卡 " << 11;
        QTest::newRow("typed: a number") << -1 << "-1" << 11;
    }

    void channelFromTheComboBoxText()
    {
        QFETCH(int, item);
        QFETCH(QString, typed);
        QFETCH(int, channel);
        TMemberTestForm &form = *Form_;
        if (item >= 0) {
            form.ChannelCmb->setCurrentIndex(item);
        } else {
            QLineEdit *box = form.ChannelCmb->lineEdit();
            form.ChannelCmb->setFocus();
            box->selectAll();
            QTest::keyClick(box, Qt::Key_Delete);
            // Key by key with the character each key gives (keyClicks takes
            // Latin-1 only).
            for (const QChar character : typed)
                QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(character),
                                    Qt::NoModifier);
            QCOMPARE(form.ChannelCmb->currentText(), typed);
        }
        QCOMPARE(form.Channel(), channel);

        form.CardNoEdit->setText(QStringLiteral("880012"));
        form.WriteCardBtn->click();
        form.ReadCardBtn->click();
        QCOMPARE(Device_.Calls.size(), size_t(2));
        QCOMPARE(Device_.Calls[0].Operation, std::string("WriteMemberCard"));
        QCOMPARE(Device_.Calls[0].Channel, channel);
        QCOMPARE(Device_.Calls[1].Operation, std::string("ReadMemberCard"));
        QCOMPARE(Device_.Calls[1].Channel, channel);
    }

    // The device's card number goes into the box as it comes (not cleaned),
    // its password beside it, whatever the result; the other texts are not
    // shown and no box tells the outcome.
    void readShowsCardNumberAndPassword_data()
    {
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("cardNo"); // as the device hands it back
        QTest::addColumn<QString>("password");
        QTest::newRow("read") << true << " 8800-12"
                              << "6543";
        QTest::newRow("not read, texts set all the same") << false << "0"
                                                          << "";
        QTest::newRow("not read, empty texts") << false << ""
                                               << "";
        QTest::newRow("Chinese texts") << true << "会员卡八号"
                                       << "密码";
    }

    void readShowsCardNumberAndPassword()
    {
        QFETCH(bool, read);
        QFETCH(QString, cardNo);
        QFETCH(QString, password);
        Device_.ReadResult = read;
        Device_.ReadTexts = {cardNo.toStdString(), password.toStdString(), "2030-01-01", "王",
                             "100"};
        Form_->CardNoEdit->setText(QStringLiteral("typed before"));
        Form_->PasswordEdit->setText(QStringLiteral("typed before"));
        Form_->ReadCardBtn->click();
        QCOMPARE(Device_.Calls.size(), size_t(1));
        QCOMPARE(Device_.Calls[0].Operation, std::string("ReadMemberCard"));
        QCOMPARE(Device_.Calls[0].ReadFlag, false);
        QCOMPARE(Form_->CardNoEdit->text(), cardNo);
        QCOMPARE(Form_->PasswordEdit->text(), password);
    }

    // Only the card number is handed over, as typed, with no texts 2 to 4; the
    // password box is not used and the result is not shown.
    void writeHandsOverTheCardNumber_data()
    {
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("cardNo");
        QTest::newRow("written") << true << "880012";
        QTest::newRow("not written") << false << "880012";
        QTest::newRow("as typed, blanks and all") << true << " A-1 2 ";
        QTest::newRow("Chinese") << true << "会员卡一号";
        QTest::newRow("empty") << true << "";
    }

    void writeHandsOverTheCardNumber()
    {
        QFETCH(bool, written);
        QFETCH(QString, cardNo);
        Device_.WriteResult = written;
        Form_->CardNoEdit->setText(cardNo);
        Form_->PasswordEdit->setText(QStringLiteral("not for writing"));
        Form_->WriteCardBtn->click();
        QCOMPARE(Device_.Calls.size(), size_t(1));
        const TMemberCall &call = Device_.Calls[0];
        QCOMPARE(call.Operation, std::string("WriteMemberCard"));
        QCOMPARE(QString::fromStdString(call.CardNo), cardNo);
        QVERIFY(call.Text2.empty() && call.Text3.empty() && call.Text4.empty());
        QCOMPARE(Form_->CardNoEdit->text(), cardNo);
        QCOMPARE(Form_->PasswordEdit->text(), QStringLiteral("not for writing"));
    }

    void portButtonsCallTheirOperations()
    {
        Form_->OpenPortBtn->click();
        Form_->beepBtn->click();
        Form_->ClosePortBtn->click();
        QCOMPARE(Device_.Operations(),
                 (std::vector<std::string>{"OpenDevice", "Beep", "CloseDevice"}));
    }

    // A device operation that fails by an exception is shown in an error box
    // and the window stays open for the next try.
    void failingDeviceShownInAnErrorBox()
    {
        TMessageRecorder recorder;
        Device_.Failure = "reader unplugged";
        for (QPushButton *button : {Form_->OpenPortBtn, Form_->beepBtn, Form_->ClosePortBtn,
                                    Form_->ReadCardBtn, Form_->WriteCardBtn})
            button->click();
        QCOMPARE(recorder.Messages.size(), size_t(5));
        for (const TShownMessage &message : recorder.Messages) {
            QCOMPARE(message.Icon, QMessageBox::Critical);
            QCOMPARE(message.Text, QStringLiteral("reader unplugged"));
        }
        QVERIFY(Form_->isVisible());
        Device_.Failure.clear();
        Device_.ReadTexts = {"7", "8", "", "", ""};
        Form_->ReadCardBtn->click();
        QCOMPARE(Form_->CardNoEdit->text(), QStringLiteral("7"));
    }
};

QTEST_MAIN(MemberTestFormTest)
#include "MemberTestFormTest.moc"
