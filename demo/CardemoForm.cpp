/*
 * Builds the demo window with every control at a fixed position in twips, converted through
 * Pixels, and leaves all behaviour to the CardemoLogic member. The form's values live in the
 * controls between clicks. A click that changes them reads every control into a FormState, hands
 * it to one CardemoLogic method and writes the result back. The constructor fills any empty hook
 * before logic_ is built, then builds the controls and lets the logic set the start values. Only
 * after that does it connect the buttons.
 */
#include "CardemoForm.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace cardemo {
namespace {

// The fixed window size: Pixels divides by 15, so 8235 by 7200 twips gives 549 by 480 pixels.
constexpr int kWindowWidth = 8235;  // twips
constexpr int kWindowHeight = 7200; // twips

// Every control's font comes from here, so the family list is set once; sizes may be fractional,
// as the 10.5 points of frames and text boxes.
QFont SongFont(double points, bool bold = false)
{
    QFont font;
    // The window's own family first; the fallback draws the same texts where it is missing.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Each of the four values is truncated on its own by integer division, so a height of 375 twips
// gives 25 pixels and 255 gives 17; coordinates are relative to the parent widget, not always the
// window.
void Place(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

// Red for the frame captions, range hints and usage notes; every other text keeps the
// application's colour even inside a red-captioned frame.
void SetTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// Labels in a frame are placed from the frame's corner. A label that is not red is given the
// application palette's text colour explicitly rather than left to inherit its parent's palette.
QLabel *AddLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                 int width, int height, bool red = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(SongFont(9));
    SetTextColour(label,
                  red ? QColor(Qt::red) : QGuiApplication::palette().color(QPalette::WindowText));
    Place(label, left, top, width, height);
    return label;
}

// Text boxes are bold and 10.5 points unless a size is passed, as the 12-point handle box does.
QLineEdit *AddTextBox(QWidget *parent, const char *name, int left, int top, int width, int height,
                      double points = 10.5)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setFont(SongFont(points, true));
    Place(box, left, top, width, height);
    return box;
}

// The boxes that only show values: disabled, on the background of an inactive border.
void MakeDisplayOnly(QLineEdit *box)
{
    box->setEnabled(false);
    QPalette palette = box->palette();
    // The Button colour is set as Base for all three colour groups, so the disabled box keeps that
    // background instead of the style's disabled base colour.
    const QColor inactiveBorder = QGuiApplication::palette().color(QPalette::Button);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, inactiveBorder);
    box->setPalette(palette);
}

QPushButton *AddButton(QWidget *parent, const char *name, const QString &caption, int left, int top,
                       int width, int height)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setFont(SongFont(9));
    Place(button, left, top, width, height);
    return button;
}

// Frames get 10.5-point red captions; the labels and the combo box inside set their own text
// colour, and only those asked for are red.
QGroupBox *AddFrame(QWidget *parent, const char *name, const QString &caption, int left, int top,
                    int width, int height)
{
    auto *frame = new QGroupBox(caption, parent);
    frame->setObjectName(QLatin1String(name));
    frame->setFont(SongFont(10.5));
    SetTextColour(frame, Qt::red);
    Place(frame, left, top, width, height);
    return frame;
}

} // namespace

