// The NorvikDoorLock program's entry: the command line it refuses, and a
// device plug-in that cannot be used, named in a box before any window
// exists, ending the program with a code other than 0; and the program
// itself, started offscreen, serving the police and member card interfaces
// with the example plug-ins and without any.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <string>
#include <utility>
#include <vector>

#include "DesktopProgramUnit.h"
#include "MainFormUnit.h"
#include "ServiceTestSupport.h"
#include "WindowTestSupport.h"

namespace {

// The main windows there are now.
int MainWindows()
{
    int count = 0;
    for (QWidget *window : QApplication::topLevelWidgets())
        count += qobject_cast<TMainForm *>(window) != nullptr ? 1 : 0;
    return count;
}

QStringList Arguments(std::initializer_list<std::string> args)
{
    QStringList list;
    for (const std::string &arg : args)
        list << QString::fromStdString(arg);
    return list;
}

// One run of the program in an interface mode, and what a client gets.
struct TProgramCase {
    const char *Name;
    const char *Mode;   // --mode
    bool PluginBeside;  // run where the example plug-ins lie
    const char *Plugin; // --plugin file in the build's bin, or ""
    std::vector<std::pair<std::string, std::string>> Files; // in the data folder: name, content
    std::string Request;                                    // without its 0x00
    std::string Answer;                                     // without its 0x00
};

const std::vector<TProgramCase> kProgramCases = {
    {"member card, the example beside the program",
     "member",
     true,
     "",
     {{"MemberCards.txt", "-1\t880012\t6543\t2030-12-31\t王 & <Li>\t100\n"},
      {"MemberReader.txt", "880012\n"}},
     R"(<MemberRequest type="ReadMemberCard"><RequestID>10</RequestID><ReadFlag>1</ReadFlag>)"
     R"(</MemberRequest>)",
     "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>读卡成功"
     "</ResultMessage><CardNo>880012</CardNo><ExpireDate>2030-12-31</ExpireDate><GuestName>"
     "王 &amp; &lt;Li&gt;</GuestName><Score>100</Score><Password>6543</Password></DoorResponse>"},
    // Named from elsewhere: the program's folder holds no plug-in.
    {"police, the example named",
     "police",
     false,
     "NorvikPoliceDevice.so",
     {{"PoliceGuests/1.txt", "RoomNo=101\nEnterTime=2008-06-20 14:30:00\nIdCardNo=A123\n"
                             "Name=王\nNationality=汉\nGenderID=1\nCountryCode=01\n"
                             "ProvinceCode=11\nAddress=北京\nBirthday=1980-01-01\n"}},
     "",
     "<PoliceResponse><Guest><RoomNo>101</RoomNo><EnterTime>2008-06-20 14:30:00</EnterTime>"
     "<IdCardTypeID>11</IdCardTypeID><IdCardNo>A123</IdCardNo><Name>王</Name><Nationality>汉"
     "</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID><CountryCode>01"
     "</CountryCode><ProvinceCode>11</ProvinceCode><Address>北京</Address><Birthday>1980-01-01"
     "</Birthday></Guest></PoliceResponse>"},
    {"member card, no plug-in",
     "member",
     false,
     "",
     {},
     R"(<MemberRequest type="ReadMemberCard"><RequestID>10</RequestID><ReadFlag>1</ReadFlag>)"
     R"(</MemberRequest>)",
     "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>读卡失败"
     "</ResultMessage><CardNo></CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score>"
     "</Score><Password></Password></DoorResponse>"},
    {"police, no plug-in",
     "police",
     false,
     "",
     {},
     "anything",
     "<PoliceResponse></PoliceResponse>"},
};

} // namespace

class DesktopProgramTest : public QObject {
    Q_OBJECT

private:
    TUnexpectedMessages Unexpected_;

private slots:
    void init() { Unexpected_.Start(); }
    void cleanup() { VERIFY_NO_UNEXPECTED_MESSAGES(Unexpected_); }

