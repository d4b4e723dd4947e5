// NorvikDoorLockd: the interface service without windows, for servers and
// tests: the door lock interface, or with --mode the police or member card
// interface over a device plug-in. Settings, database and log are beside the
// executable, as for the windowed program, or in the folder --data-dir
// names. Stops on SIGINT, SIGTERM or SIGHUP within 5 s: the request being
// handled is finished and answered (a failure when what it waits on, the
// store, a device or the operator, has not answered 4 s after the signal),
// nothing more is answered. What is wrong with the
// set-up is said at start-up on standard error and in the log; --check
// checks it and the encoder (or the device plug-in), then ends. Started by
// systemd as Type=notify, it says when it is ready and stopping, keeps the
// watchdog from its listeners' I/O loops and shows a status line.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

#include <pthread.h>

#include "AdminPasswordUnit.h"
#include "CardHistoryReportUnit.h"
#include "DevicePluginUnit.h"
#include "DeviceProcessUnit.h"
#include "DoorlockServiceUnit.h"
#include "HttpClientsUnit.h"
#include "InterfaceModeUnit.h"
#include "LogFileUnit.h"
#include "NorvikCommandLine.h"
#include "ServiceArgumentsUnit.h"
#include "StartupCheckUnit.h"
#include "SystemdNotifierUnit.h"
#include "TextUnit.h"

namespace {

// One line per check; 0 when the service would start and a card can be
// issued, 1 otherwise. In police
// and member card mode the device plug-in is loaded (and unloaded again)
// instead of the encoder being read; 0 when the service can start.
int RunCheck(const TServiceArguments &arguments)
{
    const std::string dir = arguments.DataFolder();
    const TStartupCheck check(dir, arguments.Mode);
    bool faultless = true;
    std::vector<TCheckResult> results = check.CheckSettings();
    for (TCheckResult &listener : check.CheckListeners())
        results.push_back(std::move(listener));
    if (arguments.Mode == DoorlockInterfaceMode) {
        for (TCheckResult &store : check.CheckSharedStore())
            results.push_back(std::move(store));
        for (TCheckResult &encoder : check.CheckEncoders())
            results.push_back(std::move(encoder));
    } else {
        TLogFile log(TLogFile::FileNameFor(dir, Now()));
        try {
            const TInterfaceDevice device(arguments.Mode, arguments.Plugin, dir, log,
                                          TDeviceLimits{});
            results.push_back({device.Installed() ? TCheckLevel::Ok : TCheckLevel::Warning,
                               device.Description()});
        } catch (const EPluginError &error) {
            results.push_back({TCheckLevel::Fault, error.what()});
        }
    }
    for (const TCheckResult &result : results) {
        std::cout << CheckLine(result) << '\n';
        faultless = faultless && result.Level != TCheckLevel::Fault;
    }
    if (arguments.Mode == DoorlockInterfaceMode)
        std::cout << (faultless ? "a card can be issued" : "no card can be issued") << std::endl;
    else
        std::cout << FindInterfaceMode(arguments.Mode)->Title
                  << (faultless ? ": the interface can start" : ": the interface cannot start")
                  << std::endl;
    return faultless ? 0 : 1;
}

// What systemd hears of the service: the status line's cards (in door lock
// mode, the only one that writes cards) and a beat from each listener's I/O
// loop. Without NOTIFY_SOCKET nothing is asked of the service.
void WatchService(TDoorlockService &service, TSystemdNotifier &systemd)
{
    if (systemd.BeatPeriod().count() == 0)
        return;
    TCardTally &tally = service.State().CardTally;
    if (service.Mode() == DoorlockInterfaceMode) {
        systemd.Summary = [&tally] { return tally.Summary(); };
        tally.Changed = [&systemd] { systemd.StatusChanged(); };
    }
    service.WatchLoops(systemd.BeatPeriod(), [&systemd] { return systemd.LoopBeat(); });
}

// "listening on 8886", with a key link "listening on 8886, key link on 8887".
std::string ListeningText(const TDoorlockService &service)
{
    std::string text = "listening on " + std::to_string(service.ListeningPort());
    if (service.KeyLinkPort() != 0)
        text += ", key link on " + std::to_string(service.KeyLinkPort());
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    TServiceArguments arguments;
    try {
        arguments = ParseServiceArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const EArgumentError &error) {
        std::cerr << norvikcli::UsageErrorLine("NorvikDoorLockd", error.what());
        return norvikcli::kUsageExitCode;
    }
    if (arguments.Help) {
        std::cout << ServiceUsage("NorvikDoorLockd");
        return 0;
    }
    if (arguments.Version) {
        std::cout << norvikcli::VersionLine("NorvikDoorLockd");
        return 0;
    }
    if (arguments.Check)
        return RunCheck(arguments);
    if (!arguments.NewClient.empty()) {
        // The token is shown this once: Option.ini keeps only its digest.
        const std::string token = NewClientToken();
        std::cout << "Token for " << arguments.NewClient << " (give it to the PMS; it is not "
                  << "kept and cannot be shown again):\n"
                  << token << "\nAdd this line to Option.ini under [HttpClients]:\n"
                  << ClientLine(arguments.NewClient, token) << '\n';
        return 0;
    }
    if (arguments.HashPassword) {
        // One line; a password of blanks at its ends is taken as the windows
        // take what is typed, without them.
        std::string password;
        std::getline(std::cin, password);
        password = std::string(TrimBlanksAndControls(password));
        if (password.empty()) {
            std::cerr << "NorvikDoorLockd: --hash-password: no password on the standard input\n";
            return 1;
        }
        std::cout << "Password=" << HashAdminPassword(password) << '\n';
        return 0;
    }
    if (arguments.History)
        return PrintCardHistory(arguments.DataFolder(), arguments.HistoryFilter, std::cout,
                                std::cerr);

    // The signals are taken by sigwait below, so every thread started from
    // here on leaves them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The terminal or session going away ends the service the same way.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that goes away while its answer is written must not end the
    // service.
    std::signal(SIGPIPE, SIG_IGN);

    const auto showLine = [](const std::string &line) { std::cout << line << std::endl; };
    // Outlives the service: its listeners' I/O loops beat on it to the end.
    TSystemdNotifier systemd;
    try {
        // A device plug-in is loaded here, before the listener exists.
        TDoorlockService service(arguments.DataFolder(), arguments.Mode, arguments.Plugin);
        service.ReportStartup("NorvikDoorLockd", std::cerr);
        WatchService(service, systemd);
        try {
            // Returns once every listener listens, its start line written.
            service.StartListener(showLine);
        } catch (const std::exception &error) {
            // Logged by the service; no start line was written.
            std::cerr << error.what() << std::endl;
            systemd.Failed(error.what());
            return 1;
        }
        systemd.Ready(ListeningText(service));
        int signal = 0;
        sigwait(&stopSignals, &signal);
        systemd.Stopping();
        service.StopListener(showLine);
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
        systemd.Failed(error.what());
        return 1;
    }
    return 0;
}
