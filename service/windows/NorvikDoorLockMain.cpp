// NorvikDoorLock: the door lock interface with its main window. Settings,
// database and log are beside the executable, or in the folder --data-dir
// names; the window's life is the program's life.
#include <QApplication>
#include <csignal>
#include <exception>
#include <iostream>

#include "DoorlockServiceUnit.h"
#include "MainFormUnit.h"
#include "MessageBoxUnit.h"
#include "NorvikVersion.h"
#include "QtTranslationUnit.h"
#include "ServiceArgumentsUnit.h"
#include "StartupCheckUnit.h"

int main(int argc, char **argv)
{
    // A client that goes away while its answer is written must not end the
    // service.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    // Qt has taken its own arguments (-platform and the like) out by now.
    TServiceArguments arguments;
    try {
        std::vector<std::string> args;
        for (const QString &arg : QApplication::arguments().mid(1))
            args.push_back(arg.toStdString());
        arguments = ParseServiceArguments(args);
        if (arguments.Check)
            throw EArgumentError("--check is for NorvikDoorLockd");
    } catch (const EArgumentError &error) {
        std::cerr << "NorvikDoorLock: " << error.what() << "\n" << ServiceUsage("NorvikDoorLock");
        return 2;
    }
    if (arguments.Help) {
        std::cout << ServiceUsage("NorvikDoorLock");
        return 0;
    }
    if (arguments.Version) {
        std::cout << "NorvikDoorLock " NORVIK_VERSION "\n";
        return 0;
    }
    InstallQtChineseTexts(application);
    try {
        // Log, options, database, lock driver, interface mode 1.
        TDoorlockService service(arguments.DataFolder());
        ReportStartup(TStartupCheck(arguments.DataFolder()), "NorvikDoorLock", std::cerr,
                      service.State().LogFile);
        return RunInterface(application, service);
    } catch (const std::exception &e) {
        ShowErrorBox(nullptr, FromUtf8(e.what()));
        return 1;
    }
}
