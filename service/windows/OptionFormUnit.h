// The door lock option dialog: encoder port, door lock password, hotel id and
// the LLock flag, edited in the door lock options and saved to Option.ini.
#pragma once

#include <QDialog>
#include <functional>
#include <mutex>
#include <vector>

#include "EncoderSetUnit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TOption;

// Holds the turn of every encoder while it lives.
using THoldEncoders = std::function<TEncoderLocks()>;

class TOptionForm : public QDialog {
    Q_OBJECT
public:
    // holdEncoders, when given, holds every encoder while the confirmed
    // values are copied into option and saved, so that a card being written
    // by a request never sees half of them.
    TOptionForm(TOption &option, THoldEncoders holdEncoders, QWidget *owner);

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QComboBox *PortNameCmb;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;
    QLineEdit *PasswordEdit;
    QLineEdit *HotelIDEdit;
    QCheckBox *LLockCheckBox;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    void OKBtnClick();
    void CancelBtnClick();

    TOption &Option_;
    THoldEncoders HoldEncoders_;
};

// Shows the dialog modally over owner (may be null) and frees it.
void ShowOptionForm(QWidget *owner, TOption &option, THoldEncoders holdEncoders);