// The window flags give a title bar with a system menu and a close button only.
CardemoForm::CardemoForm(std::string libraryFile, CardemoHooks hooks, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      logic_(std::move(libraryFile), [&] {
          // hooks is a by-value parameter, so this lambda, run inside the initializer before
          // logic_ exists, can fill each empty hook by reference and move the completed set into
          // logic_.
          if (!hooks.ShowMessage)
              hooks.ShowMessage = [this](const QString &text, MessageIcon icon) {
                  ShowMessageBox(text, icon);
              };
          if (!hooks.EndProgram)
              hooks.EndProgram = [](int exitCode) { QCoreApplication::exit(exitCode); };
          if (!hooks.Today)
              hooks.Today = [] { return QDate::currentDate(); };
          return std::move(hooks);
      }())
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("M1卡Demo演示程序"));
    setFont(SongFont(9));
    // The layout is absolute, so the window cannot be resized.
    setFixedSize(Pixels(kWindowWidth), Pixels(kWindowHeight));
    // Centres the window on the primary screen's available area; without a primary screen it keeps
    // its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect placed(QPoint(), size());
        placed.moveCenter(screen->availableGeometry().center());
        move(placed.topLeft());
    }
    BuildControls();

    // The controls must exist before State reads them; Start then overwrites the texts and button
    // states in that snapshot, and Show writes them back before any button is connected.
    FormState state = State();
    logic_.Start(state);
    Show(state);

    // Buttons that change form values go through Apply; beep, test and exit take no form values
    // and call the logic directly.
    connect(Command1, &QPushButton::clicked, this, [this] { Apply(&CardemoLogic::OpenPort); });
    connect(Command2, &QPushButton::clicked, this, [this] { Apply(&CardemoLogic::ClosePort); });
    connect(cmdbuzzer, &QPushButton::clicked, this, [this] { logic_.Beep(); });
    connect(cmdtest, &QPushButton::clicked, this, [this] { logic_.Test(); });
    connect(cmdreadcard, &QPushButton::clicked, this, [this] { Apply(&CardemoLogic::ReadCard); });
    connect(cmdwritecard, &QPushButton::clicked, this,
            [this] { Apply(&CardemoLogic::MakeGuestCard); });
    connect(cmdreset, &QPushButton::clicked, this,
            [this] { Apply(&CardemoLogic::RestoreDefaults); });
    connect(cmdExit, &QPushButton::clicked, this, [this] { logic_.Exit(); });
}

