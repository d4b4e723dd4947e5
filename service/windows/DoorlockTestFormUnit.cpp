/*
 * The door lock test window. Small helpers place each widget at a fixed position, and the
 * constructor builds the window and fills default times. Each button wraps its work in a lambda
 * for RunCardOperation. That starts one worker thread, which holds the chosen encoder's turn and
 * then queues CardOperationEnded on the window's thread; CardOperationEnded joins the thread,
 * clears the busy state, shows an error or runs the done step, and emits OperationFinished. Busy_
 * is the shared state: while it is set, new operations, closing and Esc are all refused. Encoder()
 * and Origin() read the combo at the moment of the click.
 */
#include "DoorlockTestFormUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "BaseDoorlockUnit.h"
#include "DateTimeUnit.h"
#include "DoorlockServiceUnit.h"
#include "EncoderSetUnit.h"
#include "GuestCardUnit.h"
#include "LogFileUnit.h"
#include "MessageBoxUnit.h"
#include "ServiceStateUnit.h"
#include "WindowFontUnit.h"
#include "WindowStyleUnit.h"

namespace {

// The guest name written on every test card.
constexpr const char *kGuestName = "Test";

// Not auto-default, so Enter in an edit presses none of the many buttons.
QPushButton *Button(const QString &caption, const char *name, int left, int top, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, top, 90, 25);
    button->setAutoDefault(false);
    return button;
}

QLabel *Label(const QString &caption, const char *name, int left, int top, QWidget *parent)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    // Moved down 4 pixels so the label's text lines up with the 21-pixel edits and 25-pixel
    // buttons that share its top.
    label->move(left, top + 4);
    label->adjustSize();
    return label;
}

QLineEdit *Edit(const QString &text, const char *name, int left, int top, int width,
                QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(left, top, width, 21);
    return edit;
}

void Separator(int top, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(16, top, 567, 2);
}

} // namespace

// One entry per encoder, in the set's order, named like "A (COM3)". The entries hold pointers into
// the service's set, so the service must outlive the list and the window.
std::vector<TTestEncoder> TestEncoders(TDoorlockService &service)
{
    std::vector<TTestEncoder> encoders;
    TEncoderSet &set = service.Encoders();
    for (size_t i = 0; i < set.Size(); ++i) {
        TEncoder &encoder = set.At(i);
        encoders.push_back({FromUtf8(encoder.Name() + " (" + encoder.Port().Port + ")"),
                            service.DoorlockFor(encoder), &encoder.Turn(), encoder.Label()});
    }
    return encoders;
}

// A single entry with an empty name and the option's PortName as label; the combo then holds one
// blank item and stays hidden.
TDoorlockTestForm::TDoorlockTestForm(TBaseDoorlock &doorlock, TServiceState &state,
                                     TEncoderTurn &cardOperationTurn, QWidget *owner)
    : TDoorlockTestForm({{QString(), &doorlock, &cardOperationTurn, state.Option.PortName}}, state,
                        owner)
{
}

