// Write-and-verify, erasing, card builders and GetCardInfo on the scripted
// fake port: which frames go out, in which order, and what the caller's
// buffers hold afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CardOperations.h"
#include "EN24_C1.h"
#include "FakePort.h"

namespace en24 {
namespace {

using testing::Bytes;
using testing::FakePort;
using testing::Hex;
using testing::ReadReply;

// kGuestRecord is what BuildGuestCard(1343, 200001, "105001", "0812311459", 3, 1) produces.
// kOtherRecord is a different card left on the fake encoder, so a write that succeeds visibly
// replaces it.
const CardRecord kGuestRecord{0x03, 0x0D, 0x41, 0x68, 0x05, 0x3F,
                              0x01, 0x15, 0x03, 0x8C, 0xFF, 0x73};
const CardRecord kOtherRecord{0x00, 0x00, 0x07, 0x60, 0x05, 0x3F,
                              0x01, 0x15, 0x00, 0x8C, 0x1F, 0x70};

// Fixed frames compared as hex text: the plain read, the serial-number read that GetCardInfoSNOn
// sends, and the buzzer.
const std::string kReadFrame = "AA01E44F";
const std::string kReadSNFrame = "AA0153F8";
const std::string kBuzzerFrame = "AA0280143C";

// A write frame is "AA0DEC", the 12 record bytes and one check byte.
std::string WriteFrame(const CardRecord &record)
{
    // The check starts at 0x4B and XORs in every record byte. Twelve FF bytes cancel in pairs,
    // which is why the erase frame checked below ends in 4B.
    uint8_t check = 0x4B;
    for (uint8_t b : record)
        check ^= b;
    return "AA0DEC" + Hex(record) + Hex(Bytes{check});
}

TEST(WriteAndVerify, NoCardGivesMinus101AndNoWriteFrame)
{
    // Any status other than 0x01 means no card. WriteAndVerify stops after the first read with
    // EN24_ERR_NO_CARD and never sends the write frame.
    for (const uint8_t status : std::initializer_list<uint8_t>{0x00, 0x02, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(status));
        FakePort port;
        port.Answer(ReadReply(status, kOtherRecord));
        EXPECT_EQ(WriteAndVerify(port, port.clock, kGuestRecord.data()), EN24_ERR_NO_CARD);
        EXPECT_EQ(port.FrameTexts(), std::vector<std::string>{kReadFrame});
    }
}

TEST(WriteAndVerify, SuccessReadsWritesReadsBackThenBeepsLast)
{
    FakePort port;
    port.ActAsEncoder(kOtherRecord);
    EXPECT_EQ(WriteAndVerify(port, port.clock, kGuestRecord.data()), EN24_OK);
    // On success the order is pre-read, write frame, read-back, buzzer, and the card then holds
    // the written record.
    EXPECT_EQ(port.FrameTexts(), (std::vector<std::string>{kReadFrame, WriteFrame(kGuestRecord),
                                                           kReadFrame, kBuzzerFrame}));
    EXPECT_EQ(port.Card(), kGuestRecord);
    // Two reads (410 ms each on the fake), the 2 s card write with its pre-read.
    EXPECT_EQ(port.clock.NowMs(), 410u + 2010u + 410u);
    // The buzzer is the last event of all, after the read-back's reply has been taken.
    EXPECT_EQ(port.Events().back().Text(), "write:" + kBuzzerFrame);
}

// The read-back decides by its record bytes only, whatever its status byte.
TEST(WriteAndVerify, ReadBackComparesEveryRecordByte)
{
    // The read-back is the guest record with one bit flipped at differingByte. So a single changed
    // bit in any of the 12 bytes must give EN24_REFUSED, while status 0x00 does not turn an equal
    // record into a failure.
    struct Case {
        const char *name;
        uint8_t status;    // of the read-back
        int differingByte; // -1: the record comes back as written
        int32_t expected;
    };
    const Case cases[] = {
        {"equal", 0x01, -1, EN24_OK},
        {"equal, status 00", 0x00, -1, EN24_OK},
        {"first byte differs", 0x01, 0, EN24_REFUSED},
        {"kind differs", 0x01, 3, EN24_REFUSED},
        {"last byte differs", 0x01, 11, EN24_REFUSED},
        {"last byte differs, status 00", 0x00, 11, EN24_REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CardRecord readBack = kGuestRecord;
        if (c.differingByte >= 0)
            readBack[static_cast<size_t>(c.differingByte)] ^= 0x01;
        FakePort port;
        port.Answer(ReadReply(0x01, kOtherRecord));
        // Answers are consumed in order: pre-read reply, nothing for the write frame, then the
        // read-back reply.
        port.Answer({}); // the write frame gets no reply
        port.Answer(ReadReply(c.status, readBack));
        EXPECT_EQ(WriteAndVerify(port, port.clock, kGuestRecord.data()), c.expected);
        // A refused read-back sends no buzzer, so only three frames go out.
        const size_t frames = c.expected == EN24_OK ? 4u : 3u;
        ASSERT_EQ(port.FrameTexts().size(), frames);
        EXPECT_EQ(port.FrameTexts()[1], WriteFrame(kGuestRecord));
        if (c.expected == EN24_OK) {
            EXPECT_EQ(port.FrameTexts().back(), kBuzzerFrame);
        }
    }
}

TEST(WriteAndVerify, LinkFailuresComeBackUnchanged)
{
    // Read and Write calls of a successful run: pre-read, write, poll, rest (read);
    // pre-read, write (write); pre-read, write, poll, rest (read back); write (buzzer).
    struct Case {
        const char *name;
        // failingCall counts Read and Write calls from 1 in the order listed above: 2 is the first
        // read's frame, 3 its poll, 6 the write frame, 10 the read-back's rest and 11 the buzzer.
        // A frame whose write fails is not counted as sent, so failing call 2 leaves zero frames.
        int failingCall;
        int32_t expected;
        size_t framesSent;
    };
    // A failed buzzer does not change the result: the record has already been read back equal, so
    // EN24_OK stays.
    const Case cases[] = {
        {"first read's frame", 2, EN24_ERR_WRITE, 0}, {"first read's poll", 3, EN24_ERR_READ, 1},
        {"write frame", 6, EN24_ERR_WRITE, 1},        {"read-back's rest", 10, EN24_ERR_READ, 3},
        {"buzzer frame: ignored", 11, EN24_OK, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePort port;
        port.ActAsEncoder(kOtherRecord);
        port.FailIoCall(c.failingCall);
        EXPECT_EQ(WriteAndVerify(port, port.clock, kGuestRecord.data()), c.expected);
        EXPECT_EQ(port.FrameTexts().size(), c.framesSent);
    }

    // With nothing queued, the first read gets no answer: EN24_ERR_NO_REPLY after the read frame
    // alone.
    FakePort silent; // no encoder answers
    EXPECT_EQ(WriteAndVerify(silent, silent.clock, kGuestRecord.data()), EN24_ERR_NO_REPLY);
    EXPECT_EQ(silent.FrameTexts(), std::vector<std::string>{kReadFrame});
}

TEST(EraseCard, WritesTwelveBytesFF)
{
    FakePort port;
    port.ActAsEncoder(kGuestRecord);
    EXPECT_EQ(EraseCardOn(port, port.clock), EN24_OK);
    EXPECT_EQ(port.FrameTexts()[1], "AA0DECFFFFFFFFFFFFFFFFFFFFFFFF4B");
    EXPECT_EQ(port.Card(), EraseRecord());

    FakePort empty;
    // A nullopt card on the fake encoder means no card is present, so erasing returns
    // EN24_ERR_NO_CARD.
    empty.ActAsEncoder(std::nullopt);
    EXPECT_EQ(EraseCardOn(empty, empty.clock), EN24_ERR_NO_CARD);
}

TEST(CardBuilders, RefusedArgumentSendsNothingAndLeavesTheRecordText)
{
    FakePort port;
    port.ActAsEncoder(kOtherRecord);
    char recordText[32] = "former contents";
    // Room 128 is out of range, so the builder returns nullopt. WriteBuiltCard answers
    // EN24_REFUSED, leaves the text as it was and causes no port event.
    EXPECT_EQ(WriteBuiltCard(port, port.clock,
                             BuildGuestCard(1343, 200001, "105128", "0812311400", 0, 0),
                             recordText),
              EN24_REFUSED);
    EXPECT_STREQ(recordText, "former contents");
    EXPECT_TRUE(port.Events().empty());
}

TEST(CardBuilders, RecordTextIsWrittenBeforeAnyPortTraffic)
{
    // No card: -101, and the caller already holds the record.
    FakePort port;
    port.ActAsEncoder(std::nullopt);
    char recordText[32] = "former contents";
    // The record text is written as soon as the builder succeeds, before the first read. A missing
    // card therefore still leaves the record in the caller's buffer.
    EXPECT_EQ(WriteBuiltCard(port, port.clock,
                             BuildGuestCard(1343, 200001, "105001", "0812311459", 3, 1),
                             recordText),
              EN24_ERR_NO_CARD);
    EXPECT_STREQ(recordText, "030D4168053F0115038CFF73");

    // A port that fails at once: the result comes back unchanged, the text is there.
    FakePort dead;
    // HangUp makes every port call fail, here giving EN24_ERR_READ from the first read.
    dead.HangUp();
    std::memset(recordText, 'x', sizeof recordText);
    EXPECT_EQ(WriteBuiltCard(dead, dead.clock, BuildMasterCard(1343, 1), recordText),
              EN24_ERR_READ);
    EXPECT_STREQ(recordText, "000001B8053F000100FF1FFE");

    // A null record text is refused before anything else.
    FakePort idle;
    // A null text buffer is checked before any port traffic, so no event is recorded.
    EXPECT_EQ(WriteBuiltCard(idle, idle.clock, BuildMasterCard(1343, 1), nullptr), EN24_REFUSED);
    EXPECT_TRUE(idle.Events().empty());
}

TEST(CardBuilders, WorkedGuestCardOnTheEncoder)
{
    FakePort port;
    port.ActAsEncoder(EraseRecord());
    // 25 characters hold the 24 hex digits and their terminator.
    char recordText[25];
    EXPECT_EQ(WriteBuiltCard(port, port.clock,
                             BuildGuestCard(1343, 200001, "105001", "0812311400", 0, -1),
                             recordText),
              EN24_OK);
    // With lLock -1 and generation 0 the record differs from kGuestRecord in bytes 3, 8, 10 and
    // 11, even for the same hotel, card and lock.
    EXPECT_STREQ(recordText, "030D4168053F0115008C1F70");
    EXPECT_EQ(Hex(*port.Card()), "030D4168053F0115008C1F70");
    EXPECT_EQ(port.FrameTexts().back(), kBuzzerFrame);
}

// A card info buffer filled with a marker, so untouched positions show.
struct CardInfoText {
    // 80 characters give room past the longest read text. The checks at positions 63 and 71 show
    // where each text's terminator falls.
    char text[80];
    CardInfoText() { std::memset(text, '?', sizeof text); }
    // The first 22 characters are the decoded fields; the hex of the read reply follows from
    // position 22.
    std::string Fields() const { return std::string(text, 22); }
};

TEST(GetCardInfo, DecodesTheCardAndKeepsTheReadText)
{
    FakePort port;
    const Bytes reply = ReadReply(0x01, kGuestRecord);
    port.Answer(reply);
    CardInfoText info;
    // The result is the card number. The 20-byte reply becomes 40 hex digits at positions 22 to 61
    // with the terminator at 62, so position 63 keeps its marker.
    EXPECT_EQ(GetCardInfoOn(port, port.clock, info.text), 200001);
    EXPECT_EQ(info.Fields(), "6013431050010812311459");
    EXPECT_EQ(std::string(info.text + 22), Hex(reply));
    EXPECT_EQ(info.text[63], '?');

    FakePort portSN;
    // The true argument makes the longer serial-number reply. Its text ends with the terminator at
    // 70, leaving position 71 untouched.
    const Bytes replySN = ReadReply(0x01, EraseRecord(), true);
    portSN.Answer(replySN);
    CardInfoText infoSN;
    EXPECT_EQ(GetCardInfoSNOn(portSN, portSN.clock, infoSN.text), 16777215);
    EXPECT_EQ(infoSN.Fields(), "F163837631271515313163");
    EXPECT_EQ(std::string(infoSN.text + 22), Hex(replySN));
    EXPECT_EQ(portSN.FrameTexts(), std::vector<std::string>{kReadSNFrame});
    EXPECT_EQ(infoSN.text[71], '?');
}

TEST(GetCardInfo, NoCardDataWritesOnlyTheReadText)
{
    FakePort port;
    const Bytes reply = ReadReply(0x00, kGuestRecord);
    port.Answer(reply);
    CardInfoText info;
    // Status 0x00 returns 0 and leaves the 22 field characters alone, but the reply is still
    // copied as text from position 22.
    EXPECT_EQ(GetCardInfoOn(port, port.clock, info.text), 0);
    EXPECT_EQ(info.Fields(), std::string(22, '?'));
    EXPECT_EQ(std::string(info.text + 22), Hex(reply));
}

TEST(GetCardInfo, FailedReadLeavesTheTextUntouched)
{
    FakePort silent;
    CardInfoText info;
    // A read that fails writes nothing at all: all 80 characters keep their markers.
    EXPECT_EQ(GetCardInfoOn(silent, silent.clock, info.text), EN24_ERR_NO_REPLY);
    EXPECT_EQ(std::string(info.text, sizeof info.text), std::string(sizeof info.text, '?'));

    FakePort dead;
    dead.HangUp();
    EXPECT_EQ(GetCardInfoSNOn(dead, dead.clock, info.text), EN24_ERR_READ);
    EXPECT_EQ(std::string(info.text, sizeof info.text), std::string(sizeof info.text, '?'));
}

} // namespace
} // namespace en24
