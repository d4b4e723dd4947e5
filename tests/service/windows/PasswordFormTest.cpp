// The administrator password prompt and the password change dialog.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AdminPasswordUnit.h"
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "SysOptionUnit.h"
#include "WindowTestSupport.h"

// Uses the same temporary Option.ini fixture as the option dialog test. With no file,
// TSysOption::Load gives the default password qembar, which these tests rely on.
class PasswordFormTest : public QObject, private TOptionFileFixture {
    Q_OBJECT

private:
    // Returned by value, so each test changes its own copy, and a later call reads only what a
    // dialog wrote to the file.
    TSysOption LoadedSysOption() const
    {
        TSysOption sysOption(OptionFile().toStdString());
        sysOption.Load();
        return sysOption;
    }

private slots:
    // No file at the start, so every dialog begins from the default system options.
    void init() { QVERIFY(StartWithoutOptionFile()); }

    // Fails the test if any message box escaped its recorder.
    void cleanup() { VERIFY_NO_UNEXPECTED_MESSAGES(Unexpected_); }

    void promptLayout()
    {
        TSysOption sysOption = LoadedSysOption();
        TCheckPasswordForm form(sysOption, nullptr);
        QCOMPARE(form.windowTitle(), QStringLiteral("请输入管理员密码"));
        QCOMPARE(form.size(), QSize(306, 140));
        QCOMPARE(form.font().family(), QStringLiteral("宋体"));
        QCOMPARE(form.font().pointSize(), 9);
        VerifyControls(form, {{"Image1", 28, 28, 32, 32, ""},
                              {"Label1", 88, 40, 0, 0, "密码："},
                              {"edtPswd", 128, 36, 153, 20, ""},
                              {"btnOK", 120, 96, 73, 23, "确定"},
                              {"btnCancel", 208, 96, 73, 23, "取消"}});
        // Password echo shows one asterisk per character: six for "qembar".
        QCOMPARE(form.edtPswd->echoMode(), QLineEdit::Password);
        form.edtPswd->setText(QStringLiteral("qembar"));
        QCOMPARE(form.edtPswd->displayText(), QStringLiteral("******"));
        // btnOK is the default button, so Return in edtPswd presses it; promptAnswers confirms
        // only this way.
        QVERIFY(form.btnOK->isDefault());
        // NextTabStop checks that Tab moves from the box to OK and then to Cancel.
        QCOMPARE(NextTabStop(form.edtPswd), form.btnOK);
        QCOMPARE(NextTabStop(form.btnOK), form.btnCancel);
        // The icon's pixmap matches the 32 by 32 control it sits in.
        QCOMPARE(form.Image1->pixmap().size(), QSize(32, 32));
    }

    // What the operator types against what is stored.
    void promptAnswers_data()
    {
        QTest::addColumn<QString>("stored"); // SysOption.Password; "<default>" = no file
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");

        // Each row whose stored value is "<default>" keeps the qembar loaded with no file.
        QTest::newRow("default password") << "<default>"
                                          << "qembar" << true;
        // Blanks and tabs around the typed text are trimmed before comparing.
        QTest::newRow("blanks and tab around it") << "<default>"
                                                  << "  qembar\t " << true;
        // Comparison is case-sensitive and keeps inner blanks; only the ends are trimmed.
        QTest::newRow("capitals refused") << "<default>"
                                          << "QEMBAR" << false;
        QTest::newRow("blank inside refused") << "<default>"
                                              << "qem bar" << false;
        QTest::newRow("empty refused") << "<default>"
                                       << "" << false;
        // Only the typed side is trimmed: a stored " pw " never equals the trimmed "pw".
        QTest::newRow("stored blanks not trimmed") << " pw "
                                                   << "pw" << false;
        // Trimming works on Chinese text as well, leaving 门锁密码 to compare.
        QTest::newRow("chinese password") << "门锁密码"
                                          << " 门锁密码 " << true;
        // Kept hashed (few iterations: the rule is the same, the test quick).
        const QString hashed = QString::fromStdString(HashAdminPassword("门锁密码", 1000));
        // The trimmed typed text is checked against the hash, not compared as text.
        QTest::newRow("hashed") << hashed << " 门锁密码 " << true;
        QTest::newRow("hashed, wrong") << hashed << "门锁密" << false;
        // Typing the stored hash string itself is refused, so a hashed value never matches as
        // plain text.
        QTest::newRow("hashed form typed") << hashed << hashed << false;
    }

