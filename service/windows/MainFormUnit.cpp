/*
 * Builds the service's main window around a text memo that collects the lines the listener
 * reports, with a menu and a tool bar over the administrator functions. Construction runs in a
 * fixed order: actions, then the menus and tool bar that use them, then the memo and status bar,
 * then the driver hook, and last FormCreate, which sets the titles and starts the listener. The
 * destructor stops the listener and clears the driver hook. Closing, the options and the password
 * change all ask for the administrator password first; the test and about commands do not.
 */
#include "MainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <exception>
#include <optional>

#include "AboutFormUnit.h"
#include "BaseDoorlockUnit.h"
#include "BaseMemberUnit.h"
#include "BasePoliceUnit.h"
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "DoorlockServiceUnit.h"
#include "DoorlockTestFormUnit.h"
#include "EncoderSetUnit.h"
#include "InterfaceModeUnit.h"
#include "MemberTestFormUnit.h"
#include "MessageBoxUnit.h"
#include "NorvikDoorLockUnit.h"
#include "OptionFormUnit.h"
#include "PoliceMessageHandlerUnit.h"
#include "WindowFontUnit.h"
#include "WindowImagesUnit.h"

namespace {
// The police test's box when the police object has no guest to report.
const QString kNoGuestText = QStringLiteral("当前没有住客登记资料。");
} // namespace

TMainForm::TMainForm(TDoorlockService &service, QWidget *parent)
    : QMainWindow(parent), Service_(service)
{
    setObjectName(QStringLiteral("MainForm"));
    setFont(SongTiFont());
    QApplication::setWindowIcon(QIcon(LockCardPicture(64)));
    resize(873, 500);
    // Centres the window on the primary screen's free area; with no primary screen it keeps the
    // default position.
    if (const QScreen *screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    CreateActions();
    // Must follow CreateActions: the menus and tool bar add the action pointers, which would still
    // be unset before it.
    CreateMenusAndToolBar();

    // Created before FormCreate because the listener's callback and its failure path both write
    // into this memo through AppendInfo.
    InfoMemo = new QPlainTextEdit(this);
    InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
    InfoMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setCentralWidget(InfoMemo);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFixedHeight(21);
    setStatusBar(StatusBar);

    // The lock driver's option dialog is a window: the driver reaches it here.
    Service_.NorvikDoorLock().OnShowOptions = [this] {
        // The lambda given here lets the option dialog hold every encoder while it copies and
        // saves the new values.
        ShowOptionForm(this, Service_.State().Option,
                       [this] { return Service_.Encoders().LockAll(); });
    };

    FormCreate();
}

TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::CreateActions()
{
    // The tool bar's pictures, by index: 0 options, 1 password, 2 about, 3 exit.
    const QIcon images[] = {style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                            QIcon(KeyPicture(32)),
                            style()->standardIcon(QStyle::SP_MessageBoxInformation),
                            style()->standardIcon(QStyle::SP_DialogCloseButton)};
    // Each action is parented to the window, so Qt frees it along with the window.
    auto action = [this](const QString &caption, const char *name) {
        auto *created = new QAction(caption, this);
        created->setObjectName(QLatin1String(name));
        return created;
    };
    ExitAction = action(QStringLiteral("退出(&X)"), "ExitAction");
    ExitAction->setIcon(images[3]);
    OptionAction = action(QStringLiteral("选项(&O)..."), "OptionAction");
    OptionAction->setIcon(images[0]);
    ChangePasswordAction = action(QStringLiteral("更改管理员密码(&C)"), "ChangePasswordAction");
    ChangePasswordAction->setIcon(images[1]);
    AboutAction = action(QStringLiteral("关于(&A)..."), "AboutAction");
    AboutAction->setIcon(images[2]);
    TestAction = action(QStringLiteral("测试(&T)"), "TestAction");

    connect(ExitAction, &QAction::triggered, this, &TMainForm::ExitActionExecute);
    connect(OptionAction, &QAction::triggered, this, &TMainForm::OptionActionExecute);
    connect(ChangePasswordAction, &QAction::triggered, this,
            &TMainForm::ChangePasswordActionExecute);
    connect(AboutAction, &QAction::triggered, this, &TMainForm::AboutActionExecute);
    connect(TestAction, &QAction::triggered, this, &TMainForm::TestActionExecute);
}

void TMainForm::CreateMenusAndToolBar()
{
    MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    QMenu *fileMenu = MainMenu->addMenu(QStringLiteral("文件(&F)"));
    fileMenu->addAction(ExitAction);
    QMenu *toolsMenu = MainMenu->addMenu(QStringLiteral("工具(&T)"));
    toolsMenu->addAction(OptionAction);
    toolsMenu->addAction(TestAction);
    toolsMenu->addSeparator();
    toolsMenu->addAction(ChangePasswordAction);
    QMenu *helpMenu = MainMenu->addMenu(QStringLiteral("帮助(&H)"));
    helpMenu->addAction(AboutAction);

    ToolBar = addToolBar(QStringLiteral("ToolBar"));
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setFixedHeight(25);
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar->addAction(OptionAction);
    ToolBar->addAction(ChangePasswordAction);
    ToolBar->addSeparator();
    ToolBar->addAction(AboutAction);
    ToolBar->widgetForAction(AboutAction)->setObjectName(QStringLiteral("HelpButton"));
    ToolBar->addSeparator();
    ToolBar->addAction(ExitAction);
    // Every action on the tool bar gets a flat button; separators are skipped because they have no
    // QToolButton.
    for (QAction *shown : ToolBar->actions())
        if (auto *button = qobject_cast<QToolButton *>(ToolBar->widgetForAction(shown)))
            button->setAutoRaise(true); // flat
}

void TMainForm::FormCreate()
{
    // Date texts are read with the fixed settings of the service already
    // (DateTimeUnit), whatever the desktop's regional settings say.
    const QString title = InterfaceTitle(InterfaceMode());
    // An empty title leaves both the application name and the window title as they were.
    if (!title.isEmpty()) {
        QApplication::setApplicationName(title);
        setWindowTitle(title);
    }
    // Runs last in construction, once the memo exists to take the listener's lines.
    StartListener();
}

void TMainForm::FormDestroy()
{
    // Runs in the destructor body, before QObject deletes the child widgets, so InfoMemo still
    // exists for the stop lines.
    StopListener();
    Service_.NorvikDoorLock().OnShowOptions = nullptr;
}

void TMainForm::StartListener()
{
    try {
        Service_.StartListener([this](const std::string &line) { AppendInfo(line); });
    } catch (const std::exception &e) {
        // No start line: the memo says why instead, and so does a box once
        // the window is up; it opens all the same, without listening.
        AppendInfo(e.what());
        // Kept in a member because the deferred lambda below reads it later, after this handler
        // has returned.
        ListenerFailure_ = FromUtf8(e.what());
        // A zero timer runs only once the event loop turns, which is after show() in RunInterface,
        // so the box appears over a visible window; with this as context the call is dropped if
        // the window is gone by then.
        QTimer::singleShot(0, this, [this] { ShowErrorBox(this, ListenerFailure_); });
    }
}

void TMainForm::StopListener()
{
    // Stopping reports its lines through the same memo callback as starting.
    Service_.StopListener([this](const std::string &line) { AppendInfo(line); });
}

void TMainForm::AppendInfo(const std::string &line) { InfoMemo->appendPlainText(FromUtf8(line)); }

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Closing stops the service: only with the administrator password. A
    // refused or cancelled prompt leaves the window and the listener running.
    if (CheckAdminPassword(this, Service_.State().SysOption))
        event->accept();
    else
        event->ignore();
}

