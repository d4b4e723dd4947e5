// The main window over a real service in a temporary folder: titles, menus
// and tool bar, the listener's lines, closing only with the administrator
// password, a listener that cannot be activated; what the Option and Test
// actions do in each interface mode, with fake devices or none; and the
// NorvikDoorLock program itself, started offscreen, serving a card request.
#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <arpa/inet.h>
#include <algorithm>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AboutFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "ClientMdb.h"
#include "DoorlockServiceUnit.h"
#include "DoorlockTestFormUnit.h"
#include "EncoderSimulator.h"
#include "FakeDevices.h"
#include "MainFormUnit.h"
#include "MemberTestFormUnit.h"
#include "OptionFormUnit.h"
#include "ServiceTestSupport.h"
#include "WindowTestSupport.h"

namespace {

// Tests compare the whole memo against this line, so any other text the window writes before the
// stop line would make them fail.
const QString kStartLine = QStringLiteral("门锁接口监听服务器已经启动...");
// Serves sends this read request and expects the failure answer, because COM1 is set to a path
// that does not exist.
const std::string kReadCard = Framed(R"(<DoorRequest type="ReadCard"/>)");

// Answers the password prompt that the next close (or action) shows.
void AnswerPrompt(const QString &password)
{
    // WhenModal arms the handler for the next modal password form. Call it before the close or
    // action that opens the prompt, because the triggering call blocks until the lambda clicks a
    // button.
    WhenModal<TCheckPasswordForm>([password](TCheckPasswordForm *form) {
        form->edtPswd->setText(password);
        form->btnOK->click();
        // After OK, a refused password leaves the prompt open. Clicking Cancel then ends its modal
        // loop so the blocked close or action returns instead of hanging the test.
        if (form->isVisible())
            form->btnCancel->click(); // refused: the operator gives up
    });
}

sockaddr_in LocalAddress(uint16_t port)
{
    // Zero-initialising the struct clears sin_zero before bind or connect reads it. Port and
    // address are stored in network byte order, so port 9000 (0x2328) is stored as the bytes 0x23,
    // 0x28.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Closes a modal window that shows up while it lives, after a grace of two
// seconds, and remembers it: a window that should not come fails the test
// instead of waiting for a click.
class TUnwantedWindow {
public:
    // The timer starts at construction, so create the object just before the action it watches.
    TUnwantedWindow()
    {
        Timer_.setSingleShot(true);
        // The timeout is delivered inside the nested event loop of any exec() the action started.
        // That is what lets it close a modal window that would otherwise block the test forever.
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            if (QWidget *window = QApplication::activeModalWidget()) {
                Shown = window->objectName();
                window->close();
            }
        });
        Timer_.start(2000);
    }
    // Empty when no modal widget was active at the timeout or the object was destroyed first.
    // Tests compare it against an empty QString.
    QString Shown; // object name of the window that came

private:
    // The timer is a member, so destroying the object stops it and the lambda capturing this
    // cannot fire afterwards.
    QTimer Timer_;
};

// Someone listens on port (closed connections waiting out their time do not count).
bool PortTaken(uint16_t port)
{
    // With SO_REUSEADDR, bind succeeds on a port held only by connections in TIME_WAIT, so only a
    // socket still bound there makes bind fail.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = LocalAddress(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Any bind error counts as taken. The probe socket is closed at once, so the check leaves the
    // port as it found it.
    const bool taken = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0;
    close(fd);
    return taken;
}

// A connection to port is accepted.
bool Accepts(uint16_t port)
{
    // A blocking connect to loopback fails at once with a refusal when nothing listens, so QTRY
    // loops can poll with it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = LocalAddress(port);
    // Success means the handshake completed; the connection is closed immediately without sending
    // a byte.
    const bool accepted =
        connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

} // namespace