    void promptAnswers()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);

        TSysOption sysOption = LoadedSysOption();
        // Only the in-memory Password is replaced; no file is written.
        if (stored != QStringLiteral("<default>"))
            sysOption.Password = stored.toStdString();
        TMessageRecorder recorder;
        TCheckPasswordForm form(sysOption, nullptr);
        form.show();
        form.edtPswd->insert(typed);
        QTest::keyClick(form.edtPswd, Qt::Key_Return); // the default button
        // An accepted answer closes the dialog with no message at all.
        if (accepted) {
            QCOMPARE(form.result(), int(QDialog::Accepted));
            QVERIFY(!form.isVisible());
            QVERIFY(recorder.Messages.empty());
            return;
        }
        // Refused: the box, then the prompt stays with the text still in it.
        QCOMPARE(recorder.Messages.size(), size_t(1));
        QCOMPARE(recorder.Messages[0].Text, QStringLiteral("密码错误 ！"));
        QCOMPARE(recorder.Messages[0].Caption, QStringLiteral("提示"));
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::Critical);
        QVERIFY(form.isVisible());
        // After a refusal the typed text stays, so the operator can correct it.
        QCOMPARE(form.edtPswd->text(), typed);
        QVERIFY(form.result() != QDialog::Accepted);
        // Cancel still works after a refusal and rejects the dialog.
        QTest::mouseClick(form.btnCancel, Qt::LeftButton);
        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Rejected));
    }

    // The real box, as the operator sees it: caption 提示, OK only.
    void realMessageBox()
    {
        TSysOption sysOption = LoadedSysOption();
        // TRealMessageBoxes lets the actual QMessageBox open instead of being recorded. The
        // WhenModal handler is registered first because btnOK->click() blocks inside the box's
        // modal loop.
        TRealMessageBoxes realBoxes;
        TCheckPasswordForm form(sysOption, nullptr);
        form.show();
        form.edtPswd->setText(QStringLiteral("wrong"));
        QString caption;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenModal<QMessageBox>([&](QMessageBox *box) {
            caption = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            icon = box->icon();
            // Clicking Ok ends the modal loop, so btnOK->click() returns and the checks below run.
            box->button(QMessageBox::Ok)->click();
        });
        form.btnOK->click();
        QCOMPARE(caption, QStringLiteral("提示"));
        QCOMPARE(text, QStringLiteral("密码错误 ！"));
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(icon, QMessageBox::Critical);
        QVERIFY(form.isVisible());
    }

    void checkAdminPasswordWrongThenCancel()
    {
        TSysOption sysOption = LoadedSysOption();
        TMessageRecorder recorder;
        // CheckAdminPassword opens the prompt modally, and this handler drives it. Two wrong tries
        // each give a refusal box, then Cancel makes the call return false.
        WhenModal<TCheckPasswordForm>([](TCheckPasswordForm *form) {
            form->edtPswd->setText(QStringLiteral("wrong"));
            form->btnOK->click();
            form->btnOK->click();
            form->btnCancel->click();
        });
        QVERIFY(!CheckAdminPassword(nullptr, sysOption));
        QCOMPARE(recorder.Messages.size(), size_t(2));
    }

    void checkAdminPasswordRightAfterWrong()
    {
        TSysOption sysOption = LoadedSysOption();
        TMessageRecorder recorder;
        // A wrong and then a right answer in the same prompt: the second try is accepted, and only
        // the first left a message.
        WhenModal<TCheckPasswordForm>([](TCheckPasswordForm *form) {
            form->edtPswd->setText(QStringLiteral("qembar1"));
            form->btnOK->click();
            form->edtPswd->setText(QStringLiteral("qembar"));
            form->btnOK->click();
        });
        QVERIFY(CheckAdminPassword(nullptr, sysOption));
        QCOMPARE(recorder.Messages.size(), size_t(1));
    }

    void checkAdminPasswordEscape()
    {
        TSysOption sysOption = LoadedSysOption();
        WhenModal<TCheckPasswordForm>([](TCheckPasswordForm *form) {
            form->edtPswd->setText(QStringLiteral("qembar"));
            // Escape rejects the prompt even when the right password is typed.
            QTest::keyClick(form, Qt::Key_Escape);
        });
        QVERIFY(!CheckAdminPassword(nullptr, sysOption));
    }

    void changeLayout()
    {
        TSysOption sysOption = LoadedSysOption();
        TChangePasswordForm form(sysOption, nullptr);
        QCOMPARE(form.windowTitle(), QStringLiteral("更改管理员密码"));
        QCOMPARE(form.size(), QSize(346, 163));
        QCOMPARE(form.font().family(), QStringLiteral("宋体"));
        QCOMPARE(form.font().pointSize(), 9);
        VerifyControls(form, {{"Image1", 28, 24, 48, 48, ""},
                              {"Label1", 124, 32, 0, 0, "新密码："},
                              {"Label2", 100, 68, 0, 0, "新密码确认："},
                              {"edtPswd", 176, 28, 137, 20, ""},
                              {"edtConfirmPswd", 176, 64, 137, 20, ""},
                              {"btnOK", 154, 116, 73, 23, "确定"},
                              {"btnCancel", 242, 116, 73, 23, "取消"}});
        QVERIFY(!form.btnCancel->isDefault());
        QCOMPARE(form.edtPswd->echoMode(), QLineEdit::Password);
        QCOMPARE(form.edtConfirmPswd->echoMode(), QLineEdit::Password);
        form.edtConfirmPswd->setText(QStringLiteral("ab"));
        QCOMPARE(form.edtConfirmPswd->displayText(), QStringLiteral("**"));
        // OK becomes the default button; Return in the confirm box presses it, as
        // changeMismatchKeepsBothTexts uses.
        QVERIFY(form.btnOK->isDefault());
        QCOMPARE(NextTabStop(form.edtPswd), form.edtConfirmPswd);
        QCOMPARE(NextTabStop(form.edtConfirmPswd), form.btnOK);
        QCOMPARE(NextTabStop(form.btnOK), form.btnCancel);
        QCOMPARE(form.Image1->pixmap().size(), QSize(48, 48));
    }

    void changeMismatchKeepsBothTexts_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("different") << "abc"
                                   << "abd";
        // The two texts are compared case-sensitively, so secret and Secret differ.
        QTest::newRow("letter case") << "secret"
                                     << "Secret";
        QTest::newRow("one empty") << ""
                                   << "x";
    }

    void changeMismatchKeepsBothTexts()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        TSysOption sysOption = LoadedSysOption();
        TMessageRecorder recorder;
        TChangePasswordForm form(sysOption, nullptr);
        form.show();
        form.edtPswd->setText(first);
        form.edtConfirmPswd->setText(second);
        // Return reaches the default OK button.
        QTest::keyClick(form.edtConfirmPswd, Qt::Key_Return);
        QCOMPARE(recorder.Messages.size(), size_t(1));
        QCOMPARE(recorder.Messages[0].Text, QStringLiteral("您两次输入的密码不一致，请重新输入！"));
        QCOMPARE(recorder.Messages[0].Caption, QStringLiteral("提示"));
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::Critical);
        QVERIFY(form.isVisible());
        QCOMPARE(form.edtPswd->text(), first);
        QCOMPARE(form.edtConfirmPswd->text(), second);
        // A mismatch changes neither the in-memory password nor the disk: the file was never
        // created.
        QCOMPARE(sysOption.Password, std::string("qembar"));
        QVERIFY(!QFile::exists(OptionFile()));
    }

    void changeWritesAllNineKeys()
    {
        TSysOption sysOption = LoadedSysOption();
        // The eight other keys get values that differ from their defaults. This shows that a
        // password change writes every key from the object's current values.
        sysOption.DoorlockPortNo = 9001;
        sysOption.PolicePortNo = 9002;
        sysOption.MemberPortNo = 9003;
        sysOption.ScanPortNo = 9004;
        sysOption.DelayMinutes = 15;
        // A negative value is written with its sign and loads back as -5.
        sysOption.DelayMinutes2 = -5;
        sysOption.UseNativeDoorlockDb = true;
        sysOption.SaveDoorlockRecord = true;
        TMessageRecorder recorder;
        TChangePasswordForm form(sysOption, nullptr);
        form.show();
        // Both texts are trimmed before comparing: " 新密码1 " and "新密码1\t" both become 新密码1 and so
        // match.
        form.edtPswd->setText(QStringLiteral(" 新密码1 "));
        form.edtConfirmPswd->setText(QStringLiteral("新密码1\t"));
        form.btnOK->click();

        QCOMPARE(recorder.Messages.size(), size_t(1));
        QCOMPARE(recorder.Messages[0].Text, QStringLiteral("管理员密码更改成功！"));
        QCOMPARE(recorder.Messages[0].Caption, QStringLiteral("提示"));
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::Information);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        // The trimmed text is what gets stored.
        QCOMPARE(sysOption.Password, std::string("新密码1"));

        const QByteArray file = ReadFileBytes(OptionFile());
        // QVERIFY2 prints the whole file when the key is missing.
        QVERIFY2(file.contains("Password=新密码1\r\n"), file.constData());
        for (const char *key : {"DoorlockPortNo=9001", "PolicePortNo=9002", "MemberPortNo=9003",
                                "ScanPortNo=9004", "DelayMinutes=15", "DelayMinutes2=-5",
                                "UseNativeDoorlockDb=1", "SaveDoorlockRecord=1"})
            QVERIFY2(file.contains(QByteArray(key) + "\r\n"), key);
        // A fresh load shows the written file parses back, the negative value included.
        TSysOption reloaded = LoadedSysOption();
        QCOMPARE(reloaded.Password, std::string("新密码1"));
        QCOMPARE(reloaded.DelayMinutes2, -5);
    }

    // With PasswordHashed=1 the new password is saved hashed, and the
    // prompt takes it.
    void changeSavesHashedWhenAsked()
    {
        TSysOption sysOption = LoadedSysOption();
        // PasswordHashed is set only in memory; the check below shows it is never saved.
        sysOption.PasswordHashed = true;
        TMessageRecorder recorder;
        TChangePasswordForm form(sysOption, nullptr);
        form.show();
        form.edtPswd->setText(QStringLiteral("新密码2"));
        form.edtConfirmPswd->setText(QStringLiteral("新密码2"));
        form.btnOK->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));

        const QByteArray file = ReadFileBytes(OptionFile());
        // The saved value starts with the pbkdf2-sha256 prefix and contains no plain text.
        QVERIFY2(file.contains("Password=pbkdf2-sha256:"), file.constData());
        QVERIFY2(!file.contains("新密码2"), file.constData());
        // The key is set by hand and never written.
        QVERIFY2(!file.contains("PasswordHashed"), file.constData());
        TSysOption reloaded = LoadedSysOption();
        // The prompt accepts the plain password against the stored hash, just as
        // AdminPasswordMatches does.
        QVERIFY(AdminPasswordMatches(reloaded.Password, "新密码2"));
        TCheckPasswordForm prompt(reloaded, nullptr);
        prompt.show();
        prompt.edtPswd->setText(QStringLiteral("新密码2"));
        prompt.btnOK->click();
        QCOMPARE(prompt.result(), int(QDialog::Accepted));
    }

    void emptyPasswordAfterEmptyChange()
    {
        TSysOption sysOption = LoadedSysOption();
        {
            TMessageRecorder recorder;
            TChangePasswordForm form(sysOption, nullptr);
            form.show();
            // edtPswd stays empty and the confirm box holds two blanks; both trim to empty, so
            // they match and an empty password is saved.
            form.edtConfirmPswd->setText(QStringLiteral("  "));
            form.btnOK->click();
            QCOMPARE(form.result(), int(QDialog::Accepted));
        }
        QVERIFY(ReadFileBytes(OptionFile()).contains("Password=\r\n"));
        TSysOption reloaded = LoadedSysOption();
        QCOMPARE(reloaded.Password, std::string());
        // Both the empty text and three blanks trim to empty and match the empty stored password.
        for (const QString &typed : {QString(), QStringLiteral("   ")}) {
            TCheckPasswordForm prompt(reloaded, nullptr);
            prompt.show();
            prompt.edtPswd->setText(typed);
            prompt.btnOK->click();
            QCOMPARE(prompt.result(), int(QDialog::Accepted));
        }
    }

    void changeUnwritableFileKeepsDialogOpen()
    {
        MakeUnwritable(OptionFile());
        TSysOption sysOption = LoadedSysOption();
        TMessageRecorder recorder;
        TChangePasswordForm form(sysOption, nullptr);
        form.show();
        form.edtPswd->setText(QStringLiteral("abc"));
        form.edtConfirmPswd->setText(QStringLiteral("abc"));
        form.btnOK->click();
        QCOMPARE(recorder.Messages.size(), size_t(1));
        QCOMPARE(recorder.Messages[0].Text, QStringLiteral("Unable to write to ") + OptionFile());
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::Critical);
        // The dialog stays open after the failed write, so the operator can try again.
        QVERIFY(form.isVisible());
        // In force for the rest of the run, whatever the file holds.
        QCOMPARE(sysOption.Password, std::string("abc"));
    }
};

// QTEST_MAIN runs each private slot with init and cleanup around it; the .moc include serves the
// Q_OBJECT class declared in this file.
QTEST_MAIN(PasswordFormTest)
#include "PasswordFormTest.moc"
