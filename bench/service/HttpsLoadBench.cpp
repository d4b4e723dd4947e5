// A PMS's key over HTTPS while the service holds 10,000 idle TLS
// connections and other addresses flood it with handshakes, run by hand on a
// quiet machine:
//   build/bin/https_load_bench [repetitions]
// POST /v1/keys on a new TLS connection each, with the connections held
// (handshake done, no request) and the flood running, as a ratio to the same
// key with the service to itself.                            goal <= 1.05
// Printed too: the service's resident memory and threads (from /proc) alone,
// with the connections and under the flood, and the flood's pace.
//
// Descriptors: this process and the service (which inherits its limits)
// each hold one a connection, 10,000 plus the flood's and about 50 of their
// own, so the soft open-file limit is raised to the hard one, which must be
// at least 10,200 (the bench says so and stops when it is not).
//
// The service runs with its default Option.ini keys but one: the idle
// connections come from 160 loopback addresses (127.0.1.0 to 127.0.1.159),
// 63 each, below MaxClientConnections (64) and the share of the minute
// (600); RequestIdleSeconds is 600 instead of 60, or the first of them would
// be closed idle while the last are still opening. The PMS is 127.0.0.1; the
// flood comes from 127.0.0.2 to 127.0.0.249, one address after the other,
// so that the share of the minute of one address does not turn it away
// before its handshakes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpsBenchSupport.h"
#include "SimulatedComPort.h"

namespace {

constexpr int IdleConnections = 10000;
constexpr int IdleAddresses = 160;
constexpr int FloodClients = 8; // connections of the flood at once
constexpr int FloodAddresses = 248;
constexpr rlim_t DescriptorsNeeded = 10200;

// Clients that open TLS connections as fast as the service takes them, each
// closed once its handshake is done, until stopped.
class THandshakeFlood {
public:
    THandshakeFlood(SSL_CTX *context, uint16_t port)
    {
        for (int i = 0; i < FloodClients; ++i)
            Clients_.emplace_back([this, context, port, i] {
                for (long k = i; !Stop_; k += FloodClients) {
                    const std::string from = "127.0.0." + std::to_string(2 + k % FloodAddresses);
                    const bench::TIdleTlsConnection connection(context, port, from);
                    ++Tried_;
                    Done_ += connection.HandshakeDone();
                }
            });
    }
    ~THandshakeFlood()
    {
        Stop_ = true;
        for (std::thread &client : Clients_)
            client.join();
    }
    long Tried() const { return Tried_; }
    long Done() const { return Done_; }

private:
    std::atomic<bool> Stop_{false};
    std::atomic<long> Tried_{0}, Done_{0};
    std::vector<std::thread> Clients_;
};

long StillOpen(const std::vector<std::unique_ptr<bench::TIdleTlsConnection>> &connections)
{
    return std::count_if(connections.begin(), connections.end(),
                         [](const auto &connection) { return connection->Open(); });
}

} // namespace