// Each slot builds its own service in a fresh temporary folder. init and cleanup wrap every slot,
// and every data row, with the unexpected-message check.
class MainFormTest : public QObject {
    Q_OBJECT

private:
    // A service in a folder of its own, listening on port (0: any free one).
    std::unique_ptr<TDoorlockService> NewService(TTempDir &dir, int port)
    {
        // Only the SysOption section is written. Port 0 lets the listener take any free port,
        // which the test then reads back through ListeningPort.
        WriteOptionIni(dir.Path(), {{"SysOption", {"DoorlockPortNo=" + std::to_string(port)}}});
        return std::make_unique<TDoorlockService>(dir.Path());
    }

    // A service of an interface mode in a folder of its own, with no device
    // unless the test installs a fake. Each mode's port option has a port of
    // its own, so the one listened on tells which option was read.
    std::unique_ptr<TDoorlockService> NewModeService(TTempDir &dir, int mode)
    {
        // Ports_ is refilled on each call. FreePort may hand out the same port twice, so
        // duplicates are skipped until three distinct ports are collected.
        Ports_.clear();
        while (Ports_.size() < 3)
            if (const uint16_t port = FreePort();
                std::find(Ports_.begin(), Ports_.end(), port) == Ports_.end())
                Ports_.push_back(port);
        WriteOptionIni(dir.Path(), {{"SysOption",
                                     {"DoorlockPortNo=" + std::to_string(Ports_[0]),
                                      "PolicePortNo=" + std::to_string(Ports_[1]),
                                      "MemberPortNo=" + std::to_string(Ports_[2])}}});
        // Port i belongs to mode i+1. In police mode (2), for example, the service should listen
        // on Ports_[1], the PolicePortNo value.
        auto service = std::make_unique<TDoorlockService>(dir.Path(), mode);
        // Whatever a plug-in beside the test may have installed: the test
        // decides which device is there.
        SetCurrentPolice(nullptr);
        SetCurrentMember(nullptr);
        return service;
    }
    // Read by interfaceModes to check which port option the service used; only the latest
    // NewModeService call's ports are kept.
    std::vector<uint16_t> Ports_;

    // The service answers a read request (no encoder here: "500").
    static bool Serves(uint16_t port)
    {
        // Ten seconds cover the service's own card attempt. With COM1 leading nowhere, that
        // attempt fails, and the ResultMessage must be the read-failure text.
        const TExchange exchange = Exchange(port, kReadCard, std::chrono::seconds(10));
        return AnswerField(exchange.Received, "ResultMessage") == "读卡失败";
    }

    // Collects messages nobody expected between init and cleanup; cleanup fails the slot if any
    // arrived.
    TUnexpectedMessages Unexpected_;

private slots:
    // initTestCase runs once before every slot, so every in-process service sees the missing COM1
    // path. The child program in programServesTheWorkedExample gets its own path through its
    // environment.
    void initTestCase()
    {
        // COM1 leads nowhere: card operations fail at once.
        qputenv("EN24_COM1", "/nonexistent/com1");
    }

    // Collection restarts for each slot and each data row.
    void init() { Unexpected_.Start(); }
    void cleanup() { VERIFY_NO_UNEXPECTED_MESSAGES(Unexpected_); }

