// A flood of connections from many addresses that a listener turns away, run
// by hand on a quiet machine:
//   build/bin/refusal_flood_bench [addresses]
// Each address connects once and is closed unread (it is not in
// AllowedClients). The same flood three times: with no log at all, with the
// day's log under the listener's budget of lines (the service's way), and
// with a budget no flood reaches (every address logged, as before the
// budget). Figures: the time of each flood and the log's bytes; the budget's
// flood as a ratio of the flood without a log.                goal <= 1.2
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchTiming.h"
#include "LogFileUnit.h"
#include "ServiceTestSupport.h"
#include "XmlListenerUnit.h"

namespace {

struct TFlood {
    double Seconds = 0;
    uintmax_t LogBytes = 0;
    size_t Refused = 0;
};

// logLines 0: no log.
TFlood Flood(int addresses, size_t logLines)
{
    TTempDir dir;
    const std::string logName = dir.Path() + "20261213.LOG";
    TLogFile log(logName);
    TListenerSettings settings;
    settings.AllowedClients = ParseAddressRanges("127.0.0.1");
    if (logLines > 0) {
        settings.Log = [&log](const std::string &line) { log.WriteLog(line); };
        settings.LogLinesPerMinute = logLines;
    }
    TXmlListener listener([](const std::string &, TRequestContext &) -> std::optional<std::string> {
        return std::nullopt;
    });
    listener.Start(0, settings);
    TFlood flood;
    const auto start = bench::Clock::now();
    for (int i = 0; i < addresses; ++i) {
        const std::string from = "127." + std::to_string(1 + i / 62500) + "." +
                                 std::to_string(i / 250 % 250) + "." + std::to_string(1 + i % 250);
        TClientSocket client(listener.Port(), from);
        if (client.Connected() && client.Finish(std::chrono::seconds(10)).Closed)
            ++flood.Refused;
    }
    flood.Seconds = bench::SecondsSince(start);
    listener.Stop();
    std::error_code error;
    flood.LogBytes = std::filesystem::file_size(logName, error);
    if (error)
        flood.LogBytes = 0;
    return flood;
}

} // namespace

int main(int argc, char **argv)
{
    const int addresses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const TFlood none = Flood(addresses, 0);
    const TFlood budget = Flood(addresses, 20);
    const TFlood everyOne = Flood(addresses, SIZE_MAX);
    std::printf("%d addresses, each connecting once and turned away\n", addresses);
    const auto print = [addresses](const char *what, const TFlood &flood) {
        std::printf("  %-34s %7.2f s  %6zu refused  log %9ju bytes\n", what, flood.Seconds,
                    flood.Refused, flood.LogBytes);
        return flood.Refused == static_cast<size_t>(addresses);
    };
    bool complete = print("no log", none);
    complete = print("budget of 20 lines a minute", budget) && complete;
    complete = print("every address logged", everyOne) && complete;
    const double ratio = budget.Seconds / none.Seconds;
    std::printf("budget / no log: %.3f (goal <= 1.2)\n", ratio);
    return complete && ratio <= 1.2 ? 0 : 1;
}