int main(int argc, char **argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr double goal = 1.05;
    try {
        const rlim_t descriptors = bench::RaiseOpenFileLimit();
        std::printf("open-file limit %lu (needed %lu)\n", static_cast<unsigned long>(descriptors),
                    static_cast<unsigned long>(DescriptorsNeeded));
        if (descriptors < DescriptorsNeeded) {
            std::printf("the hard open-file limit is too low: raise it (ulimit -Hn, "
                        "LimitNOFILE) to at least %lu\n",
                        static_cast<unsigned long>(DescriptorsNeeded));
            return 1;
        }
        en24sim::SimulatedComPort sim(1);
        sim->SetReplyDelay(std::chrono::milliseconds(0));
        sim->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        bench::THttpsService service({}, {"RequestIdleSeconds=600"});
        service.Start(sim.LinkPath());
        const pid_t daemon = service.Pid();
        int failed = 0;

        std::vector<double> alone;
        for (int i = 0; i < repetitions; ++i) {
            alone.push_back(service.KeySeconds());
            failed += alone.back() < 0;
        }
        const long aloneKiB = bench::ProcessStatus(daemon, "VmRSS");
        const long aloneThreads = bench::ProcessStatus(daemon, "Threads");

        SSL_CTX *context = bench::NewClientContext();
        std::vector<std::unique_ptr<bench::TIdleTlsConnection>> idle(IdleConnections);
        const auto opening = bench::Clock::now();
        {
            // Two at a time: one handshake's two sides take both cores.
            std::vector<std::thread> openers;
            for (int part = 0; part < 2; ++part)
                openers.emplace_back([&, part] {
                    for (int i = part; i < IdleConnections; i += 2)
                        idle[static_cast<size_t>(i)] = std::make_unique<bench::TIdleTlsConnection>(
                            context, service.Port(),
                            "127.0.1." + std::to_string(i % IdleAddresses));
                });
            for (std::thread &opener : openers)
                opener.join();
        }
        const double openingSeconds = bench::SecondsSince(opening);
        const long handshakes = std::count_if(idle.begin(), idle.end(), [](const auto &c) {
            return c->HandshakeDone();
        });
        const long heldKiB = bench::ProcessStatus(daemon, "VmRSS");
        const long heldThreads = bench::ProcessStatus(daemon, "Threads");

        std::vector<double> loaded;
        long floodTried = 0, floodDone = 0, floodKiB = 0, floodThreads = 0;
        double floodSeconds = 0;
        {
            const auto floodStart = bench::Clock::now();
            THandshakeFlood flood(context, service.Port());
            std::this_thread::sleep_for(std::chrono::seconds(1)); // at full pace
            for (int i = 0; i < repetitions; ++i) {
                loaded.push_back(service.KeySeconds());
                failed += loaded.back() < 0;
            }
            floodKiB = bench::ProcessStatus(daemon, "VmRSS");
            floodThreads = bench::ProcessStatus(daemon, "Threads");
            floodTried = flood.Tried();
            floodDone = flood.Done();
            floodSeconds = bench::SecondsSince(floodStart);
        }
        const long stillHeld = StillOpen(idle);

        const double ratio = bench::Median(loaded) / bench::Median(alone);
        std::printf("key over HTTPS alone               median %.4f s (%d runs)\n",
                    bench::Median(alone), repetitions);
        std::printf("%d idle TLS connections: %ld handshakes done in %.1f s, %ld still held "
                    "after the flood\n",
                    IdleConnections, handshakes, openingSeconds, stillHeld);
        std::printf("handshake flood: %ld connections tried, %ld handshakes done, %.0f a second\n",
                    floodTried, floodDone, double(floodDone) / floodSeconds);
        std::printf("key with the connections and flood median %.4f s  (min %.4f, max %.4f)\n",
                    bench::Median(loaded), *std::min_element(loaded.begin(), loaded.end()),
                    *std::max_element(loaded.begin(), loaded.end()));
        std::printf("ratio                              %.4f   (goal <= %.2f) %s\n", ratio, goal,
                    ratio <= goal ? "within goal" : "ABOVE GOAL");
        std::printf("NorvikDoorLockd                    resident memory   threads\n");
        std::printf("  alone                            %8ld KiB   %4ld\n", aloneKiB,
                    aloneThreads);
        std::printf("  with %5ld connections           %8ld KiB   %4ld   (%.2f KiB a "
                    "connection)\n",
                    handshakes, heldKiB, heldThreads,
                    handshakes ? double(heldKiB - aloneKiB) / double(handshakes) : 0.0);
        std::printf("  and the flood                    %8ld KiB   %4ld\n", floodKiB,
                    floodThreads);
        std::printf("failed keys %d\n", failed);

        idle.clear();
        SSL_CTX_free(context);
        const bool stopped = service.Stop();
        return failed == 0 && handshakes == IdleConnections && stillHeld == IdleConnections &&
                       ratio <= goal && stopped
                   ? 0
                   : 1;
    } catch (const std::exception &error) {
        std::printf("https_load_bench: %s\n", error.what());
        return 1;
    }
}
