/*
 * Runs the desktop program from its command line. SplitDesktopCommandLine pulls the --plugin
 * arguments out of argv before QApplication sees it. RunDesktopProgram parses the arguments,
 * answers usage errors, --help and --version without any window, and then builds TDoorlockService
 * and hands it to the main window.
 */
#include "DesktopProgramUnit.h"

#include <QApplication>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "DoorlockServiceUnit.h"
#include "MainFormUnit.h"
#include "MessageBoxUnit.h"
#include "NorvikCommandLine.h"
#include "QtTranslationUnit.h"
#include "ServiceArgumentsUnit.h"

namespace {
constexpr const char *kProgram = "NorvikDoorLock";
}

TDesktopCommandLine SplitDesktopCommandLine(int argc, char **argv)
{
    TDesktopCommandLine line;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // i > 0 skips the program name; rfind with position 0 is a prefix test. Example: "prog
        // --plugin a.so -style x" gives Own {"--plugin", "a.so"} and QtArgv {prog, -style, x,
        // null}.
        if (i > 0 && (arg == "--plugin" || arg.rfind("--plugin=", 0) == 0)) {
            line.Own << QString::fromLocal8Bit(argv[i]);
            // A trailing "--plugin" with no value goes into Own alone, and the parser judges it.
            if (arg == "--plugin" && i + 1 < argc)
                line.Own << QString::fromLocal8Bit(argv[++i]);
        } else {
            line.QtArgv.push_back(argv[i]);
        }
    }
    // The null pointer closes the list, as the header requires.
    line.QtArgv.push_back(nullptr);
    return line;
}

int RunDesktopProgram(QApplication &application, const QStringList &arguments)
{
    TServiceArguments parsed;
    try {
        std::vector<std::string> args;
        for (const QString &arg : arguments)
            args.push_back(arg.toStdString());
        parsed = ParseServiceArguments(args);
        // These options belong to the daemon and are refused here as usage errors, which end with
        // kUsageExitCode.
        if (parsed.Check)
            throw EArgumentError("--check is for NorvikDoorLockd");
        if (parsed.History)
            throw EArgumentError("--history is for NorvikDoorLockd");
    } catch (const EArgumentError &error) {
        std::cerr << norvikcli::UsageErrorLine(kProgram, error.what());
        return norvikcli::kUsageExitCode;
    }
    // With both given, --help wins over --version.
    if (parsed.Help) {
        std::cout << ServiceUsage(kProgram);
        return 0;
    }
    if (parsed.Version) {
        std::cout << norvikcli::VersionLine(kProgram);
        return 0;
    }
    // Installed after parsing and before any window or message box exists.
    InstallQtChineseTexts(application);
    try {
        // Log, options, database, lock driver, the interface mode and its
        // device: all there before the main window is made.
        TDoorlockService service(parsed.DataFolder(), parsed.Mode, parsed.Plugin);
        service.ReportStartup(kProgram, std::cerr);
        return RunInterface(application, service);
    } catch (const std::exception &e) {
        // Said on standard error too, for a start from a terminal or a script.
        std::cerr << kProgram << ": " << e.what() << std::endl;
        // No window exists yet, so the box has no owner.
        ShowErrorBox(nullptr, FromUtf8(e.what()));
        return 1;
    }
}
