// The desktop program NorvikDoorLock from its command line to the end of its
// main window: the same arguments as NorvikDoorLockd (but --check), the
// interface mode and its device plug-in taken before any window exists.
#pragma once

#include <QStringList>
#include <vector>

class QApplication;

// arguments: the command line after the program name, once Qt has taken its
// own. Returns the program's exit code: 0 after --help or --version, 2 for a
// command line it does not take, 1 when the service cannot start (a plug-in
// that cannot be used among them: the message names it, in a box and on
// standard error), else the code of the main window's event loop.
int RunDesktopProgram(QApplication &application, const QStringList &arguments);

// The command line split before the application object is made: Qt takes
// "--plugin" for its own "-plugin" (a platform plug-in) and would leave the
// program without it. Own: "--plugin FILE" or "--plugin=FILE" as given;
// QtArgv: the rest, the program name first, for QApplication (pointers into
// argv, ended by a null pointer).
struct TDesktopCommandLine {
    QStringList Own;
    std::vector<char *> QtArgv;
};
TDesktopCommandLine SplitDesktopCommandLine(int argc, char **argv);