    // No mode is given, so the service runs in its default mode, which the door lock title
    // confirms.
    void layout()
    {
        TTempDir dir;
        auto service = NewService(dir, 0);
        TMainForm form(*service);
        QCOMPARE(form.windowTitle(), QStringLiteral("Kelvane门锁接口"));
        QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Kelvane门锁接口"));
        // These are exact pixel sizes. Any change to the window, tool bar or status bar geometry
        // must be matched here.
        QCOMPARE(form.size(), QSize(873, 500));
        for (const char *name :
             {"MainMenu", "ToolBar", "InfoMemo", "StatusBar", "ExitAction", "OptionAction",
              "ChangePasswordAction", "AboutAction", "TestAction"})
            QVERIFY2(form.findChild<QObject *>(QLatin1String(name)) != nullptr, name);

        // The menu bar's actions are the three top-level menus in order; menu() on each gives the
        // submenu whose actions are checked next.
        const QList<QAction *> menus = form.MainMenu->actions();
        QCOMPARE(menus.size(), 3);
        QCOMPARE(menus[0]->text(), QStringLiteral("文件(&F)"));
        QCOMPARE(menus[1]->text(), QStringLiteral("工具(&T)"));
        QCOMPARE(menus[2]->text(), QStringLiteral("帮助(&H)"));
        QCOMPARE(menus[0]->menu()->actions(), QList<QAction *>{form.ExitAction});
        const QList<QAction *> tools = menus[1]->menu()->actions();
        QCOMPARE(tools.size(), 4);
        QCOMPARE(tools[0], form.OptionAction);
        QCOMPARE(tools[1], form.TestAction);
        QVERIFY(tools[2]->isSeparator());
        QCOMPARE(tools[3], form.ChangePasswordAction);
        QCOMPARE(menus[2]->menu()->actions(), QList<QAction *>{form.AboutAction});

        QCOMPARE(form.ExitAction->text(), QStringLiteral("退出(&X)"));
        QCOMPARE(form.OptionAction->text(), QStringLiteral("选项(&O)..."));
        QCOMPARE(form.ChangePasswordAction->text(), QStringLiteral("更改管理员密码(&C)"));
        QCOMPARE(form.AboutAction->text(), QStringLiteral("关于(&A)..."));
        QCOMPARE(form.TestAction->text(), QStringLiteral("测试(&T)"));
        // Only TestAction is required to have no icon, and only ExitAction to have one; the other
        // icons are not checked.
        QVERIFY(form.TestAction->icon().isNull());
        QVERIFY(!form.ExitAction->icon().isNull());

        const QList<QAction *> buttons = form.ToolBar->actions();
        QCOMPARE(buttons.size(), 6);
        QCOMPARE(buttons[0], form.OptionAction);
        QCOMPARE(buttons[1], form.ChangePasswordAction);
        QVERIFY(buttons[2]->isSeparator());
        QCOMPARE(buttons[3], form.AboutAction);
        QVERIFY(buttons[4]->isSeparator());
        QCOMPARE(buttons[5], form.ExitAction);
        // The tool bar creates a button for each action; the one for AboutAction must carry this
        // object name.
        QCOMPARE(form.ToolBar->widgetForAction(form.AboutAction)->objectName(),
                 QStringLiteral("HelpButton"));
        QCOMPARE(form.ToolBar->height(), 25);

        QCOMPARE(form.InfoMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(form.InfoMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!form.InfoMemo->isReadOnly());
        QCOMPARE(form.StatusBar->height(), 21);
    }

    void listensOnTheConfiguredPort()
    {
        // A fixed port rather than 0 proves the configured number is used as written. The slot is
        // skipped rather than failed when another process holds the port.
        if (PortTaken(9000))
            QSKIP("port 9000 is in use on this machine");
        TTempDir dir;
        auto service = NewService(dir, 9000);
        TMainForm form(*service);
        form.show();
        // Listening is checked only after show, and the memo must then hold nothing but the start
        // line.
        QVERIFY(service->Listening());
        QCOMPARE(service->ListeningPort(), uint16_t(9000));
        QCOMPARE(form.InfoMemo->toPlainText(), kStartLine);
        QVERIFY(Serves(9000));
    }

    // Every way of closing asks for the password; a wrong one keeps the
    // window open and the listener serving.
    void closeOnlyWithThePassword_data()
    {
        // Each row picks one way of closing for tryClose: the menu action, QWidget::close, or
        // QWindow::close, which takes the same close-event path as the title bar button.
        QTest::addColumn<int>("way");
        QTest::newRow("退出 action") << 0;
        QTest::newRow("close button") << 1;
        QTest::newRow("system close") << 2;
    }

    void closeOnlyWithThePassword()
    {
        QFETCH(int, way);
        TTempDir dir;
        auto service = NewService(dir, 0);
        // The form is held in a unique_ptr so the test can destroy it mid-slot and watch the
        // listener stop.
        auto form = std::make_unique<TMainForm>(*service);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const uint16_t port = service->ListeningPort();
        auto tryClose = [&form, way] {
            switch (way) {
            case 0:
                form->ExitAction->trigger();
                break;
            case 1:
                form->close();
                break;
            default:
                form->windowHandle()->close();
                break;
            }
        };

        // The recorder catches message boxes instead of showing them; it must exist before the
        // first attempt to catch the refusal.
        TMessageRecorder recorder;
        // This differs from the accepted password only in letter case. The window stays open only
        // if the comparison is case-sensitive.
        AnswerPrompt(QStringLiteral("QEMBAR"));
        tryClose();
        QCOMPARE(recorder.Messages.size(), size_t(1));
        QCOMPARE(recorder.Messages[0].Text, QStringLiteral("密码错误 ！"));
        QVERIFY(form->isVisible());
        QVERIFY(service->Listening());
        // The port was saved before the attempts so the check does not depend on the service still
        // reporting it.
        QVERIFY(Serves(port));

        AnswerPrompt(QStringLiteral("qembar"));
        tryClose();
        QVERIFY(!form->isVisible());
        QString memo;
        // Connected before reset so the memo's last text is kept in memo. Using the edit as
        // context disconnects the lambda when the edit is destroyed.
        connect(form->InfoMemo, &QPlainTextEdit::textChanged, form->InfoMemo,
                [&memo, edit = form->InfoMemo] { memo = edit->toPlainText(); });
        form.reset(); // the window goes: the listener stops, then the memo says so
        QVERIFY(!service->Listening());
        QVERIFY(!Accepts(port));
        // The stop line follows the start line after a newline. No other text may appear in
        // between.
        QCOMPARE(memo, kStartLine + QStringLiteral("\n接口监听服务器已经停止。"));
    }

    void busyPortReportedAndWindowOpensAnyway()
    {
        TTempDir firstDir;
        auto first = NewService(firstDir, 0);
        // The first service listens without a window and with a no-op log callback, just to hold a
        // port.
        first->StartListener([](const std::string &) {});
        const uint16_t port = first->ListeningPort();

        TTempDir secondDir;
        // Configured with the same port, the second service's listener fails with address in use.
        auto second = NewService(secondDir, port);
        TMessageRecorder recorder;
        TMainForm form(*second);
        form.show();
        // QTRY waits, since the error box may only arrive after show returns.
        QTRY_COMPARE(recorder.Messages.size(), size_t(1));
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::Critical);
        QVERIFY(!recorder.Messages[0].Text.isEmpty());
        QVERIFY(form.isVisible());
        // The memo says why, as the box does, and has no start line.
        QCOMPARE(form.InfoMemo->toPlainText(), recorder.Messages[0].Text);
        QVERIFY(recorder.Messages[0].Text.startsWith(
            QStringLiteral("Could not listen on port %1: Address already in use: ").arg(port)));
        QVERIFY(!form.InfoMemo->toPlainText().contains(kStartLine));
        // The day's log has the reason too.
        QVERIFY(Contains(LogMessages(secondDir.Path()),
                         "FAULT    " + recorder.Messages[0].Text.toStdString()));
        QVERIFY(!second->Listening());
        QVERIFY(Serves(port)); // the first instance goes on serving
        // This service was started without a form, so its listener is stopped explicitly.
        first->StopListener([](const std::string &) {});
    }

