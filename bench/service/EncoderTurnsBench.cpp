// NorvikDoorLockd with the key link and the XML interface on one simulated
// encoder, run by hand on a quiet machine:
//   build/bin/encoder_turns_bench [repetitions]
// An XML IssueCard sent while the key link's first key request (KR) is being
// written: its time to the answer with five more KR queued on the link
// behind the first, as a ratio to its time behind that one KR alone. The
// XML request waits for the one request in progress, not for the link's
// queue.                                                    goal <= 1.05
// Once with K#1 and once with K#2, an operator laying on the next card as
// soon as the service looks for it, so that no wait for a card change is
// due.
// Every answer OK; the XML card's number comes right after the first KR's
// keys; no overlap on the encoder.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ClientMdb.h"
#include "KeyLinkPms.h"
#include "ServiceBenchSupport.h"
#include "ServiceProcess.h"
#include "SimulatedComPort.h"

namespace {

constexpr uint8_t WriteCommand = 0xEC;
constexpr uint8_t ReadWithSerialCommand = 0x53;
constexpr int QueuedRequests = 6;

size_t WritesOn(const en24sim::EncoderSimulator &encoder)
{
    const auto frames = encoder.Frames();
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [](const auto &frame) {
        return frame.size() > 2 && frame[2] == WriteCommand;
    }));
}

// The card number of the write frame that is the n-th (from 0) on the encoder.
int64_t WrittenCardNo(const en24sim::EncoderSimulator &encoder, size_t n)
{
    size_t seen = 0;
    for (const auto &frame : encoder.Frames())
        if (frame.size() > 5 && frame[2] == WriteCommand && seen++ == n)
            return int64_t{frame[3]} << 16 | int64_t{frame[4]} << 8 | frame[5];
    return -1;
}

// The operator at the desk: once the service looks at the encoder twice
// after a card was written (it waits for the next card of a request for
// several keys), takes that card off and lays on a new blank one (a serial
// of its own) at once. A single look after a write is the next request's
// look at the card it starts on, and is left alone.
class TOperator {
public:
    explicit TOperator(en24sim::EncoderSimulator &encoder)
        : Encoder_(encoder), Thread_([this] { Run(); })
    {
    }
    ~TOperator()
    {
        Stop_ = true;
        Thread_.join();
    }

private:
    void Run()
    {
        size_t seen = 0, looks = 0;
        bool changed = true; // no card written yet
        while (!Stop_) {
            Encoder_.WaitForFrames(seen + 1, std::chrono::milliseconds(50));
            const auto frames = Encoder_.Frames();
            for (; seen < frames.size(); ++seen) {
                const auto &frame = frames[seen];
                if (frame.size() <= 2)
                    continue;
                if (frame[2] == WriteCommand) {
                    looks = 0;
                    changed = false;
                } else if (frame[2] == ReadWithSerialCommand && ++looks == 2 && !changed) {
                    Encoder_.PutNewBlankCard();
                    changed = true;
                }
            }
        }
    }
    en24sim::EncoderSimulator &Encoder_;
    std::atomic<bool> Stop_{false};
    std::thread Thread_;
};

struct TRun {
    double XmlSeconds = 0; // from the XML request sent to its answer
    bool Ok = false;       // every answer OK, the XML card right after the first KR's keys
};

// requests KR of keys each sent at once on the link; once the first has
// written its first key, an XML IssueCard.
TRun XmlBehind(TKeyLinkPms &pms, en24sim::EncoderSimulator &encoder, uint16_t xmlPort, int requests,
               int keys, int &guest)
{
    const size_t before = WritesOn(encoder);
    std::string records;
    for (int i = 0; i < requests; ++i)
        records += "\x02KR|K#" + std::to_string(keys) + "|KTN|RN206|G#" + std::to_string(++guest) +
                   "|GD" + Departure() + "|DT12:00|\x03";
    pms.SendBytes(records); // one write: the link sees them together
    TRun run;
    for (size_t seen = encoder.Frames().size(); WritesOn(encoder) == before; ++seen)
        if (!encoder.WaitForFrames(seen + 1, std::chrono::seconds(60)))
            return run;
    TClientSocket socket(xmlPort);
    const auto start = bench::Clock::now();
    socket.Send(Framed(IssueCardRequest(StayOfToday()))); // of today: CardYears=rolling takes it
    const TExchange answer = socket.Finish(std::chrono::seconds(300));
    run.XmlSeconds = bench::SecondsSince(start);
    const int64_t firstKey = WrittenCardNo(encoder, before);
    const std::string cardNo = AnswerField(answer.Received, "CardNo");
    run.Ok = AnswerField(answer.Received, "ResultCode") == "200" && !cardNo.empty() &&
             std::stoll(cardNo) == firstKey + keys;
    if (!run.Ok)
        std::printf("XML answer %s; the first KR's first key %lld\n", answer.Received.c_str(),
                    static_cast<long long>(firstKey));
    for (int i = 0; i < requests; ++i) {
        const std::string ka = pms.Next(std::chrono::seconds(300)).value_or("");
        if (RecordField(ka, "AS") != "OK") {
            std::printf("key answer not OK: %s\n", ka.c_str());
            run.Ok = false;
        }
    }
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    en24sim::SimulatedComPort sim(1);
    sim->SetReplyDelay(std::chrono::milliseconds(0));
    sim->PutNewBlankCard();
    const uint16_t keyLinkPort = FreePort();
    TServiceProcess service(
        NORVIK_DOORLOCKD, EN24_LIBRARY,
        {{"DoorlockOption", {"HotelID=1343", "CurrentCardNo=1000", "CardYears=rolling"}},
         {"SysOption",
          {"KeyLinkPortNo=" + std::to_string(keyLinkPort), "KeyLinkCardChangeSeconds=60"}},
         {"Rooms", {"206=0,02,006"}}});
    CreateClientMdb(service.Dir() + "Client.mdb");
    service.Start(sim.LinkPath());
    const TOperator atTheDesk(sim.Encoder());

    TKeyLinkPms pms(keyLinkPort);
    if (pms.StartLink().empty()) {
        std::printf("the key link did not answer LS\n");
        return 1;
    }
    int guest = 0, failed = 0;
    for (const int keys : {1, 2}) {
        std::vector<double> alone, queued, ratios;
        for (int run = 0; run < repetitions; ++run) {
            const TRun one = XmlBehind(pms, sim.Encoder(), service.Port(), 1, keys, guest);
            const TRun six =
                XmlBehind(pms, sim.Encoder(), service.Port(), QueuedRequests, keys, guest);
            failed += !one.Ok + !six.Ok;
            alone.push_back(one.XmlSeconds);
            queued.push_back(six.XmlSeconds);
            ratios.push_back(six.XmlSeconds / one.XmlSeconds);
            std::printf("K#%d run %d: XML behind one KR %.3f s, behind %d queued KR %.3f s, "
                        "ratio %.4f\n",
                        keys, run + 1, one.XmlSeconds, QueuedRequests, six.XmlSeconds,
                        ratios.back());
        }
        std::printf("K#%d: XML IssueCard behind one KR  median %.3f s; behind %d queued KR "
                    "median %.3f s\n",
                    keys, bench::Median(alone), QueuedRequests, bench::Median(queued));
        std::printf("K#%d: ratio, %d queued KR to one KR: median %.4f   (goal <= 1.05)\n", keys,
                    QueuedRequests, bench::Median(ratios));
    }
    std::printf("runs not OK %d; overlaps %d\n", failed, sim.Encoder().OverlapCount());
    return failed == 0 && sim.Encoder().OverlapCount() == 0 ? 0 : 1;
}
