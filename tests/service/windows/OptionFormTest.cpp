// The door lock option dialog over a real Option.ini in a temporary folder.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "OptionFormUnit.h"
#include "OptionUnit.h"
#include "WindowTestSupport.h"

// Each test works on a real Option.ini under the fixture's OptionFile() path. TOptionFileFixture
// also supplies StartWithoutOptionFile, MakeUnwritable, ReadFileBytes and Unexpected_. A test that
// writes no file sees what TOption::Load gives for a missing file: port COM1, password 80617,
// empty HotelID and LLock off, as layout and confirmWithoutChangesWritesAllFiveKeys check.
class OptionFormTest : public QObject, private TOptionFileFixture {
    Q_OBJECT

private:
    // Replaces the whole file with exactly these bytes, CRLF line ends included, with no
    // conversion. A QVERIFY failure here returns only from this helper, so the calling test
    // carries on after the failure is recorded.
    void WriteOptionFile(const QByteArray &text) const
    {
        QFile file(OptionFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Builds a fresh TOption on the file path and loads it each time. Calling it again after a
    // save therefore reads back what reached the disk, not the form's in-memory object.
    std::unique_ptr<TOption> LoadedOption() const
    {
        auto option = std::make_unique<TOption>(OptionFile().toStdString());
        option->Load();
        return option;
    }

private slots:
    // Every test starts with no Option.ini, so one test's saved file never leaks into the next.
    void init() { QVERIFY(StartWithoutOptionFile()); }

    // Any message box shown during the test but not captured by a TMessageRecorder fails the test
    // here.
    void cleanup() { VERIFY_NO_UNEXPECTED_MESSAGES(Unexpected_); }

    void layout()
    {
        auto option = LoadedOption();
        TOptionForm form(*option, nullptr, nullptr);
        QCOMPARE(form.windowTitle(), QStringLiteral("修改门锁参数"));
        QCOMPARE(form.size(), QSize(380, 281)); // 388 by 308 with frame and caption
        QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(form.font().pointSize(), 8);
        QCOMPARE(form.layoutDirection(), Qt::LeftToRight);
        // Label1 keeps its two trailing blanks. PasswordEdit shows 80617 only because no file
        // exists yet, so the default password is loaded.
        VerifyControls(form, {{"Label1", 64, 28, 65, 13, "设置端口  "},
                              {"Label2", 64, 66, 65, 13, "系统密码"},
                              {"Label3", 64, 102, 65, 13, "酒店标识"},
                              {"PortNameCmb", 168, 28, 145, 21, ""},
                              {"OKBtn", 88, 200, 75, 25, "修改"},
                              {"CancelBtn", 210, 200, 75, 25, "取消"},
                              {"PasswordEdit", 168, 66, 145, 21, "80617"},
                              {"HotelIDEdit", 168, 100, 145, 21, ""},
                              {"LLockCheckBox", 168, 152, 97, 17, "允许开反锁"}});
        QVERIFY(form.PortNameCmb->isEditable());
        QCOMPARE(form.PortNameCmb->count(), 7);
        QCOMPARE(form.PortNameCmb->itemText(6), QStringLiteral("COM7"));
        // Neither button is default or autoDefault, so Return in a text box presses neither;
        // enterAndEscapePressNothing depends on this.
        QVERIFY(!form.OKBtn->isDefault() && !form.OKBtn->autoDefault());
        QVERIFY(!form.CancelBtn->isDefault() && !form.CancelBtn->autoDefault());
        QCOMPARE(form.PasswordEdit->echoMode(), QLineEdit::Normal);
        // The tab order differs from the on-screen order: both buttons come right after the port
        // box, before the two text boxes and the check box.
        const QList<QWidget *> order = {form.PortNameCmb,  form.OKBtn,       form.CancelBtn,
                                        form.PasswordEdit, form.HotelIDEdit, form.LLockCheckBox};
        VerifyTabOrder(order);
    }

    // How the port box opens for the port stored.
    void filling_data()
    {
        QTest::addColumn<QByteArray>("stored"); // PortName in Option.ini; empty row = no key
        QTest::addColumn<int>("selected");      // index of the selected entry, -1 none
        QTest::addColumn<QString>("shown");
        QTest::newRow("COM3 in lower case") << QByteArray("com3") << 2 << "COM3";
        QTest::newRow("COM7") << QByteArray("COM7") << 6 << "COM7";
        // A name that is not one of the seven items selects no item, yet the box text falls back
        // to COM1; confirmPort shows that this fallback text is what gets saved.
        QTest::newRow("COM8 not in the list") << QByteArray("COM8") << -1 << "COM1";
        QTest::newRow("any other text") << QByteArray("/dev/ttyUSB0") << -1 << "COM1";
        QTest::newRow("empty value") << QByteArray("") << -1 << "COM1";
        // A null QByteArray means no file is written at all. The "empty value" row is different:
        // it writes "PortName=" with nothing after it.
        QTest::newRow("COM1 by default") << QByteArray() << 0 << "COM1";
    }

    void filling()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, selected);
        QFETCH(QString, shown);
        // The file is written only for the rows that give a stored value. The default row loads
        // with no file, so only the port box is checked for it.
        if (!stored.isNull())
            WriteOptionFile("[DoorlockOption]\r\nPortName=" + stored +
                            "\r\nPassword=p w\r\nHotelID=12\r\nLLock=1\r\n");
        auto option = LoadedOption();
        TOptionForm form(*option, nullptr, nullptr);
        QCOMPARE(form.PortNameCmb->currentIndex(), selected);
        QCOMPARE(form.PortNameCmb->currentText(), shown);
        // The other three keys are checked only when the file was written. Password "p w" shows
        // that a blank inside the value survives the load.
        if (!stored.isNull()) {
            QCOMPARE(form.PasswordEdit->text(), QStringLiteral("p w"));
            QCOMPARE(form.HotelIDEdit->text(), QStringLiteral("12"));
            QVERIFY(form.LLockCheckBox->isChecked());
        }
    }

