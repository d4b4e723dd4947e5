/*
 * Implements a fixed-layout test dialog for the member card device: each button calls a
 * TBaseMember method inside ShowFailureOf, so an exception turns into an error box and the dialog
 * stays open. Reads and writes use the card kind that Channel derives from the combo box text on
 * every click. The dialog holds only a reference to the member object, so that object must outlive
 * it.
 */
#include "MemberTestFormUnit.h"

#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "BaseMemberUnit.h"
#include "MessageBoxUnit.h"
#include "WindowFontUnit.h"
#include "WindowStyleUnit.h"

namespace {

const QString kHotelMemberCard = QStringLiteral("酒店会员卡");

// Every button is 75 by 25; with auto-default off, Enter does not press one.
QPushButton *Button(const QString &caption, const char *name, int left, int top, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, top, 75, 25);
    button->setAutoDefault(false);
    return button;
}

QLabel *Label(const QString &caption, const char *name, const QRect &place, QWidget *parent)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(place);
    return label;
}

// Each edit sits at left 150 with width 169, the same column and width as the combo box.
QLineEdit *Edit(const char *name, int top, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(150, top, 169, 21);
    return edit;
}

} // namespace

TMemberTestForm::TMemberTestForm(TBaseMember &member, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      Member_(member)
{
    setObjectName(QStringLiteral("MemberTestForm"));
    setWindowTitle(QStringLiteral("测试"));
    setFont(WindowFont(QStringLiteral("MS Sans Serif"), 8));
    setFixedSize(441, 311);

    OpenPortBtn = Button(QStringLiteral("打开串口"), "OpenPortBtn", 24, 16, this);
    beepBtn = Button(QStringLiteral("Beep"), "beepBtn", 160, 16, this);
    ClosePortBtn = Button(QStringLiteral("关闭串口"), "ClosePortBtn", 296, 16, this);

    Label3 = Label(QStringLiteral("类型"), "Label3", QRect(94, 83, 32, 13), this);
    ChannelCmb = new QComboBox(this);
    ChannelCmb->setObjectName(QStringLiteral("ChannelCmb"));
    ChannelCmb->setGeometry(150, 77, 169, 21);
    ChannelCmb->setEditable(true);
    // Typed text is not added to the list, so the list always holds exactly the two given kinds.
    ChannelCmb->setInsertPolicy(QComboBox::NoInsert);
    // What is typed stays as typed; only the exact text picks the hotel's card.
    ChannelCmb->completer()->setCaseSensitivity(Qt::CaseSensitive);
    ChannelCmb->addItems({kHotelMemberCard, QStringLiteral("Kelvane联盟卡")});
    ChannelCmb->setCurrentIndex(0);

    Label1 = Label(QStringLiteral("卡号"), "Label1", QRect(94, 133, 24, 13), this);
    CardNoEdit = Edit("CardNoEdit", 125, this);
    Label2 = Label(QStringLiteral("密码:"), "Label2", QRect(94, 173, 27, 13), this);
    PasswordEdit = Edit("PasswordEdit", 165, this);

    ReadCardBtn = Button(QStringLiteral("读卡"), "ReadCardBtn", 118, 221, this);
    WriteCardBtn = Button(QStringLiteral("写卡"), "WriteCardBtn", 238, 221, this);

    // Focus order differs from the layout: the beep button and the type box come last.
    const QList<QWidget *> tabOrder = {OpenPortBtn, ClosePortBtn, CardNoEdit, PasswordEdit,
                                       ReadCardBtn, WriteCardBtn, beepBtn,    ChannelCmb};
    SetTabOrder(tabOrder);
    OpenPortBtn->setFocus();

    connect(OpenPortBtn, &QPushButton::clicked, this, &TMemberTestForm::OpenPortBtnClick);
    connect(beepBtn, &QPushButton::clicked, this, &TMemberTestForm::beepBtnClick);
    connect(ClosePortBtn, &QPushButton::clicked, this, &TMemberTestForm::ClosePortBtnClick);
    connect(ReadCardBtn, &QPushButton::clicked, this, &TMemberTestForm::ReadCardBtnClick);
    connect(WriteCardBtn, &QPushButton::clicked, this, &TMemberTestForm::WriteCardBtnClick);
}

int32_t TMemberTestForm::Channel() const
{
    // Compared exactly: "酒店会员卡" gives HotelMemberChannel, while "Kelvane联盟卡", a typed "酒店会员卡 "
    // with a trailing space, or an empty text all give AllianceMemberChannel.
    return ChannelCmb->currentText() == kHotelMemberCard ? HotelMemberChannel
                                                         : AllianceMemberChannel;
}

void TMemberTestForm::OpenPortBtnClick()
{
    ShowFailureOf(this, [this] { Member_.OpenDevice(); });
}

void TMemberTestForm::beepBtnClick()
{
    ShowFailureOf(this, [this] { Member_.Beep(); });
}

void TMemberTestForm::ClosePortBtnClick()
{
    ShowFailureOf(this, [this] { Member_.CloseDevice(); });
}

void TMemberTestForm::ReadCardBtnClick()
{
    // The card number as the device gives it, and its password; whether the
    // read succeeded is not shown.
    ShowFailureOf(this, [this] {
        // The expiry date, guest name and score are filled by the read but discarded.
        std::string cardNo, password, expireDate, guestName, score;
        Member_.ReadMemberCard(false, cardNo, password, expireDate, guestName, score, Channel());
        CardNoEdit->setText(FromUtf8(cardNo));
        PasswordEdit->setText(FromUtf8(password));
    });
}

void TMemberTestForm::WriteCardBtnClick()
{
    // Only the card number is written from here; the result is not shown.
    ShowFailureOf(this, [this] {
        // The card number goes as UTF-8 from toStdString; the three values between it and the
        // channel are passed empty.
        Member_.WriteMemberCard(CardNoEdit->text().toStdString(), {}, {}, {}, Channel());
    });
}

void ShowMemberTestForm(TBaseMember &member)
{
    // No owner, so the modal dialog is not tied to the main window; it lives on the stack and is
    // freed when exec returns.
    TMemberTestForm form(member);
    form.exec();
}