TDoorlockTestForm::TDoorlockTestForm(std::vector<TTestEncoder> encoders, TServiceState &state,
                                     QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      Encoders_(std::move(encoders)), State_(state)
{
    setObjectName(QStringLiteral("DoorlockTestForm"));
    setWindowTitle(QStringLiteral("测试"));
    setFont(SongTiFont());
    setFixedSize(599, 394);

    OpenPortBtn = Button(QStringLiteral("打开串口"), "OpenPortBtn", 24, 24, this);
    beepBtn = Button(QStringLiteral("Beep"), "beepBtn", 130, 24, this);
    ClosePortBtn = Button(QStringLiteral("关闭串口"), "ClosePortBtn", 236, 24, this);
    // Beside the port buttons, and only with several encoders to pick from:
    // with one, the window is laid out as it always was.
    EncoderLbl = Label(QStringLiteral("编码器:"), "EncoderLbl", 352, 24, this);
    EncoderCmb = new QComboBox(this);
    EncoderCmb->setObjectName(QStringLiteral("EncoderCmb"));
    EncoderCmb->setGeometry(408, 24, 175, 25);
    for (const TTestEncoder &encoder : Encoders_)
        EncoderCmb->addItem(encoder.Name);
    EncoderLbl->setVisible(Encoders_.size() > 1);
    EncoderCmb->setVisible(Encoders_.size() > 1);
    Separator(68, this);

    Label2 = Label(QStringLiteral("楼号:"), "Label2", 24, 92, this);
    RoomBuildingCodeTxt = Edit(QStringLiteral("00"), "RoomBuildingCodeTxt", 64, 92, 80, this);
    Label3 = Label(QStringLiteral("楼层:"), "Label3", 168, 92, this);
    RoomFloorCodeTxt = Edit(QStringLiteral("01"), "RoomFloorCodeTxt", 208, 92, 80, this);
    Label4 = Label(QStringLiteral("房号:"), "Label4", 312, 92, this);
    RoomNoTxt = Edit(QStringLiteral("01"), "RoomNoTxt", 352, 92, 80, this);

    Label7 = Label(QStringLiteral("起始时间："), "Label7", 24, 132, this);
    CheckInDateTimeTxt = Edit(QString(), "CheckInDateTimeTxt", 96, 132, 160, this);
    Label8 = Label(QStringLiteral("到"), "Label8", 272, 132, this);
    CheckOutDateTimeTxt = Edit(QString(), "CheckOutDateTimeTxt", 296, 132, 160, this);

    IsCopyCheckBox = new QCheckBox(QStringLiteral("复制"), this);
    IsCopyCheckBox->setObjectName(QStringLiteral("IsCopyCheckBox"));
    IsCopyCheckBox->setGeometry(24, 176, 80, 21);
    WriteCardBtn = Button(QStringLiteral("写卡"), "WriteCardBtn", 130, 174, this);
    Separator(228, this);

    Label1 = Label(QStringLiteral("卡号"), "Label1", 24, 252, this);
    CardNoTxt = Edit(QString(), "CardNoTxt", 64, 252, 160, this);
    ReadCardBtn = Button(QStringLiteral("读卡"), "ReadCardBtn", 24, 300, this);
    EraseCardBtn = Button(QStringLiteral("销卡"), "EraseCardBtn", 130, 300, this);

    const QList<QWidget *> tabOrder = {
        OpenPortBtn,         ClosePortBtn, CardNoTxt,     RoomNoTxt,    RoomFloorCodeTxt,
        RoomBuildingCodeTxt, ReadCardBtn,  WriteCardBtn,  EraseCardBtn, CheckInDateTimeTxt,
        CheckOutDateTimeTxt, beepBtn,      IsCopyCheckBox};
    SetTabOrder(tabOrder);
    OpenPortBtn->setFocus();

    connect(OpenPortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::OpenPortBtnClick);
    connect(beepBtn, &QPushButton::clicked, this, &TDoorlockTestForm::beepBtnClick);
    connect(ClosePortBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ClosePortBtnClick);
    connect(WriteCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::WriteCardBtnClick);
    connect(ReadCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::ReadCardBtnClick);
    connect(EraseCardBtn, &QPushButton::clicked, this, &TDoorlockTestForm::EraseCardBtnClick);

    FormCreate();
}

// The join must come before the members go away, because the thread uses this. When the window is
// destroyed before the queued CardOperationEnded ran, Busy_ is still set; restoring the cursor
// here keeps the override cursor from staying pushed, and Qt drops the queued call together with
// its context object.
TDoorlockTestForm::~TDoorlockTestForm()
{
    if (Worker_.joinable())
        Worker_.join();
    if (Busy_)
        QApplication::restoreOverrideCursor();
}

void TDoorlockTestForm::FormCreate()
{
    // Check-in is an hour ago and check-out is 2880 minutes ahead. Example: now at 10:00 on day 1
    // gives 09:00 on day 1 through 10:00 on day 3.
    const TDateTime now = Now();
    CheckInDateTimeTxt->setText(
        FromUtf8(FormatDateTime("yyyy-mm-dd hh:nn:ss", IncMinute(now, -60))));
    CheckOutDateTimeTxt->setText(
        FromUtf8(FormatDateTime("yyyy-mm-dd hh:nn:ss", IncMinute(now, 2 * 24 * 60))));
}

void TDoorlockTestForm::OpenPortBtnClick()
{
    RunCardOperation([](TBaseDoorlock &doorlock) { doorlock.OpenDevice(); });
}

void TDoorlockTestForm::beepBtnClick()
{
    RunCardOperation([](TBaseDoorlock &doorlock) { doorlock.Beep(); });
}

void TDoorlockTestForm::ClosePortBtnClick()
{
    RunCardOperation([](TBaseDoorlock &doorlock) { doorlock.CloseDevice(); });
}

void TDoorlockTestForm::EraseCardBtnClick()
{
    // Origin is taken on the window's thread at the click, because it reads the combo; the worker
    // only uses the copy.
    RunCardOperation([this, origin = Origin()](TBaseDoorlock &doorlock) {
        EraseGuestCard(State_, &doorlock, origin);
    });
}

void TDoorlockTestForm::ReadCardBtnClick()
{
    // Shared between the two lambdas: the worker writes it, and done reads it after the queued
    // call, so the write always comes first. A failed read shows the library's code, or 0 when
    // there is none.
    auto shown = std::make_shared<int64_t>(0);
    RunCardOperation(
        [this, shown, origin = Origin()](TBaseDoorlock &doorlock) {
            const TCardResult read = ReadGuestCard(State_, &doorlock, origin);
            // The card number, or the library's failure code.
            *shown = read.Done ? read.CardNo : read.LibraryResult.value_or(0);
        },
        [this, shown] { CardNoTxt->setText(QString::number(*shown)); });
}

void TDoorlockTestForm::WriteCardBtnClick()
{
    TGuestCardRequest request;
    request.BuildingCode = RoomBuildingCodeTxt->text().toStdString();
    request.FloorCode = RoomFloorCodeTxt->text().toStdString();
    request.RoomNo = RoomNoTxt->text().toStdString();
    request.GuestName = kGuestName;
    request.IsCopy = IsCopyCheckBox->isChecked();
    request.AsTyped = true;
    // Both times are parsed before any thread starts; the first text that fails stops everything,
    // so check-out is not parsed when check-in fails.
    for (auto [field, time] : {std::pair{CheckInDateTimeTxt, &request.CheckInTime},
                               std::pair{CheckOutDateTimeTxt, &request.CheckOutTime}}) {
        try {
            *time = StrToDateTime(field->text().toStdString());
        } catch (const EConvertError &) {
            // Nothing written, nothing recorded.
            ShowErrorBox(this, QStringLiteral("“%1”不是有效的日期时间").arg(field->text()));
            return;
        }
    }
    // A card refused before the encoder was asked is shown as the log has it;
    // any other failure only in the log, as before.
    auto refusal = std::make_shared<QString>();
    RunCardOperation(
        [request, refusal, this, origin = Origin()](TBaseDoorlock &doorlock) {
            // The options as the encoder's lock finds them.
            const TGuestCardOrder order =
                GuestCardOrder(request, GuestCardRules(State_.SysOption, State_.Option), Now());
            const TCardResult issued = IssueGuestCard(State_, &doorlock, order, origin);
            // Only a refusal sets the text; done shows a box only when it is non-empty, so other
            // failures stay silent here.
            if (issued.Refusal)
                *refusal = FromUtf8("拒绝写卡: " + *issued.Refusal);
        },
        [this, refusal] {
            if (!refusal->isEmpty())
                ShowErrorBox(this, *refusal);
        });
}

// A click while busy is dropped, although the buttons are disabled then anyway. A finished thread
// is joined before a new one is assigned, since assigning to a joinable std::thread calls
// std::terminate.
void TDoorlockTestForm::RunCardOperation(std::function<void(TBaseDoorlock &)> work,
                                         std::function<void()> done)
{
    if (Busy_)
        return;
    if (Worker_.joinable())
        Worker_.join();
    SetBusy(true);
    // Encoder() is copied at the start, so the thread keeps the driver and turn chosen at the
    // click.
    Worker_ = std::thread([this, work = std::move(work), done = std::move(done),
                           encoder = Encoder()] {
        QString error;
        try {
            // The window's operations are the local client's turns.
            std::lock_guard<TEncoderTurn> hold(*encoder.Turn);
            // Requests on other encoders are served meanwhile: the
            // operation's lines go to the log together.
            std::optional<TLogBlock> block;
            // block is declared after hold, so the log block ends before the turn is released.
            if (Encoders_.size() > 1)
                block.emplace(State_.LogFile);
            work(*encoder.Doorlock);
        } catch (const std::exception &e) {
            error = FromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("Unknown failure in the lock driver");
        }
        // The window waits for this thread before it goes away, so it is
        // still there when the queued call runs.
        QMetaObject::invokeMethod(
            this, [this, error, done] { CardOperationEnded(error, done); }, Qt::QueuedConnection);
    });
}

void TDoorlockTestForm::CardOperationEnded(const QString &error, const std::function<void()> &done)
{
    // The thread queued this call as its last act, so the join returns at once.
    Worker_.join();
    SetBusy(false);
    if (!error.isEmpty())
        ShowErrorBox(this, error);
    else if (done)
        done();
    // Emitted after the outcome is shown, the error case included.
    emit OperationFinished();
}

void TDoorlockTestForm::SetBusy(bool busy)
{
    Busy_ = busy;
    // The combo is disabled too, so it keeps showing the encoder in use.
    for (QWidget *control :
         std::initializer_list<QWidget *>{OpenPortBtn, beepBtn, ClosePortBtn, WriteCardBtn,
                                          ReadCardBtn, EraseCardBtn, EncoderCmb})
        control->setEnabled(!busy);
    // One push per operation and one restore when it ends; the Busy_ check keeps the pairs
    // balanced.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// reject is overridden as well, because Esc ends the dialog through reject rather than a close
// event.
void TDoorlockTestForm::closeEvent(QCloseEvent *event)
{
    // A card on the encoder is being written: the window waits for it.
    if (Busy_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TDoorlockTestForm::reject()
{
    if (!Busy_)
        QDialog::reject();
}

const TTestEncoder &TDoorlockTestForm::Encoder() const
{
    // currentIndex is -1 for an empty combo, and max turns that into 0; at throws if Encoders_ is
    // empty.
    return Encoders_.at(static_cast<size_t>(std::max(0, EncoderCmb->currentIndex())));
}

// Marks the operation as the test window's, under the chosen encoder's label.
TCardOrigin TDoorlockTestForm::Origin() const { return {TestWindowClient, Encoder().Label}; }

void ShowDoorlockTestForm(std::vector<TTestEncoder> encoders, TServiceState &state)
{
    // On the stack; the destructor waits for a running operation before the window is freed.
    TDoorlockTestForm form(std::move(encoders), state);
    form.exec();
}
