// The lock record download on the scripted fake port with virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EN24_C1.h"
#include "FakePort.h"
#include "RecordDownload.h"

namespace en24 {
namespace {

using testing::Bytes;
using testing::FakePort;
using testing::Hex;

// The request the download writes after the purges; the expected traces contain it verbatim after
// "write:" and "write!:".
const std::string kRequest = "504C45415345204C4F41443250432C4F4B"; // "PLEASE LOAD2PC,OK"

// Hands out the fake port and records what the download asks of it.
class FakeAccess final : public RecordPortAccess {
public:
    // Open hands out this one fake unless openFails is set, so every port call of a test lands in
    // its event list.
    FakePort port;
    bool openFails = false;
    int opens = 0;
    int closes = 0;
    int32_t openedPortNo = 0;
    int32_t openedBaud = 0;
    size_t eventsAtClose = 0; // port calls made before the close

    Port *Open(int32_t portNo, int32_t baudRate) override
    {
        ++opens;
        openedPortNo = portNo;
        openedBaud = baudRate;
        return openFails ? nullptr : &port;
    }
    void Close() override
    {
        ++closes;
        // Snapshot of the event count at Close; the tests compare it with the final count to show
        // that no port call follows the close.
        eventsAtClose = port.Events().size();
    }
};

// Deterministic bytes: byte i is (i * 7 + 3) mod 256, e.g. byte 0 is 3 and byte 37 is 262 - 256 =
// 6, so a misplaced block shows up in the hex text.
Bytes Download(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

struct OutText {
    char text[4200];
    // Filled with '?' so that Untouched proves a failed download left the caller's buffer as it
    // was; 4200 chars leave room past the 4096 hex chars and their zero byte.
    OutText() { std::memset(text, '?', sizeof text); }
    bool Untouched() const
    {
        return std::string(text, sizeof text) == std::string(sizeof text, '?');
    }
};

// 2048 bytes come as 32 blocks of 64, each read after a 1200 ms pause, so the clock ends at 10 +
// 32 * 1200 = 38410 ms and the text holds 2 * 2048 = 4096 hex chars.
TEST(RecordDownload, ReadsAll32BlocksAfterTheirPauses)
{
    FakeAccess access;
    const Bytes records = Download(2048);
    access.port.Answer(records);
    OutText out;
    EXPECT_EQ(DownloadRecords(access, access.port.clock, 3, out.text), EN24_OK);

    EXPECT_EQ(access.openedPortNo, 3);
    EXPECT_EQ(access.openedBaud, 1200);
    std::string expected = "read1:0 purge-out purge-in write:" + kRequest;
    for (int block = 0; block < 32; ++block)
        expected += " sleep:1200 read64:64";
    EXPECT_EQ(access.port.Trace(), expected);
    EXPECT_EQ(access.port.Reads(64), 32);
    EXPECT_EQ(access.port.Sleeps(), std::vector<uint32_t>(32, 1200));
    EXPECT_EQ(access.closes, 1);
    EXPECT_EQ(access.eventsAtClose, access.port.Events().size());
    EXPECT_EQ(std::string(out.text), Hex(records));
    EXPECT_EQ(std::strlen(out.text), 4096u);
    EXPECT_EQ(access.port.clock.NowMs(), 10u + 32u * 1200u); // at least 38.4 s
}

// 100 bytes fill the first 64-byte block but leave only 36 for the second, so the second read
// comes up short and the download gives EN24_ERR_READ.
TEST(RecordDownload, ShortDeviceFailsAtTheSecondBlockAndClosesThePort)
{
    FakeAccess access;
    access.port.Answer(Download(100));
    OutText out;
    EXPECT_EQ(DownloadRecords(access, access.port.clock, 1, out.text), EN24_ERR_READ);
    EXPECT_EQ(access.port.Reads(64), 2);
    EXPECT_EQ(access.closes, 1);
    EXPECT_EQ(access.eventsAtClose, access.port.Events().size());
    EXPECT_TRUE(
        access.port.Trace().ends_with("sleep:1200 read64:64 sleep:1200 read64:36 clear sleep:200"));
    // Pre-read, two pauses, the short read's time-out, the 200 ms after the failure: about 2.6 s.
    EXPECT_EQ(access.port.clock.NowMs(), 10u + 1200u + 1200u + 10u + 200u);
    EXPECT_TRUE(out.Untouched());
}

// Call 34 is the last block read because the 32 block reads follow the pre-read and the request
// write (2 + 32).
TEST(RecordDownload, EveryFailureAfterTheOpenClosesThePort)
{
    // Read and Write calls: 1 pre-read, 2 the request, 3.. the blocks.
    struct Case {
        const char *name;
        int failingCall;
        bool andLater;
        bool requestSent; // the device got the request and answers it
        int32_t expected;
        const char *traceEnd;
    };
    const Case cases[] = {
        {"request write", 2, false, false, EN24_ERR_WRITE,
         "write!:"
         "504C45415345204C4F41443250432C4F4B clear sleep:200"},
        {"first block", 3, false, true, EN24_ERR_READ, "sleep:1200 read64:-1 clear sleep:200"},
        {"last block", 34, false, true, EN24_ERR_READ, "sleep:1200 read64:-1 clear sleep:200"},
        {"device gone before the request", 1, true, false, EN24_ERR_READ,
         "read1:-1 clear*2 sleep:200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAccess access;
        // Only the cases in which the request got through have the device's 2048-byte answer
        // scripted.
        if (c.requestSent)
            access.port.Answer(Download(2048));
        access.port.FailIoCall(c.failingCall, c.andLater);
        OutText out;
        EXPECT_EQ(DownloadRecords(access, access.port.clock, 1, out.text), c.expected);
        EXPECT_EQ(access.closes, 1);
        EXPECT_EQ(access.eventsAtClose, access.port.Events().size());
        EXPECT_TRUE(access.port.Trace().ends_with(c.traceEnd)) << access.port.Trace();
        EXPECT_TRUE(out.Untouched());
    }
}

// A failed Open gives EN24_REFUSED with no Close and no port traffic; a null text is refused
// before Open is called at all.
TEST(RecordDownload, NoPortOrNoTextGivesZeroWithoutTraffic)
{
    FakeAccess held;
    held.openFails = true;
    OutText out;
    EXPECT_EQ(DownloadRecords(held, held.port.clock, 2, out.text), EN24_REFUSED);
    EXPECT_EQ(held.closes, 0);
    EXPECT_TRUE(held.port.Events().empty());
    EXPECT_TRUE(out.Untouched());

    FakeAccess access;
    EXPECT_EQ(DownloadRecords(access, access.port.clock, 2, nullptr), EN24_REFUSED);
    EXPECT_EQ(access.opens, 0);
}

} // namespace
} // namespace en24
