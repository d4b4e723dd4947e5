// A PMS's key over HTTPS against the library alone, run by hand on a quiet
// machine:
//   build/bin/https_key_bench [repetitions]
// POST /v1/keys on a new TLS connection each, as a PMS sends it, as a ratio
// to the library's guest card write (write-and-verify) alone on the same
// simulated encoder at its real pace: TLS, the HTTP framing, the JSON and
// the card history cost next to nothing beside the card.  goal <= 1.01
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "HttpsBenchSupport.h"
#include "SimulatedComPort.h"

int main(int argc, char **argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr double goal = 1.01;
    try {
        en24sim::SimulatedComPort sim(1);
        sim->SetReplyDelay(std::chrono::milliseconds(0));
        sim->PutCard({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        bench::THttpsService service;
        service.Start(sim.LinkPath());

        // In turns, so that a drift of the machine's pace touches both alike.
        std::vector<double> alone, keys, health;
        int failed = 0;
        for (int i = 0; i < repetitions; ++i) {
            alone.push_back(bench::WriteAndVerifySeconds(1, 900 + i));
            keys.push_back(service.KeySeconds());
            health.push_back(service.HealthSeconds());
            failed += alone.back() < 0 || keys.back() < 0 || health.back() < 0;
        }
        const double ratio = bench::Median(keys) / bench::Median(alone);
        std::printf("write-and-verify alone        median %.4f s (%d runs)\n",
                    bench::Median(alone), repetitions);
        std::printf("key over HTTPS, new TLS each  median %.4f s  (min %.4f, max %.4f)\n",
                    bench::Median(keys), *std::min_element(keys.begin(), keys.end()),
                    *std::max_element(keys.begin(), keys.end()));
        std::printf("GET /health, new TLS each     median %.4f s  (the front end without a card)\n",
                    bench::Median(health));
        std::printf("ratio                         %.4f   (goal <= %.2f) %s\n", ratio, goal,
                    ratio <= goal ? "within goal" : "ABOVE GOAL");
        std::printf("failed runs %d; simulator overlaps %d\n", failed, sim->OverlapCount());
        const bool stopped = service.Stop();
        return failed == 0 && ratio <= goal && stopped ? 0 : 1;
    } catch (const std::exception &error) {
        std::printf("https_key_bench: %s\n", error.what());
        return 1;
    }
}
