// The library's exchanges with the encoder on the scripted fake port, with
// whatever the encoder sends back: noise, short and long replies, silence,
// failing read and write calls.
//
// Input (FuzzedDataProvider): the operation; a fault countdown (0: none, bit 7:
// every later call fails too); bytes waiting before the first command; the
// record to write; then up to four answers, each the number of silent reads
// before it and its bytes.
//
// Checked beyond the sanitizers: the result is one of the operation's codes;
// a failed read leaves the caller's text as it was; a text written is whole
// (upper-case hex of the right length and a zero byte); every operation ends
// within a bounded time on the encoder's clock.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "CardInfo.h"
#include "CardOperations.h"
#include "Exchange.h"
#include "FakePort.h"
#include "FuzzSupport.h"
#include "RecordDownload.h"

namespace {

using en24::testing::Bytes;
using en24::testing::FakePort;

// The longest operation is the record download: 32 pauses of 1.2 s; the
// longest card operation two reads (about 2.6 s each) and a 2 s write.
constexpr uint64_t MaxOperationMs = 45000;

class TFakeAccess final : public en24::RecordPortAccess {
public:
    explicit TFakeAccess(FakePort &port) : Port_(port) {}
    en24::Port *Open(int32_t, int32_t) override
    {
        ++Opens;
        return &Port_;
    }
    void Close() override { ++Closes; }
    int Opens = 0, Closes = 0;

private:
    FakePort &Port_;
};

bool OneOf(int32_t value, std::initializer_list<int32_t> codes)
{
    return std::find(codes.begin(), codes.end(), value) != codes.end();
}

// length characters of upper-case hex, then a zero byte.
bool HexTextOf(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F')))
            return false;
    return text[length] == '\0';
}

// A caller's buffer: the text area, then a guard the library never writes.
struct TBuffer {
    static constexpr char Fill = '?';
    std::vector<char> Bytes;
    explicit TBuffer(size_t size) : Bytes(size + 16, Fill) {}
    char *Text() { return Bytes.data(); }
    bool Untouched(size_t from, size_t to) const
    {
        return std::all_of(Bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           Bytes.begin() + static_cast<std::ptrdiff_t>(to),
                           [](char c) { return c == Fill; });
    }
    bool GuardIntact(size_t size) const { return Untouched(size, Bytes.size()); }
};

void CheckRead(int32_t result, TBuffer &buffer, size_t replySize)
{
    const size_t size = 2 * replySize + 1;
    FUZZ_CHECK(OneOf(result, {1, -85, -86, -99}));
    if (result == 1)
        FUZZ_CHECK(HexTextOf(buffer.Text(), 2 * replySize) &&
                   std::strncmp(buffer.Text(), "55", 2) == 0);
    else
        FUZZ_CHECK(buffer.Untouched(0, size));
    FUZZ_CHECK(buffer.GuardIntact(size));
}

void CheckCardInfo(int32_t result, TBuffer &buffer, size_t replySize)
{
    const size_t size = en24::kInfoReadTextPos + 2 * replySize + 1;
    if (result < 0) {
        FUZZ_CHECK(OneOf(result, {-85, -86, -99}));
        FUZZ_CHECK(buffer.Untouched(0, size));
    } else {
        FUZZ_CHECK(result <= 0xFFFFFF);
        const char *readText = buffer.Text() + en24::kInfoReadTextPos;
        FUZZ_CHECK(HexTextOf(readText, 2 * replySize));
        if (en24::ReadTextHasCard(readText)) {
            for (size_t i = 1; i < en24::kInfoReadTextPos; ++i)
                FUZZ_CHECK(buffer.Text()[i] >= '0' && buffer.Text()[i] <= '9');
        } else {
            FUZZ_CHECK(result == 0 && buffer.Untouched(0, en24::kInfoReadTextPos));
        }
    }
    FUZZ_CHECK(buffer.GuardIntact(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    FakePort port;
    port.AllowUnusedScript();
    const uint8_t operation = input.ConsumeIntegral<uint8_t>() % 9;
    if (const uint8_t fault = input.ConsumeIntegral<uint8_t>(); (fault & 0x7F) != 0)
        port.FailIoCall(fault & 0x7F, (fault & 0x80) != 0);
    port.Feed(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 3)));
    Bytes record = input.ConsumeBytes<uint8_t>(en24::kCardRecordSize);
    record.resize(en24::kCardRecordSize, 0xFF);
    for (int answer = 0; answer < 4 && input.remaining_bytes() > 0; ++answer) {
        const int silentReads = input.ConsumeIntegralInRange<int>(0, 255);
        const std::string bytes = input.ConsumeRandomLengthString(2200);
        port.Answer(Bytes(bytes.begin(), bytes.end()), silentReads);
    }

    switch (operation) {
    case 0: {
        TBuffer text(41);
        CheckRead(en24::ReadCard(port, port.clock, text.Text()), text, en24::kReadCardReplySize);
        break;
    }
    case 1: {
        TBuffer text(49);
        CheckRead(en24::ReadCardSN(port, port.clock, text.Text()), text,
                  en24::kReadCardSNReplySize);
        break;
    }
    case 2: {
        TBuffer info(63);
        CheckCardInfo(en24::GetCardInfoOn(port, port.clock, info.Text()), info,
                      en24::kReadCardReplySize);
        break;
    }
    case 3: {
        TBuffer info(71);
        CheckCardInfo(en24::GetCardInfoSNOn(port, port.clock, info.Text()), info,
                      en24::kReadCardSNReplySize);
        break;
    }
    case 4:
    case 5: {
        const int32_t result = operation == 4
                                   ? en24::WriteAndVerify(port, port.clock, record.data())
                                   : en24::EraseCardOn(port, port.clock);
        FUZZ_CHECK(OneOf(result, {1, 0, -101, -85, -86, -99}));
        if (result == 1) {
            // The card was written with the record and read back the same.
            const Bytes &written = port.Frames().at(1);
            FUZZ_CHECK(written.size() == 16 && written[2] == 0xEC);
            if (operation == 4)
                FUZZ_CHECK(std::equal(record.begin(), record.end(), written.begin() + 3));
        }
        break;
    }
    case 6: {
        TFakeAccess access(port);
        TBuffer text(4097);
        const int32_t result = en24::DownloadRecords(access, port.clock, 1, text.Text());
        FUZZ_CHECK(OneOf(result, {1, -85, -86}));
        FUZZ_CHECK(access.Opens == 1 && access.Closes == 1);
        if (result == 1)
            FUZZ_CHECK(HexTextOf(text.Text(), 4096));
        else
            FUZZ_CHECK(text.Untouched(0, 4097));
        FUZZ_CHECK(text.GuardIntact(4097));
        break;
    }
    case 7:
        FUZZ_CHECK(OneOf(en24::WriteRFData(port, port.clock, record.data()), {1, -85, -86}));
        break;
    default:
        FUZZ_CHECK(OneOf(en24::Buzzer(port, port.clock), {1, -85}));
    }
    FUZZ_CHECK(port.clock.NowMs() <= MaxOperationMs);
    return 0;
}