    void actionsOpenTheirWindows()
    {
        TTempDir dir;
        auto service = NewService(dir, 0);
        TMainForm form(*service);
        form.show();
        TMessageRecorder recorder;

        // Options and password change only after the password.
        AnswerPrompt(QStringLiteral("wrong"));
        form.OptionAction->trigger();
        AnswerPrompt(QStringLiteral("wrong"));
        form.ChangePasswordAction->trigger();
        QCOMPARE(recorder.Messages.size(), size_t(2));

        bool optionsShown = false;
        // Two handlers are queued in order: the prompt is answered first, then the options form
        // that follows it is cancelled.
        AnswerPrompt(QStringLiteral("qembar"));
        WhenModal<TOptionForm>([&optionsShown](TOptionForm *options) {
            optionsShown = options->windowTitle() == QStringLiteral("修改门锁参数");
            options->CancelBtn->click();
        });
        form.OptionAction->trigger();
        QVERIFY(optionsShown);

        // The test window needs no password.
        bool testShown = false;
        WhenModal<TDoorlockTestForm>([&testShown](TDoorlockTestForm *test) {
            testShown = true;
            test->close();
        });
        form.TestAction->trigger();
        QVERIFY(testShown);

        QString aboutCaption;
        QString aboutVersion;
        WhenModal<TAboutForm>([&](TAboutForm *about) {
            aboutCaption = about->windowTitle();
            aboutVersion = about->lblVersion->text();
            about->btnOK->click();
        });
        form.AboutAction->trigger();
        QCOMPARE(aboutCaption, QStringLiteral("关于 Kelvane门锁接口"));
        QCOMPARE(aboutVersion, QStringLiteral("版本 1.0.0.0"));
        // Still two: the right password, the test window and the about box added no message box.
        QCOMPARE(recorder.Messages.size(), size_t(2));
    }

