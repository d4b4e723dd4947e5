// Keys for four simulated encoders at once over HTTPS, run by hand on a
// quiet machine:
//   build/bin/https_encoders_bench [repetitions]
// Four POST /v1/keys at once, one naming each encoder, each on a new TLS
// connection, as a ratio of the time to the last answer to one key alone
// on one encoder: four encoders issue four keys in the time of one.
//                                                            goal <= 1.05
// Every answer 201, no overlap on any encoder.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpsBenchSupport.h"
#include "SimulatedComPort.h"

int main(int argc, char **argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr int encoders = 4;
    constexpr double goal = 1.05;
    try {
        std::vector<std::unique_ptr<en24sim::SimulatedComPort>> sims;
        std::vector<std::string> listed;
        for (int i = 1; i <= encoders; ++i) {
            sims.push_back(std::make_unique<en24sim::SimulatedComPort>(i));
            sims.back()->Encoder().SetReplyDelay(std::chrono::milliseconds(0));
            sims.back()->Encoder().PutCard(
                {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
            listed.push_back("Desk" + std::to_string(i) + "=COM" + std::to_string(i));
        }
        // The service takes COM2..COM4 from this process's environment.
        bench::THttpsService service(listed);
        service.Start(sims.front()->LinkPath());

        std::vector<double> alone, together;
        int failed = 0;
        for (int run = 0; run < repetitions; ++run) {
            alone.push_back(service.KeySeconds("Desk1"));
            failed += alone.back() < 0;
            std::vector<double> keys(encoders);
            std::vector<std::thread> clients;
            const auto start = bench::Clock::now();
            for (int i = 0; i < encoders; ++i)
                clients.emplace_back([&, i] {
                    keys[static_cast<size_t>(i)] = service.KeySeconds("Desk" + std::to_string(i + 1));
                });
            for (std::thread &client : clients)
                client.join();
            together.push_back(bench::SecondsSince(start));
            for (double key : keys)
                failed += key < 0;
            std::printf("run %d: one key alone %.4f s, four at once %.4f s\n", run + 1,
                        alone.back(), together.back());
        }
        int overlaps = 0;
        for (const auto &sim : sims)
            overlaps += sim->Encoder().OverlapCount();
        const double ratio = bench::Median(together) / bench::Median(alone);
        std::printf("one key alone on one encoder      median %.4f s (%d runs)\n",
                    bench::Median(alone), repetitions);
        std::printf("four keys at once on four         median %.4f s\n", bench::Median(together));
        std::printf("ratio                             %.4f   (goal <= %.2f) %s\n", ratio, goal,
                    ratio <= goal ? "within goal" : "ABOVE GOAL");
        std::printf("failed keys %d; simulator overlaps %d\n", failed, overlaps);
        const bool stopped = service.Stop();
        return failed == 0 && overlaps == 0 && ratio <= goal && stopped ? 0 : 1;
    } catch (const std::exception &error) {
        std::printf("https_encoders_bench: %s\n", error.what());
        return 1;
    }
}