    // Refused on standard error with code 64, before anything is opened.
    void commandLineRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--check") << QStringList{"--check"};
        QTest::newRow("--history") << QStringList{"--history", "--room", "102003"};
        QTest::newRow("unknown mode") << QStringList{"--mode", "hotel"};
        QTest::newRow("mode without a name") << QStringList{"--mode"};
        QTest::newRow("plug-in without a path") << QStringList{"--mode", "member", "--plugin"};
        QTest::newRow("unknown argument") << QStringList{"--window"};
        QTest::newRow("mode after an equals sign") << QStringList{"--mode=hotel"};
    }

    void commandLineRefused()
    {
        QFETCH(QStringList, arguments);
        TTempDir dir;
        QCOMPARE(RunDesktopProgram(*qApp, arguments << QStringLiteral("--data-dir")
                                                    << QString::fromStdString(dir.Path())),
                 64);
        QCOMPARE(MainWindows(), 0);
        // Nothing opened: no log, no database.
        QVERIFY(QDir(QString::fromStdString(dir.Path())).isEmpty());
    }

    // A plug-in that cannot be used: one error box that names its file,
    // shown while no main window exists, and the program ends with 1.
    void pluginThatCannotBeUsed_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("plugin");     // file name in the test's folder
        QTest::addColumn<QByteArray>("content"); // empty: the file is not there
        QTest::newRow("member card, missing") << "member"
                                              << "missing.so" << QByteArray();
        QTest::newRow("police, missing") << "police"
                                         << "missing.so" << QByteArray();
        QTest::newRow("member card, not a library")
            << "member"
            << "text.so" << QByteArray("not a shared library\n");
        QTest::newRow("police, not a library") << "police"
                                               << "text.so" << QByteArray("not a shared library\n");
    }

    void pluginThatCannotBeUsed()
    {
        QFETCH(QString, mode);
        QFETCH(QString, plugin);
        QFETCH(QByteArray, content);
        TTempDir dir;
        const std::string path = dir.Path() + plugin.toStdString();
        if (!content.isEmpty())
            WriteWholeFile(path, content.toStdString());

        TMessageRecorder recorder;
        int windowsDuringTheBox = -1;
        recorder.OnMessage = [&windowsDuringTheBox] { windowsDuringTheBox = MainWindows(); };
        const int code = RunDesktopProgram(
            *qApp,
            Arguments({"--data-dir", dir.Path(), "--mode", mode.toStdString(), "--plugin", path}));
        QCOMPARE(code, 1);
        QCOMPARE(recorder.Messages.size(), size_t(1));
        QCOMPARE(recorder.Messages[0].Icon, QMessageBox::Critical);
        QVERIFY2(recorder.Messages[0].Text.contains(QString::fromStdString(path)),
                 qPrintable(recorder.Messages[0].Text));
        QCOMPARE(windowsDuringTheBox, 0);
        QCOMPARE(MainWindows(), 0);
    }

    // The program's own "--plugin" is taken out before Qt, which would take it
    // for its own option; everything else goes to Qt as it came.
    void pluginOptionKeptFromQt_data()
    {
        QTest::addColumn<QStringList>("commandLine");
        QTest::addColumn<QStringList>("own");
        QTest::addColumn<QStringList>("forQt");
        QTest::newRow("--plugin FILE")
            << QStringList{"NorvikDoorLock", "-platform", "offscreen", "--plugin",
                           "/p/a.so",        "--mode",    "member"}
            << QStringList{"--plugin", "/p/a.so"}
            << QStringList{"NorvikDoorLock", "-platform", "offscreen", "--mode", "member"};
        QTest::newRow("--plugin=FILE")
            << QStringList{"NorvikDoorLock", "--mode", "police", "--plugin=/p/b.so"}
            << QStringList{"--plugin=/p/b.so"} << QStringList{"NorvikDoorLock", "--mode", "police"};
        QTest::newRow("--plugin last, without its file")
            << QStringList{"NorvikDoorLock", "--mode", "police", "--plugin"}
            << QStringList{"--plugin"} << QStringList{"NorvikDoorLock", "--mode", "police"};
        QTest::newRow("none") << QStringList{"NorvikDoorLock", "--data-dir", "/d"} << QStringList{}
                              << QStringList{"NorvikDoorLock", "--data-dir", "/d"};
    }

    void pluginOptionKeptFromQt()
    {
        QFETCH(QStringList, commandLine);
        QFETCH(QStringList, own);
        QFETCH(QStringList, forQt);
        std::vector<QByteArray> texts;
        for (const QString &arg : commandLine)
            texts.push_back(arg.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &text : texts)
            argv.push_back(text.data());
        const TDesktopCommandLine line = SplitDesktopCommandLine(int(argv.size()), argv.data());
        QCOMPARE(line.Own, own);
        QCOMPARE(line.QtArgv.size(), size_t(forQt.size() + 1));
        QCOMPARE(line.QtArgv.back(), nullptr);
        for (int i = 0; i < forQt.size(); ++i)
            QCOMPARE(QString::fromLocal8Bit(line.QtArgv[i]), forQt[i]);
    }

    // The program as installed, offscreen: its window up, it answers a real
    // TCP client in the mode asked for, with the example device or, without
    // a plug-in, the no-device answer.
    void programServesItsInterfaceMode()
    {
        const QString binDir = QCoreApplication::applicationDirPath() + QStringLiteral("/");
        for (const TProgramCase &test : kProgramCases) {
            const QString name = QString::fromUtf8(test.Name);
            TTempDir dir;
            // Where no plug-in lies, the program runs from a folder of its own.
            QString programDir = binDir;
            if (!test.PluginBeside) {
                programDir = QString::fromStdString(dir.Path() + "program/");
                QVERIFY(QDir().mkpath(programDir));
                for (const QString &file : QDir(binDir).entryList(
                         {QStringLiteral("NorvikDoorLock"), QStringLiteral("NorvikDeviceHost"),
                          QStringLiteral("libEN24_C1.so*")}))
                    QVERIFY(QFile::copy(binDir + file, programDir + file));
                for (const char *program : {"NorvikDoorLock", "NorvikDeviceHost"})
                    QFile::setPermissions(programDir + QString::fromUtf8(program),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
            for (const auto &[file, content] : test.Files) {
                QDir().mkpath(QFileInfo(QString::fromStdString(dir.Path() + file)).path());
                WriteWholeFile(dir.Path() + file, content);
            }
            const uint16_t port = FreePort();
            WriteOptionIni(dir.Path(), {{"SysOption",
                                         {"PolicePortNo=" + std::to_string(port),
                                          "MemberPortNo=" + std::to_string(port)}}});
            QStringList arguments{QStringLiteral("--data-dir"), QString::fromStdString(dir.Path()),
                                  QStringLiteral("--mode"), QString::fromUtf8(test.Mode)};
            if (!std::string(test.Plugin).empty())
                arguments << QStringLiteral("--plugin") << binDir + QString::fromUtf8(test.Plugin);

            QProcess program;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            program.setProcessEnvironment(environment);
            program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            program.start(programDir + QStringLiteral("NorvikDoorLock"), arguments);
            QVERIFY2(program.waitForStarted(), qPrintable(name));
            QTRY_VERIFY2_WITH_TIMEOUT(TClientSocket(port).Connected(), qPrintable(name), 10000);

            const TExchange exchange = Exchange(port, Framed(test.Request));
            QVERIFY2(exchange.Received == test.Answer + '\0',
                     qPrintable(name + QStringLiteral(": ") +
                                QString::fromStdString(exchange.Received)));
            QVERIFY2(exchange.Closed, qPrintable(name));
            QVERIFY2(program.state() == QProcess::Running, qPrintable(name)); // window still open
            program.kill();
            QVERIFY(program.waitForFinished());
        }
    }
};

QTEST_MAIN(DesktopProgramTest)
#include "DesktopProgramTest.moc"
