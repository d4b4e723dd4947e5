// The door lock test window: the operator drives a card encoder by hand
// through its lock driver. A card operation takes about three seconds on the
// encoder, so it runs on a worker thread while the window stays responsive;
// it takes the encoder's turn, so it never overlaps with a request served on
// that encoder at the same time. With several encoders the operator picks
// the one to drive in EncoderCmb.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EncoderTurnUnit.h"
#include "GuestCardUnit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TBaseDoorlock;
class TDoorlockService;
struct TServiceState;

// An encoder the window can drive.
struct TTestEncoder {
    QString Name;            // as the list shows it
    TBaseDoorlock *Doorlock; // its lock driver
    TEncoderTurn *Turn;      // taken around each of its card operations
    std::string Label = {};  // as the card history names it (TEncoder::Label)
};

// The encoders of the service, the default first.
std::vector<TTestEncoder> TestEncoders(TDoorlockService &service);

class TDoorlockTestForm : public QDialog {
    Q_OBJECT
public:
    // One encoder.
    TDoorlockTestForm(TBaseDoorlock &doorlock, TServiceState &state,
                      TEncoderTurn &cardOperationTurn, QWidget *owner = nullptr);
    // The first encoder is chosen at first; the list is shown only when
    // there are several.
    TDoorlockTestForm(std::vector<TTestEncoder> encoders, TServiceState &state,
                      QWidget *owner = nullptr);
    // Waits for an operation still running.
    ~TDoorlockTestForm() override;

    QPushButton *OpenPortBtn;
    QPushButton *beepBtn;
    QPushButton *ClosePortBtn;
    QLabel *Label2;
    QLineEdit *RoomBuildingCodeTxt;
    QLabel *Label3;
    QLineEdit *RoomFloorCodeTxt;
    QLabel *Label4;
    QLineEdit *RoomNoTxt;
    QLabel *Label7;
    QLineEdit *CheckInDateTimeTxt;
    QLabel *Label8;
    QLineEdit *CheckOutDateTimeTxt;
    QCheckBox *IsCopyCheckBox;
    QPushButton *WriteCardBtn;
    QLabel *Label1;
    QLineEdit *CardNoTxt;
    QPushButton *ReadCardBtn;
    QPushButton *EraseCardBtn;
    QLabel *EncoderLbl;
    QComboBox *EncoderCmb; // which encoder the buttons drive

    // True while a card operation runs; the window then refuses to close.
    bool Busy() const { return Busy_; }

signals:
    // A card operation has ended and its outcome is on the window.
    void OperationFinished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void FormCreate();
    void OpenPortBtnClick();
    void beepBtnClick();
    void ClosePortBtnClick();
    void WriteCardBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();

    // work runs on the worker thread with the chosen encoder's lock driver,
    // in that encoder's turn; then done runs on the window's thread. An
    // exception thrown by work is shown in an error box instead and done is
    // skipped.
    void RunCardOperation(std::function<void(TBaseDoorlock &)> work,
                          std::function<void()> done = {});
    void CardOperationEnded(const QString &error, const std::function<void()> &done);
    void SetBusy(bool busy);

    // The encoder chosen in EncoderCmb.
    const TTestEncoder &Encoder() const;
    // The chosen encoder's card operations as the card history keeps them.
    TCardOrigin Origin() const;

    std::vector<TTestEncoder> Encoders_;
    TServiceState &State_;
    std::thread Worker_;
    bool Busy_ = false;
};

// Shows the window modally, without an owner, and frees it when it closes.
void ShowDoorlockTestForm(std::vector<TTestEncoder> encoders, TServiceState &state);
