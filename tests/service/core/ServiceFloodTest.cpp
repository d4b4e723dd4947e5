// A ReadCard flood from hundreds of loopback addresses the service has never
// served, over TCP against a running service and its encoder simulator: the
// PMS, which has had a card before, has its next card served after the reads
// the workers hold and at most one more, also when the flood fills the
// queue, and the XML listener keeps its threads.
#include "ServiceFixture.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "EncoderTurnUnit.h"

namespace {

const std::string ReadRequest = R"(<DoorRequest type="ReadCard"/>)";

// 127.0.3.1 on: every 127.x.y.z is this machine.
std::string FloodAddress(size_t n)
{
    return "127.0." + std::to_string(3 + n / 250) + "." + std::to_string(n % 250 + 1);
}

size_t Threads()
{
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

// The ReadCard requests the log shows served before the request text given
// (its occurrence-th time); nothing when that one is not in the log.
std::optional<long> ReadsBefore(const std::vector<std::string> &log, const std::string &request,
                                int occurrence)
{
    long reads = 0;
    for (const std::string &line : log) {
        if (line == request && --occurrence == 0)
            return reads;
        reads += line == ReadRequest;
    }
    return std::nullopt;
}

} // namespace

// RequestQueueLength (256 by default) holds 100 flood requests, and not 500:
// then the PMS's card takes the place of the newest flood request waiting.
class ServiceFloodTest : public ServiceFixture, public ::testing::WithParamInterface<size_t> {};

// The encoder is held by a window while the flood's requests and then the
// PMS's come in, so that every one of them waits in the queue or is turned
// away; then the encoder is let go.
TEST_P(ServiceFloodTest, ThePmsCardIsServedWithinAReadOfAFloodFromManyAddresses)
{
    // One worker: with one encoder each worker holds a request waiting for
    // the encoder's lock, which gives no order among them; the queue's order
    // is what this test is about.
    constexpr size_t queueLength = 256, workers = 1;
    const size_t addresses = GetParam();
    StartService({"HotelID=1343", "CurrentCardNo=1234"}, {"RequestWorkers=1"});
    Sim->PutCard(ErasedCard);
    const std::string card = IssueCardRequest();
    ASSERT_EQ(Send(card).Received, DoorResponse("200", "发卡成功", 1235)); // the PMS, served before
    const size_t threads = Threads();

    std::unique_lock<TEncoderTurn> window(Service->CardOperationTurn());
    std::vector<std::unique_ptr<TClientSocket>> flood;
    for (size_t n = 0; n < addresses; ++n) {
        flood.push_back(std::make_unique<TClientSocket>(Port(), FloodAddress(n)));
        ASSERT_TRUE(flood.back()->Connected()) << FloodAddress(n);
        flood.back()->Send(Framed(ReadRequest));
    }
    ASSERT_TRUE(TClientSocket::ReadOrClosedByService(flood, std::chrono::seconds(10)));
    std::vector<std::unique_ptr<TClientSocket>> pms;
    pms.push_back(std::make_unique<TClientSocket>(Port()));
    pms[0]->Send(Framed(card));
    ASSERT_TRUE(TClientSocket::ReadOrClosedByService(pms, std::chrono::seconds(10)));
    EXPECT_EQ(Threads(), threads);
    window.unlock();

    EXPECT_EQ(pms[0]->Finish(std::chrono::seconds(20)).Received,
              DoorResponse("200", "发卡成功", 1236));
    // The worker took a read before the PMS's request came, and waited for
    // the window with it; then the PMS's card goes first, or after one more
    // read at most (once the newcomers, counted together, have had as many
    // requests in the minute as the PMS).
    EXPECT_LE(ReadsBefore(Log(), card, 2).value_or(addresses), long{workers} + 1);

    // Turned away unanswered: the flood's requests beyond those the workers
    // took and the queue's length, and, when the queue was full, one more
    // that gave its place to the PMS's card.
    const size_t beyond = addresses > workers + queueLength ? addresses - workers - queueLength : 0;
    EXPECT_EQ(TClientSocket::ClosedUnanswered(flood), beyond + (beyond > 0));
}

INSTANTIATE_TEST_SUITE_P(Addresses, ServiceFloodTest, ::testing::Values(size_t{100}, size_t{500}),
                         [](const ::testing::TestParamInfo<size_t> &param) {
                             return std::to_string(param.param);
                         });