    // What confirming stores for the port.
    void confirmPort_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("typed"); // typed into the box; empty = untouched
        QTest::addColumn<bool>("enter");    // then Enter in the box
        QTest::addColumn<QString>("saved");
        QTest::addColumn<int>("portNo");
        // A portNo of 0 means confirmPort skips the GetPortNo check for that row.
        QTest::newRow("lower-case com3 saved as COM3")
            << QByteArray("com3") << "" << false << "COM3" << 3;
        QTest::newRow("COM8 untouched saved as COM1")
            << QByteArray("COM8") << "" << false << "COM1" << 1;
        QTest::newRow("typed COM8 kept") << QByteArray("COM2") << "COM8" << false << "COM8" << 8;
        // The typed text is stored verbatim, with its blanks and lower case, unlike the com3 row,
        // which came from the file and is saved upper-cased.
        QTest::newRow("typed text kept as typed")
            << QByteArray("COM2") << " com5 " << false << " com5 " << 0;
        QTest::newRow("typed lower case kept after Enter")
            << QByteArray("COM2") << "com5" << true << "com5" << 0;
    }

    void confirmPort()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, typed);
        QFETCH(bool, enter);
        QFETCH(QString, saved);
        QFETCH(int, portNo);
        WriteOptionFile("[DoorlockOption]\r\nPortName=" + stored + "\r\n");
        auto option = LoadedOption();
        TMessageRecorder recorder;
        TOptionForm form(*option, nullptr, nullptr);
        form.show();
        // Untouched rows keep the box as filling left it, so com3 is saved as COM3 and COM8 is
        // saved as the COM1 it fell back to.
        if (!typed.isEmpty()) {
            // selectAll makes the typed keys replace the loaded text instead of adding to it.
            // keyClicks is enough here because every typed row is plain ASCII.
            form.PortNameCmb->lineEdit()->selectAll();
            QTest::keyClicks(form.PortNameCmb->lineEdit(), typed);
        }
        if (enter)
            QTest::keyClick(form.PortNameCmb->lineEdit(), Qt::Key_Return);
        form.OKBtn->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(option->PortName, saved.toStdString());
        // The file must hold the same text as the object, ending in CRLF.
        QVERIFY(ReadFileBytes(OptionFile()).contains("PortName=" + saved.toUtf8() + "\r\n"));
        // A fresh load derives the number from the name written, so a typed COM8 gives 8.
        if (portNo != 0)
            QCOMPARE(LoadedOption()->GetPortNo(), portNo);
    }

    void confirmWithoutChangesWritesAllFiveKeys()
    {
        auto option = LoadedOption();
        TMessageRecorder recorder;
        TOptionForm form(*option, nullptr, nullptr);
        form.show();
        form.OKBtn->click();

        // With no file beforehand, the five keys appear in this order. An unchecked box is written
        // as LLock=0, and CurrentCardNo=1 is written although the form has no box for it.
        QCOMPARE(ReadFileBytes(OptionFile()),
                 QByteArray("[DoorlockOption]\r\nPortName=COM1\r\nPassword=80617\r\nHotelID=\r\n"
                            "LLock=0\r\nCurrentCardNo=1\r\n"));
        QCOMPARE(recorder.Messages.size(), size_t(1));
        QCOMPARE(recorder.Messages[0].Text, QStringLiteral("参数已经发生变化,请重新启动程序"));
        QCOMPARE(recorder.Messages[0].Caption, QStringLiteral("提示"));
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::Information);
        // Confirming closes the dialog once the restart notice has been shown.
        QVERIFY(!form.isVisible());
    }

    void confirmStoresTextsAsTyped()
    {
        // A CurrentCardNo already in the file keeps its place and value. The four keys the form
        // saves are appended after it, as the comparison below expects.
        WriteOptionFile("[DoorlockOption]\r\nCurrentCardNo=1234\r\n");
        auto option = LoadedOption();
        TMessageRecorder recorder;
        TOptionForm form(*option, nullptr, nullptr);
        form.show();
        form.PasswordEdit->clear();
        // insert puts in Chinese text with its blanks, which keyClicks could not type.
        form.PasswordEdit->insert(QStringLiteral(" 门锁 "));
        QTest::keyClicks(form.HotelIDEdit, QStringLiteral("abc"));
        // The click toggles the unchecked box on, so LLock=1 is written.
        form.LLockCheckBox->click();
        form.OKBtn->click();
        QCOMPARE(option->Password, std::string(" 门锁 "));
        QCOMPARE(option->HotelID, std::string("abc"));
        QCOMPARE(ReadFileBytes(OptionFile()),
                 QByteArray("[DoorlockOption]\r\nCurrentCardNo=1234\r\nPortName=COM1\r\n"
                            "Password= 门锁 \r\nHotelID=abc\r\nLLock=1\r\n"));
    }

    void cancelLeavesFileUntouched_data()
    {
        QTest::addColumn<bool>("byCloseButton");
        QTest::newRow("取消") << false;
        QTest::newRow("close button") << true;
    }

    void cancelLeavesFileUntouched()
    {
        QFETCH(bool, byCloseButton);
        // The comment line, the upper-case section, the lower-case key and the lower-case value
        // all stay exactly as they are. HotelID 7 still loads from the section whose name differs
        // in case.
        const QByteArray before("; kept\r\n[DOORLOCKOPTION]\r\nportname=com3\r\nHotelID=7\r\n");
        WriteOptionFile(before);
        auto option = LoadedOption();
        TMessageRecorder recorder;
        TOptionForm form(*option, nullptr, nullptr);
        form.show();
        form.HotelIDEdit->setText(QStringLiteral("8"));
        form.LLockCheckBox->setChecked(true);
        // close() takes the same path as the title bar's close button.
        if (byCloseButton)
            form.close();
        else
            form.CancelBtn->click();
        QVERIFY(!form.isVisible());
        QCOMPARE(ReadFileBytes(OptionFile()), before);
        // Edits made in the boxes reach the TOption only on confirming, so cancelling leaves the
        // loaded value.
        QCOMPARE(option->HotelID, std::string("7"));
        QVERIFY(recorder.Messages.empty());
    }

    void enterAndEscapePressNothing()
    {
        auto option = LoadedOption();
        TOptionForm form(*option, nullptr, nullptr);
        form.show();
        // Return goes to no default button and Escape does not close the dialog, so it stays open
        // and nothing is saved.
        QTest::keyClick(form.HotelIDEdit, Qt::Key_Return);
        QTest::keyClick(form.HotelIDEdit, Qt::Key_Escape);
        QVERIFY(form.isVisible());
        QVERIFY(!QFile::exists(OptionFile()));
    }

    void unwritableFileShowsErrorAndStays()
    {
        // The form still opens on the loaded values; the failure shows only when saving.
        MakeUnwritable(OptionFile());
        auto option = LoadedOption();
        TMessageRecorder recorder;
        TOptionForm form(*option, nullptr, nullptr);
        form.show();
        form.HotelIDEdit->setText(QStringLiteral("5"));
        form.OKBtn->click();
        QCOMPARE(recorder.Messages.size(), size_t(1));
        // The error text is a fixed English prefix followed by the full path.
        QCOMPARE(recorder.Messages[0].Text, QStringLiteral("Unable to write to ") + OptionFile());
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::Critical);
        QVERIFY(form.isVisible());
        // The object keeps the new value although the write failed, so memory and the file now
        // differ.
        QCOMPARE(option->HotelID, std::string("5"));
    }
};

QTEST_MAIN(OptionFormTest)
#include "OptionFormTest.moc"
