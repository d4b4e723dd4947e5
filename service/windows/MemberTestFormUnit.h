// The member card test window: the operator drives the member card device by
// hand (open, beep, close, read and write a card of the chosen kind).
#pragma once

#include <QDialog>
#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TBaseMember;

class TMemberTestForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemberTestForm(TBaseMember &member, QWidget *owner = nullptr);

    QPushButton *OpenPortBtn;
    QPushButton *beepBtn;
    QPushButton *ClosePortBtn;
    QLabel *Label3;
    QComboBox *ChannelCmb;
    QLabel *Label1;
    QLineEdit *CardNoEdit;
    QLabel *Label2;
    QLineEdit *PasswordEdit;
    QPushButton *ReadCardBtn;
    QPushButton *WriteCardBtn;

    // The kind of card the buttons work on: -1 the hotel's own member card
    // when the box reads exactly "酒店会员卡", 11 the alliance card for any
    // other text, typed ones included.
    int32_t Channel() const;

private:
    void OpenPortBtnClick();
    void beepBtnClick();
    void ClosePortBtnClick();
    void ReadCardBtnClick();
    void WriteCardBtnClick();

    TBaseMember &Member_;
};

// Shows the window modally, without an owner, and frees it when it closes.
void ShowMemberTestForm(TBaseMember &member);
