// A guest card through an encoder on a serial server on the loopback, as a
// ratio to the same card through the encoder's pseudo-terminal (goal: at most
// 1.02). Each card is made as the service makes it: OpenPort, GuestCard (read,
// write, read back, compare, beep), ClosePort, so the connection and, over
// RFC 2217, the line settings are paid for every card.
//
// Servers: the simulator's own (raw TCP and RFC 2217) and, when it is
// installed, ser2net in front of the simulator's pseudo-terminal (both
// forms). The simulators answer without delay. The lines take turns card by
// card, so a change in the machine's load falls on all of them alike.
//
//   encoder_network_bench [rounds]     (default 10: about 2.9 s per card and line)
#include "BenchTiming.h"
#include "EN24_C1.h"
#include "NetworkComPort.h"
#include "Ser2net.h"
#include "SimulatedComPort.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kGoal = 1.02;
constexpr double kGuestCardFloorMs = 2830.0; // read 410 + write 2010 + read-back 410

using en24sim::SerialServer;

const en24sim::EncoderSimulator::Record kBlankCard{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One way to the encoder, as COM<portNo>.
struct Line {
    std::string name;
    int portNo;
    en24sim::EncoderSimulator *encoder;
    std::vector<double> times;
};

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: %s [rounds]\n", argv[0]);
        return 2;
    }

    en24sim::SimulatedComPort pty(1);
    en24sim::NetworkComPort ownRaw(2, SerialServer::Protocol::RawTcp);
    en24sim::NetworkComPort ownRfc2217(3, SerialServer::Protocol::Rfc2217);
    std::vector<Line> lines{{"pseudo-terminal", 1, &pty.Encoder(), {}},
                            {"own raw TCP", 2, &ownRaw.Encoder(), {}},
                            {"own RFC 2217", 3, &ownRfc2217.Encoder(), {}}};

    std::unique_ptr<en24sim::SimulatedComPort> ser2netLines[2];
    std::unique_ptr<TSer2net> ser2net[2];
    std::unique_ptr<en24sim::ComPathVariable> ser2netVariables[2];
    if (const std::string missing = TSer2net::Missing(); missing.empty()) {
        for (int i = 0; i < 2; ++i) {
            const int portNo = 4 + i;
            ser2netLines[i] = std::make_unique<en24sim::SimulatedComPort>(portNo);
            ser2net[i] = std::make_unique<TSer2net>(ser2netLines[i]->Encoder().SlavePath(),
                                                    i == 0 ? TSer2net::TProtocol::RawTcp
                                                           : TSer2net::TProtocol::Rfc2217);
            ser2netVariables[i] =
                std::make_unique<en24sim::ComPathVariable>(portNo, ser2net[i]->Url());
            lines.push_back({i == 0 ? "ser2net raw TCP" : "ser2net RFC 2217",
                             portNo,
                             &ser2netLines[i]->Encoder(),
                             {}});
        }
    } else {
        std::printf("ser2net lines left out: %s\n", missing.c_str());
    }

    for (Line &line : lines) {
        line.encoder->SetReplyDelay(std::chrono::milliseconds(0));
        line.encoder->PutCard(kBlankCard);
    }

    char recordText[25];
    for (int round = 0; round < rounds; ++round) {
        for (Line &line : lines) {
            // A new card number each time, as the service issues them.
            const auto start = bench::Clock::now();
            const int32_t handle = OpenPort(line.portNo, 9600);
            int32_t result = handle;
            if (handle > 0) {
                result = GuestCard(handle, 1343, 200001 + round, "105001", "0812311400", 0, 0,
                                   recordText);
                const int32_t closed = ClosePort(handle);
                if (result == EN24_OK)
                    result = closed;
            }
            line.times.push_back(bench::MillisecondsSince(start));
            if (result != EN24_OK) {
                std::fprintf(stderr, "%s, card %d: %d\n", line.name.c_str(), round + 1, result);
                return 1;
            }
        }
    }

    const bench::Figures local = bench::FiguresOf(lines.front().times);
    std::printf("open, guest card, close; %d cards a line, taking turns\n", rounds);
    for (const Line &line : lines) {
        const bench::Figures f = bench::FiguresOf(line.times);
        const double ratio = f.meanMs / local.meanMs;
        std::printf("%-17s mean %8.2f ms  min %8.2f  max %8.2f  floor ratio %.4f  ratio to "
                    "pseudo-terminal %.4f  %s\n",
                    line.name.c_str(), f.meanMs, f.minMs, f.maxMs, f.meanMs / kGuestCardFloorMs,
                    ratio,
                    &line == &lines.front() ? ""
                    : ratio <= kGoal        ? "within goal 1.02"
                                            : "ABOVE GOAL 1.02");
        if (line.encoder->OverlapCount() != 0 || line.encoder->BadCheckCount() != 0)
            std::printf("%-17s simulator saw %d overlaps, %d bad check bytes\n", "",
                        line.encoder->OverlapCount(), line.encoder->BadCheckCount());
    }
    return 0;
}