// close() goes through closeEvent, so exiting from the menu also asks for the password.
void TMainForm::ExitActionExecute() { close(); }

void TMainForm::OptionActionExecute()
{
    if (!CheckAdminPassword(this, Service_.State().SysOption))
        return;
    // The settings of the mode's device, when there is one.
    ShowFailureOf(this, [this] {
        // A mode with no current device does nothing and shows no message.
        switch (InterfaceMode()) {
        case DoorlockInterfaceMode:
            if (TBaseDoorlock *doorlock = Service_.CurrentDoorlock())
                doorlock->ShowOptions();
            break;
        case PoliceInterfaceMode:
            if (TBasePolice *police = CurrentPolice())
                police->ShowOptions();
            break;
        case MemberInterfaceMode:
            if (TBaseMember *member = CurrentMember())
                member->ShowOptions();
            break;
        }
    });
}

void TMainForm::ChangePasswordActionExecute()
{
    if (CheckAdminPassword(this, Service_.State().SysOption))
        ChangeAdminPassword(this, Service_.State().SysOption);
}

void TMainForm::AboutActionExecute() { ShowAboutBox(InterfaceMode()); }

void TMainForm::TestActionExecute()
{
    // No password: the test of the mode's device, when there is one.
    ShowFailureOf(this, [this] {
        switch (InterfaceMode()) {
        case DoorlockInterfaceMode:
            // The doorlock itself is not passed on, but the test opens only when one is current.
            if (Service_.CurrentDoorlock() != nullptr)
                ShowDoorlockTestForm(TestEncoders(Service_), Service_.State());
            break;
        case PoliceInterfaceMode:
            if (TBasePolice *police = CurrentPolice())
                ShowCurrentGuest(*police);
            break;
        case MemberInterfaceMode:
            if (TBaseMember *member = CurrentMember())
                ShowMemberTestForm(*member);
            break;
        }
    });
}

void TMainForm::ShowCurrentGuest(TBasePolice &police)
{
    // What a request would be answered with now, without the answer's frame.
    const std::optional<TGuest> guest = police.GetGuest();
    if (guest)
        ShowMessageBox(this, QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                       FromUtf8(BuildGuestXml(*guest)));
    else
        ShowMessageBox(this, QMessageBox::Information, QApplication::applicationDisplayName(),
                       kNoGuestText);
}

int RunInterface(QApplication &application, TDoorlockService &service)
{
    // The window lives on the stack: exec returns once it closes, and leaving this function runs
    // the destructor, which stops the listener.
    TMainForm form(service);
    form.show();
    return application.exec();
}