void CardemoForm::BuildControls()
{
    // Port area: the option buttons and the two port buttons belong to the window and lie
    // over the frame; the hotel id belongs to the frame.
    Frame1 = AddFrame(this, "Frame1", QStringLiteral("端口操作"), 120, 120, 8055, 1335);
    // Left edges in twips; the option buttons are children of the window, so their top of 360 is
    // measured from the window and lands inside Frame1, which starts at 120.
    constexpr std::array<int, 6> optionLefts{240, 1320, 2400, 3360, 4320, 5280};
    for (std::size_t i = 0; i < Options.size(); ++i) {
        // Index i gives COM1 to COM6 and Option1 to Option6.
        Options[i] = new QRadioButton(QStringLiteral("COM%1").arg(i + 1), this);
        Options[i]->setObjectName(QStringLiteral("Option%1").arg(i + 1));
        Options[i]->setFont(SongFont(9));
        Place(Options[i], optionLefts[i], 360, 1215, 495);
    }
    // With COM1 checked from the start, the auto-exclusive radio buttons keep exactly one checked,
    // so State always finds a port number from 1 to 6.
    Options[0]->setChecked(true);
    Command1 = AddButton(this, "Command1", QStringLiteral("打开端口"), 6480, 360, 1215, 375);
    Command2 = AddButton(this, "Command2", QStringLiteral("关闭端口"), 6480, 840, 1215, 375);
    AddLabel(Frame1, "Label23", QStringLiteral("酒店标识："), 240, 840, 1095, 255);
    txtCoID = AddTextBox(Frame1, "txtCoID", 1200, 840, 1575, 270);
    AddLabel(Frame1, "Label24", QStringLiteral("（0-16383）"), 3000, 840, 1575, 255, true);

    // Card area.
    Frame2 = AddFrame(this, "Frame2", QStringLiteral("卡片操作"), 120, 1560, 8055, 3735);
    AddLabel(Frame2, "Label22", QStringLiteral("发卡流水号："), 240, 360, 1215, 255);
    txtCardNo = AddTextBox(Frame2, "txtCardNo", 1440, 360, 1575, 270);
    AddLabel(Frame2, "Label2", QStringLiteral("（1-16777214）"), 3240, 360, 1575, 255, true);
    // The card-year rule, in the free end of the first row: the items carry en24::CardYears.
    lblCardYears =
        AddLabel(Frame2, "lblCardYears", QStringLiteral("卡片年份："), 4860, 360, 900, 255);
    cboCardYears = new QComboBox(Frame2);
    cboCardYears->setObjectName(QStringLiteral("cboCardYears"));
    cboCardYears->setFont(SongFont(9));
    SetTextColour(cboCardYears, QGuiApplication::palette().color(QPalette::WindowText));
    // Each item carries its en24::CardYears value as data; State and Show go through that data, so
    // the item order can change without breaking either.
    cboCardYears->addItem(QStringLiteral("2000-2015"),
                          static_cast<int>(en24::CardYears::From2000To2015));
    cboCardYears->addItem(QStringLiteral("滚动(除以16取余)"),
                          static_cast<int>(en24::CardYears::Rolling));
    cboCardYears->setToolTip(
        QStringLiteral("2000-2015：年份的后两位，2016年以后的退房时间无法写卡\n"
                       "滚动：年份除以16的余数，2016年为00，2026年为10；"
                       "酒店所有门锁和发卡机须用同一种"));
    Place(cboCardYears, 5760, 330, 1935, 330);
    AddLabel(Frame2, "Label27", QStringLiteral("锁号："), 240, 840, 1095, 255);
    txtLockNo = AddTextBox(Frame2, "txtLockNo", 1440, 840, 1575, 270);
    AddLabel(Frame2, "Label1", QStringLiteral("客人代："), 3840, 840, 1095, 255);
    txtDai = AddTextBox(Frame2, "txtDai", 4920, 840, 855, 270);
    AddLabel(Frame2, "Label5", QStringLiteral("（0-255循环）"), 6000, 840, 1575, 255, true);
    AddLabel(Frame2, "Label28", QStringLiteral("锁号组成：栋号1位,层号2位,房间编号3位"), 240, 1200,
             4935, 375, true);
    AddLabel(Frame2, "Label6", QStringLiteral("串口句柄："), 5520, 1200, 1335, 375);
    txtHandle = AddTextBox(Frame2, "txtHandle", 5520, 1680, 1935, 495, 12);
    MakeDisplayOnly(txtHandle);
    AddLabel(Frame2, "Label29", QStringLiteral("退房时间："), 240, 1800, 1095, 255);
    txtETime = AddTextBox(Frame2, "txtETime", 1200, 1800, 3495, 375);
    AddLabel(Frame2, "Label3", QStringLiteral("卡数据："), 240, 2400, 975, 255);
    txtStrHex = AddTextBox(Frame2, "txtStrHex", 1200, 2400, 6495, 375);
    MakeDisplayOnly(txtStrHex);

    // Button row, over the lower part of the card area.
    cmdtest = AddButton(this, "cmdtest", QStringLiteral("测试"), 240, 4560, 1215, 495);
    cmdbuzzer = AddButton(this, "cmdbuzzer", QStringLiteral("蜂鸣"), 1560, 4560, 1095, 495);
    cmdwritecard =
        AddButton(this, "cmdwritecard", QStringLiteral("制宾客卡"), 2760, 4560, 1215, 495);
    cmdreadcard = AddButton(this, "cmdreadcard", QStringLiteral("读卡"), 4080, 4560, 1095, 495);
    cmdreset = AddButton(this, "cmdreset", QStringLiteral("恢复到默认值"), 5280, 4560, 1455, 495);
    cmdExit = AddButton(this, "cmdExit", QStringLiteral("退出"), 6840, 4560, 1215, 495);

    // Usage notes.
    Frame3 = AddFrame(this, "Frame3", QStringLiteral("使用说明"), 120, 5400, 8055, 1695);
    // Notes are stacked at 240-twip steps from 360, so the fifth starts at 1320, inside Frame3's
    // height of 1695.
    const std::array<QString, 5> notes{
        QStringLiteral("1,选择相应的端口打开之后，才能进行发卡读卡等操作； "),
        QStringLiteral("2,按说明正确填写相应信息是能否发卡成功的关键步骤； "),
        QStringLiteral("3,客人代号，是实现后卡覆盖前卡功能的，一般默认为0即可；"),
        QStringLiteral("4,发卡流水号即卡号，是卡的唯一标识，每发一张卡，发卡流水号加1；"),
        QStringLiteral("5,“测试”为测试动态库，不涉及端口操作。"),
    };
    constexpr std::array<const char *, 5> noteNames{"Label7", "Label8", "Label9", "Label11",
                                                    "Label12"};
    for (std::size_t i = 0; i < notes.size(); ++i)
        AddLabel(Frame3, noteNames[i], notes[i], 360, 360 + 240 * static_cast<int>(i), 7455, 255,
                 true);
}