    // Title, port option, start line and about box follow the interface mode.
    void interfaceModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("startLine");
        QTest::newRow("door lock") << 1 << "Kelvane门锁接口"
                                   << "门锁接口监听服务器已经启动...";
        QTest::newRow("police") << 2 << "Kelvane公安接口"
                                << "公安接口监听服务器已经启动...";
        QTest::newRow("member card") << 3 << "Kelvane会员卡接口"
                                     << "会员卡接口监听服务器已经启动...";
    }

    void interfaceModes()
    {
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(QString, startLine);
        TTempDir dir;
        // Each mode's port option holds a different port, so the listened port tells which option
        // was read.
        auto service = NewModeService(dir, mode);
        auto form = std::make_unique<TMainForm>(*service);
        form->show();
        QCOMPARE(form->windowTitle(), title);
        QCOMPARE(QApplication::applicationDisplayName(), title);
        QCOMPARE(form->InfoMemo->toPlainText(), startLine);
        QVERIFY(service->Listening());
        // Index mode - 1: mode 1 reads DoorlockPortNo, mode 2 PolicePortNo, mode 3 MemberPortNo.
        QCOMPARE(service->ListeningPort(), Ports_[mode - 1]);

        QString aboutCaption;
        QString aboutTitle;
        WhenModal<TAboutForm>([&](TAboutForm *about) {
            aboutCaption = about->windowTitle();
            aboutTitle = about->lblAppTitle->text();
            about->btnOK->click();
        });
        form->AboutAction->trigger();
        QCOMPARE(aboutCaption, QStringLiteral("关于 ") + title);
        QCOMPARE(aboutTitle, title);

        QString memo;
        connect(form->InfoMemo, &QPlainTextEdit::textChanged, form->InfoMemo,
                [&memo, edit = form->InfoMemo] { memo = edit->toPlainText(); });
        form.reset();
        QVERIFY(!service->Listening());
        // The stop line is the same in every mode, while the start line names the mode's
        // interface.
        QCOMPARE(memo, startLine + QStringLiteral("\n接口监听服务器已经停止。"));
    }

    // Options of the mode's device only after the password, and only when
    // the device is there.
    void optionActionPerMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("password");
        // With a fake installed and the right password, the mode's device gets one ShowOptions
        // call; every other row expects none.
        QTest::addColumn<int>("shown"); // ShowOptions calls expected
        QTest::newRow("police") << 2 << true << "qembar" << 1;
        QTest::newRow("police, wrong password") << 2 << true << "wrong" << 0;
        QTest::newRow("police, none there") << 2 << false << "qembar" << 0;
        QTest::newRow("member card") << 3 << true << "qembar" << 1;
        QTest::newRow("member card, wrong password") << 3 << true << "wrong" << 0;
        QTest::newRow("member card, none there") << 3 << false << "qembar" << 0;
    }

    void optionActionPerMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, installed);
        QFETCH(QString, password);
        QFETCH(int, shown);
        TTempDir dir;
        auto service = NewModeService(dir, mode);
        TFakePolice police;
        TFakeMember member;
        // Both fakes are installed, or both absent, whatever the mode. A mode reaching the other
        // interface's device would therefore show up in the counts.
        TInstalledPolice policeThere(installed ? &police : nullptr);
        TInstalledMember memberThere(installed ? &member : nullptr);
        TMainForm form(*service);
        form.show();

        TMessageRecorder recorder;
        bool asked = false;
        // An inline handler replaces AnswerPrompt so the test also records that the prompt came at
        // all, even with no device installed.
        WhenModal<TCheckPasswordForm>([&asked, password](TCheckPasswordForm *prompt) {
            asked = true;
            prompt->edtPswd->setText(password);
            prompt->btnOK->click();
            if (prompt->isVisible())
                prompt->btnCancel->click();
        });
        // Any other modal window, such as the door lock options form, is closed after two seconds
        // and named in Shown, failing the comparison below.
        TUnwantedWindow unwanted;
        form.OptionAction->trigger();
        QVERIFY(asked);
        QCOMPARE(unwanted.Shown, QString());
        // Every recorded member operation counts, so an extra call such as OpenDevice in member
        // mode would push the sum past the expected value.
        QCOMPARE(police.ShowOptionsCalls + int(member.Calls.size()), shown);
        if (shown > 0 && mode == 3)
            QCOMPARE(member.Operations(), std::vector<std::string>{"ShowOptions"});
        if (shown > 0 && mode == 2)
            QCOMPARE(police.ShowOptionsCalls, 1);
        // The Option action must not query the police device for a guest.
        QCOMPARE(police.GetGuestCalls, 0);
        // Only the refusal of a wrong password was said.
        QCOMPARE(recorder.Messages.size(), size_t(password == "wrong" ? 1 : 0));
    }

    // Police mode: the current guest as the guest XML in a plain box, with
    // its values escaped; no guest is said plainly; no police object, nothing.
    void testActionShowsTheCurrentGuest()
    {
        TTempDir dir;
        auto service = NewModeService(dir, 2);
        TFakePolice police;
        // The name holds &, < and >, so the expected XML checks entity escaping. The XML's element
        // order is fixed by the service, not by the order of these values.
        police.Guest =
            TGuest{"101",  "2008-06-20 14:30:00", "A123", "王 & <Li>", "汉", "1", "01", "11",
                   "北京", "1980-01-01"};
        TMainForm form(*service);
        form.show();
        TMessageRecorder recorder;

        {
            // The install is scoped, so the fake is removed again before the next trigger.
            TInstalledPolice there(&police);
            TUnwantedWindow unwanted;
            form.TestAction->trigger();
            // The guest must arrive in the box the recorder catches, not in some other modal
            // window.
            QCOMPARE(unwanted.Shown, QString());
        }
        QCOMPARE(police.GetGuestCalls, 1);
        QCOMPARE(recorder.Messages.size(), size_t(1));
        // A plain box without icon marks a guest found; the no-guest case uses an Information
        // icon, a failure a Critical one.
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::NoIcon);
        QCOMPARE(recorder.Messages[0].Caption, QStringLiteral("Kelvane公安接口"));
        QCOMPARE(recorder.Messages[0].Text,
                 QStringLiteral("<Guest><RoomNo>101</RoomNo><EnterTime>2008-06-20 14:30:00"
                                "</EnterTime><IdCardTypeID>11</IdCardTypeID><IdCardNo>A123"
                                "</IdCardNo><Name>王 &amp; &lt;Li&gt;</Name><Nationality>汉"
                                "</Nationality><GenderID>1</GenderID><SalutationID>2"
                                "</SalutationID><CountryCode>01</CountryCode><ProvinceCode>11"
                                "</ProvinceCode><Address>北京</Address><Birthday>1980-01-01"
                                "</Birthday></Guest>"));

        // An empty optional stands for no guest registered at the moment.
        police.Guest.reset();
        {
            TInstalledPolice there(&police);
            form.TestAction->trigger();
        }
        QCOMPARE(police.GetGuestCalls, 2);
        QCOMPARE(recorder.Messages.size(), size_t(2));
        QCOMPARE(recorder.Messages[1].Icon, QMessageBox::Information);
        QCOMPARE(recorder.Messages[1].Caption, QStringLiteral("Kelvane公安接口"));
        QCOMPARE(recorder.Messages[1].Text, QStringLiteral("当前没有住客登记资料。"));

        // A gender that is no integer cannot be reported: said as a failure.
        police.Guest = TGuest{};
        // Every other field stays default; only the non-integer gender is tested.
        police.Guest->GenderID = "x";
        {
            TInstalledPolice there(&police);
            form.TestAction->trigger();
        }
        QCOMPARE(recorder.Messages.size(), size_t(3));
        QCOMPARE(recorder.Messages[2].Icon, QMessageBox::Critical);
        QVERIFY(form.isVisible());

        // With no police device installed the action shows nothing, and the fake's count stays at
        // three.
        form.TestAction->trigger(); // no police object
        QCOMPARE(police.GetGuestCalls, 3);
        QCOMPARE(recorder.Messages.size(), size_t(3));
    }

    // Member card mode: the member card test window on the installed device;
    // without one, nothing.
    void testActionOpensTheMemberTestWindow()
    {
        TTempDir dir;
        auto service = NewModeService(dir, 3);
        TMainForm form(*service);
        form.show();
        TFakeMember member;
        {
            TInstalledMember there(&member);
            bool shown = false;
            // Clicking Beep proves the test window drives the installed device. Beep being the
            // only recorded call also shows that opening the window made no device calls.
            WhenModal<TMemberTestForm>([&shown](TMemberTestForm *test) {
                shown = true;
                test->beepBtn->click();
                test->close();
            });
            form.TestAction->trigger();
            QVERIFY(shown);
            QCOMPARE(member.Operations(), std::vector<std::string>{"Beep"});
        }
        // No member device is installed now, so the action must open nothing and the call count
        // stays at one.
        TUnwantedWindow unwanted;
        form.TestAction->trigger();
        QCOMPARE(unwanted.Shown, QString());
        QCOMPARE(member.Calls.size(), size_t(1));
    }

    // In police and member card mode there is no door lock test window,
    // although the lock driver is there.
    void testActionOfAnotherModeOpensNoDoorLockWindow()
    {
        // Each mode gets its own folder and service, destroyed at the end of its iteration.
        for (int mode : {2, 3}) {
            TTempDir dir;
            auto service = NewModeService(dir, mode);
            TMainForm form(*service);
            form.show();
            TUnwantedWindow unwanted;
            form.TestAction->trigger();
            QCOMPARE(unwanted.Shown, QString());
        }
    }

    void aboutBox_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("interface"); // what the description line names
        QTest::newRow("door lock") << 1 << "关于 Kelvane门锁接口"
                                   << "Kelvane门锁接口"
                                   << "门锁";
        QTest::newRow("police") << 2 << "关于 Kelvane公安接口"
                                << "Kelvane公安接口"
                                << "公安";
        QTest::newRow("member card") << 3 << "关于 Kelvane会员卡接口"
                                     << "Kelvane会员卡接口"
                                     << "会员卡";
        // With mode 0 the caption is generic and the title empty, but the description still names
        // the door lock interface.
        QTest::newRow("no mode") << 0 << "关于..."
                                 << ""
                                 << "门锁";
    }

    void aboutBox()
    {
        QFETCH(int, mode);
        QFETCH(QString, caption);
        QFETCH(QString, title);
        QFETCH(QString, interface);
        // Built straight from the mode, with no service or main window.
        TAboutForm about(mode);
        QCOMPARE(about.windowTitle(), caption);
        QCOMPARE(about.lblAppTitle->text(), title);
        QCOMPARE(about.lblVersion->text(), QStringLiteral("版本 1.0.0.0"));
        QVERIFY2(about.lblDescription->text().contains(interface),
                 qPrintable(about.lblDescription->text()));
        QVERIFY(!about.lblCopyright->text().isEmpty());
        QCOMPARE(about.size(), QSize(413, 262));
        QCOMPARE(about.font().family(), QStringLiteral("宋体"));
        QCOMPARE(about.font().pointSize(), 9);
        QVERIFY(about.btnOK->isDefault());
        for (const char *name : {"Image1", "lblAppTitle", "lblVersion", "mmo", "btnOK"})
            QVERIFY2(about.findChild<QWidget *>(QLatin1String(name)) != nullptr, name);
        QVERIFY(!about.mmo->isEnabled());
        QVERIFY(about.mmo->toPlainText().isEmpty());
        QCOMPARE(about.mmo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(about.btnOK->text(), QStringLiteral("确定(&O)"));
        about.show();
        about.btnOK->click();
        // OK must accept the dialog.
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }

    // The program as installed: beside it libEN24_C1.so (the one built for
    // tests), Option.ini and Client.mdb; the encoder simulator on COM1.
    void programServesTheWorkedExample()
    {
        TTempDir dir;
        const QString binDir = QCoreApplication::applicationDirPath() + QStringLiteral("/");
        const QString libraryDir =
            QFileInfo(QStringLiteral(EN24_LIBRARY)).absolutePath() + QStringLiteral("/");
        const QString programDir = QString::fromStdString(dir.Path());
        // The program and its library are copied into the temporary folder so it finds its files
        // beside itself, as installed.
        QVERIFY(QFile::copy(binDir + QStringLiteral("NorvikDoorLock"),
                            programDir + QStringLiteral("NorvikDoorLock")));
        for (const QString &file : QDir(libraryDir).entryList({QStringLiteral("libEN24_C1.so*")}))
            QVERIFY(QFile::copy(libraryDir + file, programDir + file));
        // Owner execute permission is set explicitly so QProcess can start the copy.
        QFile::setPermissions(programDir + QStringLiteral("NorvikDoorLock"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        CreateClientMdb(dir.Path() + "Client.mdb");
        const uint16_t port = FreePort();
        // CurrentCardNo is 1234 and the expected answer issues card 1235, one above it.
        WriteOptionIni(dir.Path(), {{"SysOption", {"DoorlockPortNo=" + std::to_string(port)}},
                                    {"DoorlockOption", {"HotelID=1", "CurrentCardNo=1234"}}});
        // The simulator serves a path inside the temporary folder; the same path reaches the child
        // through EN24_COM1.
        en24sim::EncoderSimulator encoder(dir.Path() + "com1");
        encoder.PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program open its window without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("EN24_COM1"),
                           QString::fromStdString(dir.Path() + "com1"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(programDir + QStringLiteral("NorvikDoorLock"), {});
        QVERIFY(program.waitForStarted());
        // Polls for up to ten seconds until the program's listener accepts connections.
        QTRY_VERIFY_WITH_TIMEOUT(Accepts(port), 10000);

        const TExchange exchange = Exchange(port, Framed(IssueCardRequest()));
        // The answer must end with exactly one zero character after the closing tag.
        QCOMPARE(QString::fromStdString(exchange.Received),
                 QStringLiteral("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                                "<ResultMessage>发卡成功</ResultMessage><CardNo>1235</CardNo>"
                                "</DoorResponse>") +
                     QChar(0));
        // The program closes the connection after answering.
        QVERIFY(exchange.Closed);
        QCOMPARE(program.state(), QProcess::Running); // the window is still open
        // Killed rather than closed, since every ordinary close asks for the password.
        program.kill();
        QVERIFY(program.waitForFinished());
    }
};

// QTEST_MAIN creates the application object the widgets need and runs each private slot, the
// data-driven ones once per row.
QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
