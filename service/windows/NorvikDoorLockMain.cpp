// NorvikDoorLock: the interface service with its main window. Settings,
// database and log are beside the executable, or in the folder --data-dir
// names; --mode picks the interface and --plugin its device; the window's
// life is the program's life.
#include <QApplication>
#include <csignal>

#include "DesktopProgramUnit.h"

int main(int argc, char **argv)
{
    // A client that goes away while its answer is written must not end the
    // service.
    std::signal(SIGPIPE, SIG_IGN);
    TDesktopCommandLine line = SplitDesktopCommandLine(argc, argv);
    int qtArgc = static_cast<int>(line.QtArgv.size()) - 1;
    QApplication application(qtArgc, line.QtArgv.data());
    // Qt has taken its own arguments (-platform and the like) out by now.
    return RunDesktopProgram(application, line.Own + QApplication::arguments().mid(1));
}