// Reads every control into a FormState. The card buttons' enabled state is read from cmdbuzzer
// alone, which holds because Show sets the beep, write and read buttons together.
FormState CardemoForm::State() const
{
    FormState state;
    for (std::size_t i = 0; i < Options.size(); ++i)
        if (Options[i]->isChecked())
            state.portNo = static_cast<int>(i) + 1;
    state.hotelId = txtCoID->text();
    state.cardNo = txtCardNo->text();
    state.lockNo = txtLockNo->text();
    state.generation = txtDai->text();
    state.checkOut = txtETime->text();
    state.cardData = txtStrHex->text();
    state.handleText = txtHandle->text();
    state.cardYears = static_cast<en24::CardYears>(cboCardYears->currentData().toInt());
    state.openEnabled = Command1->isEnabled();
    state.closeEnabled = Command2->isEnabled();
    state.cardButtonsEnabled = cmdbuzzer->isEnabled();
    state.exitEnabled = cmdExit->isEnabled();
    return state;
}

// Writes a FormState back to the controls. The port choice is left as the user set it, and cmdtest
// and cmdreset are never disabled here.
void CardemoForm::Show(const FormState &state)
{
    txtCoID->setText(state.hotelId);
    txtCardNo->setText(state.cardNo);
    txtLockNo->setText(state.lockNo);
    txtDai->setText(state.generation);
    txtETime->setText(state.checkOut);
    txtStrHex->setText(state.cardData);
    txtHandle->setText(state.handleText);
    // findData gives -1 for a value no item carries, and setCurrentIndex(-1) then clears the
    // selection.
    cboCardYears->setCurrentIndex(cboCardYears->findData(static_cast<int>(state.cardYears)));
    Command1->setEnabled(state.openEnabled);
    Command2->setEnabled(state.closeEnabled);
    cmdbuzzer->setEnabled(state.cardButtonsEnabled);
    cmdwritecard->setEnabled(state.cardButtonsEnabled);
    cmdreadcard->setEnabled(state.cardButtonsEnabled);
    cmdExit->setEnabled(state.exitEnabled);
}

// action is a pointer to a CardemoLogic member; the state is written back even when the action
// returns early, which only rewrites unchanged values.
void CardemoForm::Apply(void (CardemoLogic::*action)(FormState &))
{
    FormState state = State();
    (logic_.*action)(state);
    Show(state);
}

void CardemoForm::ShowMessageBox(const QString &text, MessageIcon icon)
{
    // Warning and Error have their own icons; any other MessageIcon gets none.
    const QMessageBox::Icon shown = icon == MessageIcon::Warning ? QMessageBox::Warning
                                    : icon == MessageIcon::Error ? QMessageBox::Critical
                                                                 : QMessageBox::NoIcon;
    QMessageBox box(shown, kProgramTitle, text, QMessageBox::Ok, this);
    // exec is modal: the click's handler waits here until the box is closed.
    box.exec();
}

} // namespace cardemo
