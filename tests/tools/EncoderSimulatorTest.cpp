// The simulated encoder seen from the host's side of its pseudo-terminal.
#include "EncoderSimulator.h"
#include "HostPort.h"
#include "SimulatedComPort.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <system_error>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace en24sim::test {
namespace {

// Twelve record bytes as 24 hex digits, which most tests put on the card. The expected read
// replies carry them right after 55, the repeated command byte and the status byte 01.
const std::string kGuestRecord = "030D4168053F0115038CFF73";
// A read takes the reply delay to be answered; "no reply" is judged after this
// much silence, well beyond the delay and any scheduling hiccup.
constexpr auto kQuiet = 150ms;

// Every test of this fixture gets its own temporary folder and a simulator whose link is com1
// inside it. The simulator's replies and counters therefore start fresh in each test.
class SimulatorTest : public ::testing::Test {
protected:
    TTempDir dir{"en24sim-test"};
    // Declared after dir, so it is built once the folder exists and destroyed, taking its link
    // with it, before the folder goes.
    EncoderSimulator sim{dir / "com1"};
};

// ---------------------------------------------------------------------------
// Replies to the read commands

struct ReadCase {
    const char *name;
    std::function<void(EncoderSimulator &)> placeCard; // what lies on the encoder
    Bytes frame;                                       // command sent
    const char *reply;                                 // whole reply expected, hex
};

// The same open port serves all six cases in turn. So after each reply is read to its end, the
// simulator must be idle again and waiting for the next frame.
TEST_F(SimulatorTest, ReadRepliesCarryStatusRecordAndSerial)
{
    const auto guestCard = [](EncoderSimulator &s) { s.PutCard(RecordOf(kGuestRecord)); };
    const auto noCard = [](EncoderSimulator &s) { s.RemoveCard(); };
    // The argument comes back as the status byte of the reply: 03 here, the third byte of both
    // unreadable cases. With such a card the serial reply still carries the serial, while with no
    // card those bytes are zero.
    const auto unreadable = [](EncoderSimulator &s) { s.PutUnreadableCard(0x03); };
    const ReadCase cases[] = {
        {"read, card", guestCard, kReadFrame, "55E401030D4168053F0115038CFF7300000000BA"},
        {"read, no card", noCard, kReadFrame, "55E40000000000000000000000000000000000B1"},
        {"read, unreadable card", unreadable, kReadFrame,
         "55E40300000000000000000000000000000000B2"},
        {"read serial, card", guestCard, kReadSerialFrame,
         "555301030D4168053F0115038CFF73000000003A915C07FD"},
        {"read serial, no card", noCard, kReadSerialFrame,
         "555300000000000000000000000000000000000000000006"},
        {"read serial, unreadable card", unreadable, kReadSerialFrame,
         "555303000000000000000000000000000000003A915C07F5"},
    };
    HostPort port(sim.LinkPath());
    ASSERT_TRUE(port.IsOpen());
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.placeCard(sim);
        // Half the hex length gives the reply size in bytes: 40 digits make 20 bytes for a read,
        // and 48 digits make 24 for a read with serial.
        const Bytes reply = port.Exchange(c.frame, std::strlen(c.reply) / 2);
        EXPECT_EQ(ToHex(reply), c.reply);
        // Catches a reply longer than expected, which would otherwise shift the bytes of the next
        // case's reply.
        EXPECT_TRUE(port.Read(1, 30ms).empty()) << "nothing follows the reply";
    }
    // One frame is recorded per case, six in all.
    EXPECT_EQ(sim.Frames().size(), std::size(cases));
    // Each reply was read in full before the next frame went out, so no frame came in while the
    // simulator was still answering.
    EXPECT_EQ(sim.OverlapCount(), 0);
}

TEST_F(SimulatorTest, CardSerialAndStateAreReported)
{
    sim.SetCardSerial({0x01, 0x02, 0x03, 0x04});
    sim.PutCard(RecordOf(kGuestRecord));
    ASSERT_TRUE(sim.Card().has_value());
    EXPECT_EQ(*sim.Card(), RecordOf(kGuestRecord));
    HostPort port(sim.LinkPath());
    const Bytes reply = port.Exchange(kReadSerialFrame, 24);
    ASSERT_EQ(reply.size(), 24u);
    // Bytes 19 to 22 of the 24-byte serial reply hold the serial just set, so ToHex gives
    // "01020304".
    EXPECT_EQ(ToHex(Bytes(reply.begin() + 19, reply.begin() + 23)), "01020304");

    sim.PutUnreadableCard(0x02);
    // Card() holds a value only for a readable card. An unreadable card reads as no record at all,
    // just like an empty encoder.
    EXPECT_FALSE(sim.Card().has_value());
    sim.RemoveCard();
    EXPECT_FALSE(sim.Card().has_value());
}

TEST_F(SimulatorTest, NewBlankCardsHaveSerialsNoEarlierCardHad)
{
    // Seeded with the serial the simulator starts with, so a new blank card may not reuse it
    // either.
    std::set<EncoderSimulator::Serial> had{sim.CardSerial()};
    // The next serial counting up was given already, so it does not count as new.
    sim.SetCardSerial({0x3A, 0x91, 0x5C, 0x08});
    had.insert(sim.CardSerial());
    sim.PutCard(RecordOf(kGuestRecord));
    HostPort port(sim.LinkPath());
    for (int card = 1; card <= 3; ++card) {
        SCOPED_TRACE(card);
        const EncoderSimulator::Serial serial = sim.PutNewBlankCard();
        // insert(...).second is false when the serial was already in the set. That marks a
        // repeated serial.
        EXPECT_TRUE(had.insert(serial).second) << ToHex(serial) << " was had before";
        EXPECT_EQ(sim.CardSerial(), serial);
        // A new blank card also becomes the current card, so its record is kBlankRecord.
        EXPECT_EQ(sim.Card(), kBlankRecord);
        // The host sees the blank card under its new serial ...
        EXPECT_EQ(ToHex(port.Exchange(kReadSerialFrame, 24)).substr(4, 42),
                  "01" + std::string(24, 'F') + "00000000" + ToHex(serial));
        // ... and writes it like any other.
        const std::string record = "030D4168053F01150" + std::to_string(card) + "8CFF73";
        // A write gets no reply, so the exchange waits kQuiet for a single byte and expects none.
        EXPECT_TRUE(port.Exchange(WriteFrame(RecordOf(record)), 1, kQuiet).empty());
        // substr(4, 26) skips the sync and command bytes and keeps the status and the record. The
        // card number is the 18th hex digit of record, so each pass writes a different record and
        // a stale read-back would fail.
        EXPECT_EQ(ToHex(port.Exchange(kReadFrame, 20)).substr(4, 26), "01" + record);
    }
    // Counting up past FF FF FF FF skips 0, the serial of a reply without a card.
    sim.SetCardSerial({0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(ToHex(sim.PutNewBlankCard()), "00000001");
}

// ---------------------------------------------------------------------------
// Frames, check bytes and bytes outside frames

TEST_F(SimulatorTest, RecordsEveryFrameAndRejectsBadCheckBytes)
{
    sim.PutCard(RecordOf(kGuestRecord));
    HostPort port(sim.LinkPath());
    // kReadFrame with only its last byte changed, from 4F to 4E.
    const Bytes badRead{0xAA, 0x01, 0xE4, 0x4E};

    EXPECT_TRUE(port.Exchange(kBuzzerFrame, 1, kQuiet).empty());
    // The exchange waits kQuiet; an answer of even one byte would fail the check.
    EXPECT_TRUE(port.Exchange(badRead, 1, kQuiet).empty())
        << "a frame with a bad check byte is not answered";
    EXPECT_EQ(port.Exchange(kReadFrame, 20).size(), 20u) << "the next good frame is answered";

    // Every frame is recorded in the order it came, including the one rejected for its check byte.
    const auto frames = sim.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], kBuzzerFrame);
    EXPECT_EQ(frames[1], badRead);
    EXPECT_EQ(frames[2], kReadFrame);
    EXPECT_EQ(sim.BadCheckCount(), 1);
    EXPECT_EQ(sim.BeepCount(), 1);
}

struct ParseCase {
    const char *name;
    std::vector<Bytes> pieces;       // written one after the other
    std::chrono::milliseconds pause; // between the pieces
    // How many frames Frames() must hold afterwards, unanswered ones included.
    std::size_t framesRecorded;
    bool answered; // a read reply follows
};

TEST_F(SimulatorTest, FindsFramesInTheByteStream)
{
    // The second byte of a frame counts the command byte and the data after it. The frames here
    // show this: 01 for a bare read, 02 for the buzzer's command and one data byte. The incomplete
    // case announces 0D but sends only one data byte, and its remainder is dropped after the pause
    // without being recorded. The PLEX bytes begin like the download request but break off at the
    // fourth byte.
    const ParseCase cases[] = {
        {"frame one byte at a time", {{0xAA}, {0x01}, {0xE4}, {0x4F}}, 5ms, 1, true},
        {"line noise before the frame", {{0x00, 0x13, 0xFF, 0x55}, kReadFrame}, 0ms, 1, true},
        {"two frames in one write",
         {{0xAA, 0x02, 0x80, 0x14, 0x3C, 0xAA, 0x01, 0xE4, 0x4F}},
         0ms,
         2,
         true},
        {"incomplete frame dropped after a pause",
         {{0xAA, 0x0D, 0xEC, 0x01}, kReadFrame},
         200ms,
         1,
         true},
        {"unknown command recorded, not answered", {{0xAA, 0x01, 0x10, 0xBB}}, 0ms, 1, false},
        {"read command with data not answered", {{0xAA, 0x02, 0xE4, 0x00, 0x4C}}, 0ms, 1, false},
        {"broken download request skipped", {{'P', 'L', 'E', 'X'}, kReadFrame}, 0ms, 1, true},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own folder and simulator, so that a half-parsed frame or a count
        // from one case cannot reach the next.
        TTempDir caseDir{"en24sim-test"};
        EncoderSimulator s(caseDir / "com1");
        HostPort port(s.LinkPath());
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(c.pause);
            ASSERT_TRUE(port.Write(c.pieces[i]));
        }
        // Up to a second when a reply is due, but only kQuiet when none is, so the silent cases
        // don't each wait a full second.
        const Bytes reply = port.Read(20, c.answered ? 1000ms : kQuiet);
        EXPECT_EQ(reply.size(), c.answered ? 20u : 0u);
        EXPECT_EQ(s.Frames().size(), c.framesRecorded);
        // No case here is a bad check byte: noise, the dropped partial frame and the broken
        // request are all skipped, not counted.
        EXPECT_EQ(s.BadCheckCount(), 0);
    }
}

// ---------------------------------------------------------------------------
// Writing cards

TEST_F(SimulatorTest, WrittenRecordReadsBack)
{
    // The card starts as all zeros, so reading back the guest record shows that the write really
    // took.
    sim.PutCard(RecordOf("000000000000000000000000"));
    HostPort port(sim.LinkPath());
    EXPECT_TRUE(port.Exchange(WriteFrame(RecordOf(kGuestRecord)), 1, kQuiet).empty())
        << "a write has no reply";
    // By the time the quiet wait has ended, the write has already reached the card.
    EXPECT_EQ(sim.Card(), RecordOf(kGuestRecord));
    const Bytes reply = port.Exchange(kReadFrame, 20);
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(ToHex(reply).substr(4, 26), "01" + kGuestRecord);
}

struct WriteCase {
    const char *name;
    std::function<void(EncoderSimulator &)> setUp;
    Bytes frame;
    std::optional<std::string> cardAfter; // record on the card after the write
};

TEST_F(SimulatorTest, CardKeepsItsRecordWhenTheWriteDoesNotTake)
{
    const std::string before = "0000010F053F053FD7DD427C";
    // before is captured by value, so each case's setUp puts the same record on its own simulator.
    const auto readable = [before](EncoderSimulator &s) { s.PutCard(RecordOf(before)); };
    Bytes badCheck = WriteFrame(RecordOf(kGuestRecord));
    // Flipping the lowest bit spoils only the check byte and leaves the record unchanged.
    badCheck.back() ^= 0x01;
    // The length byte 0C announces the command and eleven data bytes, one short of a record. With
    // the right check byte, only the length can be why the write is refused.
    const Bytes shortData{0xAA, 0x0C, 0xEC, 1, 2,  3,  4,   5,
                          6,    7,    8,    9, 10, 11, 0x4A}; // good check byte
    const WriteCase cases[] = {
        {"card refuses the write",
         [&](EncoderSimulator &s) {
             readable(s);
             s.SetFault(Fault::RefuseWrite);
         },
         WriteFrame(RecordOf(kGuestRecord)), before},
        {"bad check byte", readable, badCheck, before},
        {"eleven data bytes", readable, shortData, before},
        {"silent encoder",
         [&](EncoderSimulator &s) {
             readable(s);
             s.SetFault(Fault::Silence);
         },
         WriteFrame(RecordOf(kGuestRecord)), before},
        {"no card", [](EncoderSimulator &s) { s.RemoveCard(); }, WriteFrame(RecordOf(kGuestRecord)),
         std::nullopt},
        {"unreadable card", [](EncoderSimulator &s) { s.PutUnreadableCard(0x04); },
         WriteFrame(RecordOf(kGuestRecord)), std::nullopt},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir caseDir{"en24sim-test"};
        EncoderSimulator s(caseDir / "com1");
        c.setUp(s);
        HostPort port(s.LinkPath());
        ASSERT_TRUE(port.Write(c.frame));
        // Waits until the simulator has recorded the frame, and only then looks at the card.
        ASSERT_TRUE(s.WaitForFrames(1, 1s));
        if (c.cardAfter) {
            EXPECT_EQ(s.Card(), RecordOf(*c.cardAfter));
        } else {
            EXPECT_FALSE(s.Card().has_value());
        }
    }
}

// ---------------------------------------------------------------------------
// Faults of the reply

TEST_F(SimulatorTest, FaultsChangeTheReply)
{
    sim.PutCard(RecordOf(kGuestRecord));
    HostPort port(sim.LinkPath());
    // The same reply as the first case of the read test, with the guest card on the encoder.
    const std::string fullReply = "55E401030D4168053F0115038CFF7300000000BA";

    sim.SetFault(Fault::Silence);
    EXPECT_TRUE(port.Exchange(kReadFrame, 20, kQuiet).empty());
    EXPECT_TRUE(port.Exchange(kBuzzerFrame, 1, kQuiet).empty());
    // The buzzer frame is still recorded, but under Silence no beep is counted.
    EXPECT_EQ(sim.BeepCount(), 0) << "a silent encoder does nothing";

    sim.SetFault(Fault::NoiseBeforeSync);
    // The read asks for exactly the noise bytes plus a whole reply, so a missing or extra noise
    // byte shows up as a mismatch.
    const Bytes noisy = port.Exchange(kReadFrame, kNoiseBytes.size() + 20);
    EXPECT_EQ(ToHex(noisy), ToHex(Bytes(kNoiseBytes.begin(), kNoiseBytes.end())) + fullReply);
    for (uint8_t b : kNoiseBytes)
        EXPECT_NE(b, 0x55) << "no noise byte may look like the sync byte";

    sim.SetFault(Fault::ShortReply);
    // Asks for 20 bytes but waits only 300 ms, so the read ends on time with just the first
    // kShortReplyLength bytes. Those are two hex digits each.
    EXPECT_EQ(ToHex(port.Exchange(kReadFrame, 20, 300ms)),
              fullReply.substr(0, 2 * kShortReplyLength));

    sim.SetFault(Fault::None);
    EXPECT_EQ(ToHex(port.Exchange(kReadFrame, 20)), fullReply);
    // Five frames in all: the two sent under Silence count too, plus one each under
    // NoiseBeforeSync, ShortReply and None.
    EXPECT_EQ(sim.Frames().size(), 5u);
}

// Four signs that the device is gone: the simulator's own flag, the host's read failing, the link
// no longer opening, and the terminal path missing.
void ExpectGone(HostPort &port, const EncoderSimulator &s)
{
    EXPECT_TRUE(s.HungUp());
    // The bytes read are discarded. This read is only there to let the port meet the end of file
    // or error that sets hungUp.
    port.Read(1, 500ms);
    EXPECT_TRUE(port.hungUp) << "the host's read fails or ends";
    HostPort again(s.LinkPath());
    EXPECT_FALSE(again.IsOpen()) << "the link path no longer opens";
    struct stat st {};
    EXPECT_NE(lstat(s.SlavePath().c_str(), &st), 0) << "the pseudo-terminal is gone";
}

// The HangUp fault does nothing until a command arrives. That command is recorded, but instead of
// being answered the device goes away.
TEST_F(SimulatorTest, HangUpFaultTakesTheDeviceAwayAtTheNextCommand)
{
    sim.PutCard(RecordOf(kGuestRecord));
    HostPort port(sim.LinkPath());
    sim.SetFault(Fault::HangUp);
    ASSERT_TRUE(port.Write(kReadFrame));
    ASSERT_TRUE(sim.WaitForFrames(1, 1s));
    const Bytes reply = port.Read(20, 1s);
    EXPECT_TRUE(reply.empty());
    ExpectGone(port, sim);
}

TEST_F(SimulatorTest, HangUpWhileTheHostWaitsForAReply)
{
    // A 300 ms delay keeps the reply pending, so the hang-up below comes in while the host is
    // still waiting.
    sim.SetReplyDelay(300ms);
    HostPort port(sim.LinkPath());
    ASSERT_TRUE(port.Write(kReadFrame));
    ASSERT_TRUE(sim.WaitForFrames(1, 1s));
    sim.HangUp();
    EXPECT_TRUE(port.Read(20, 1s).empty()) << "the reply is never sent";
    ExpectGone(port, sim);
    sim.HangUp();                        // a second time changes nothing
    sim.PutCard(RecordOf(kGuestRecord)); // and the setters still work
    EXPECT_TRUE(sim.Card().has_value());
}

// ---------------------------------------------------------------------------
// Record download

TEST_F(SimulatorTest, RecordDownloadIsPacedAt1200Baud)
{
    // The download holds 2048 bytes until one is set.
    EXPECT_EQ(sim.RecordDownload().size(), 2048u);
    Bytes bytes(30);
    // Thirty distinct bytes, C0 to DD, so any loss or change of order shows in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(0xC0 + i);
    sim.SetRecordDownload(bytes);
    // With no reply delay, the time taken comes from the pacing of the bytes alone.
    sim.SetReplyDelay(0ms);
    HostPort port(sim.LinkPath());
    const std::string request = "PLEASE LOAD2PC,OK";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(port.Write(Bytes(request.begin(), request.end())));
    // Whatever arrives in the first 100 ms must be less than all 30 bytes, as checked below.
    const Bytes early = port.Read(bytes.size(), 100ms);
    const Bytes rest = port.Read(bytes.size() - early.size(), 2s);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    Bytes all = early;
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, bytes);
    EXPECT_LT(early.size(), bytes.size()) << "the bytes come one by one, not at once";
    // 29 byte times separate the first byte from the last.
    EXPECT_GE(elapsed, 29 * kDownloadByteTime);
    // The request text is recorded as one frame and is not counted as a bad check, although it
    // does not start with AA.
    ASSERT_EQ(sim.Frames().size(), 1u);
    EXPECT_EQ(sim.Frames()[0], Bytes(request.begin(), request.end()));
    EXPECT_EQ(sim.BadCheckCount(), 0);
}

// ---------------------------------------------------------------------------
// Overlapping exchanges

struct OverlapCase {
    const char *name;
    Bytes first;
    bool waitForReply;               // the host reads the first command's reply
    std::chrono::milliseconds pause; // then waits this long
    // How many overlaps OverlapCount must show after the second read.
    int overlaps;
};

TEST_F(SimulatorTest, FlagsAFrameThatArrivesWhileStillAnswering)
{
    const Bytes write = WriteFrame(RecordOf(kGuestRecord));
    const OverlapCase cases[] = {
        {"read during a read", kReadFrame, false, 0ms, 1},
        {"read after the reply", kReadFrame, true, 0ms, 0},
        {"read during a card write", write, false, 100ms, 1},
        {"read 2 s after a write, as the library waits", write, false, 2000ms, 0},
        {"read right after a beep", kBuzzerFrame, false, 0ms, 0},
    };
    for (const OverlapCase &c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir caseDir{"en24sim-test"};
        EncoderSimulator s(caseDir / "com1");
        s.PutCard(RecordOf(kGuestRecord));
        // Every reply waits 100 ms, so a second frame sent sooner arrives while the first is still
        // being answered.
        s.SetReplyDelay(100ms);
        HostPort port(s.LinkPath());
        ASSERT_TRUE(port.Write(c.first));
        if (c.waitForReply) {
            ASSERT_EQ(port.Read(20, 1s).size(), 20u);
        }
        std::this_thread::sleep_for(c.pause);
        ASSERT_TRUE(port.Write(kReadFrame));
        // Both frames must be recorded before the count is read, or a late overlap would be
        // missed.
        ASSERT_TRUE(s.WaitForFrames(2, 1s));
        EXPECT_EQ(s.OverlapCount(), c.overlaps);
    }
}

// ---------------------------------------------------------------------------
// The port closed and opened again between operations

TEST_F(SimulatorTest, AnswersAfterThePortIsReopened)
{
    sim.PutCard(RecordOf(kGuestRecord));
    // Closed for a while as between two requests, or opened again at once;
    // held exclusively as a serial library holds its port, or not.
    const struct {
        std::chrono::milliseconds closedFor;
        bool exclusive;
    } rounds[] = {{30ms, false}, {0ms, false}, {30ms, true}, {0ms, true}, {0ms, true}};
    for (const auto &round : rounds) {
        SCOPED_TRACE(testing::Message()
                     << round.closedFor.count() << " ms closed, exclusive " << round.exclusive);
        std::this_thread::sleep_for(round.closedFor);
        HostPort port(sim.LinkPath(), round.exclusive);
        ASSERT_TRUE(port.IsOpen()) << "open failed: " << std::strerror(port.OpenErrno());
        if (round.exclusive) {
            HostPort other(sim.LinkPath(), true);
            // The first holder's flock and TIOCEXCL make this second exclusive open fail.
            EXPECT_FALSE(other.IsOpen()) << "a second holder is kept out";
        }
        EXPECT_EQ(port.Exchange(kReadFrame, 20).size(), 20u);
    }
    // Closing the host side of the port between rounds is not taken as a hang-up.
    EXPECT_FALSE(sim.HungUp());
    EXPECT_EQ(sim.Frames().size(), std::size(rounds));
}

// ---------------------------------------------------------------------------
// The link path

TEST(SimulatorLinkTest, ReplacesAStaleLinkAndRemovesItsOwnOnly)
{
    TTempDir dir{"en24sim-test"};
    const std::string link = dir / "com1";
    // A dangling link at the path, as a simulator that did not shut down might leave.
    ASSERT_EQ(symlink("/dev/pts/does-not-exist", link.c_str()), 0);
    auto first = std::make_unique<EncoderSimulator>(link);
    EXPECT_TRUE(HostPort(link).IsOpen()) << "the stale link was replaced";

    EncoderSimulator second(link); // takes the path over
    // Destroying the first simulator must not remove the link, which now belongs to the second.
    first.reset();
    EXPECT_TRUE(HostPort(link).IsOpen()) << "the first one left the second one's link alone";
    // A reply through the link shows that it leads to the second simulator's terminal.
    EXPECT_EQ(HostPort(link).Exchange(kReadFrame, 20).size(), 20u);
}

TEST(SimulatorLinkTest, DestructorRemovesTheLink)
{
    TTempDir dir{"en24sim-test"};
    const std::string link = dir / "com1";
    {
        EncoderSimulator s(link);
    }
    struct stat st {};
    // The link is gone once the simulator has been destroyed at the end of the block.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST(SimulatorLinkTest, LeavesAnOrdinaryFileAlone)
{
    TTempDir dir{"en24sim-test"};
    const std::string path = dir / "notes.txt";
    FILE *file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("keep me", file);
    fclose(file);
    // A regular file at the path makes the constructor throw. Afterwards the file is still a
    // regular file of 7 bytes, the length of "keep me".
    EXPECT_THROW(EncoderSimulator{path}, std::system_error);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 7);
}

// ---------------------------------------------------------------------------
// The simulator as COMn of the library

TEST(SimulatedComPortTest, NamesItsLinkInEn24ComAndPutsEverythingBack)
{
    const std::string name = ComPathVariable::Name(5);
    ASSERT_EQ(name, "EN24_COM5");
    // A value set beforehand, so the test can show it is restored afterwards.
    ASSERT_EQ(::setenv(name.c_str(), "/earlier/value", 1), 0);
    std::string folder;
    {
        // Leaving this block must restore the variable and remove the folder.
        SimulatedComPort com(5);
        folder = com.Folder();
        EXPECT_EQ(com.LinkPath(), folder + "/COM5");
        ASSERT_NE(std::getenv(name.c_str()), nullptr);
        EXPECT_EQ(std::string(std::getenv(name.c_str())), com.LinkPath());
        com->PutCard(RecordOf(kGuestRecord));
        // substr(6, 24) skips the sync, command and status bytes, leaving the record.
        EXPECT_EQ(ToHex(HostPort(std::getenv(name.c_str())).Exchange(kReadFrame, 20)).substr(6, 24),
                  kGuestRecord);
    }
    ASSERT_NE(std::getenv(name.c_str()), nullptr);
    EXPECT_EQ(std::string(std::getenv(name.c_str())), "/earlier/value");
    struct stat st {};
    EXPECT_NE(lstat(folder.c_str(), &st), 0) << "the folder is removed";

    ASSERT_EQ(::unsetenv(name.c_str()), 0);
    {
        // Set while the variable is unset, so its destruction must remove the variable again
        // rather than restore a value.
        const ComPathVariable missing(5, "/no/such/port");
        EXPECT_EQ(std::string(std::getenv(name.c_str())), "/no/such/port");
    }
    EXPECT_EQ(std::getenv(name.c_str()), nullptr) << "a variable that was not there is removed";
}

// ---------------------------------------------------------------------------
// Test threads change the encoder while it answers

TEST_F(SimulatorTest, CardChangesWhileAnsweringGiveWholeReplies)
{
    sim.SetReplyDelay(0ms);
    const std::string record = "0000010F3FFF053FD7DD427C";
    std::atomic<bool> done{false};
    // Swaps the card for none every millisecond, varies the reply delay between 0 and 2 ms, and
    // calls Frames, all while the host exchanges frames.
    std::thread operatorHand([&] {
        for (int i = 0; !done; ++i) {
            if (i % 2 == 0) {
                sim.PutCard(RecordOf(record));
            } else {
                sim.RemoveCard();
            }
            sim.SetReplyDelay(std::chrono::milliseconds{i % 3});
            (void)sim.Frames();
            std::this_thread::sleep_for(1ms);
        }
    });
    HostPort port(sim.LinkPath());
    for (int i = 0; i < 30; ++i) {
        const std::string reply =
            ToHex(port.Exchange(i % 2 ? kReadFrame : kReadSerialFrame, i % 2 ? 20 : 24));
        ASSERT_FALSE(reply.empty());
        const std::string status = reply.substr(4, 2);
        const std::string body = reply.substr(6, 24);
        // A reply must be whole: either status 01 with the full record, or status 00 with zeros.
        // It must never mix a record with another status.
        if (status == "01") {
            EXPECT_EQ(body, record);
        } else {
            EXPECT_EQ(status, "00");
            EXPECT_EQ(body, std::string(24, '0'));
        }
    }
    done = true;
    // The thread is stopped and joined before the final count, so no further calls run alongside
    // it.
    operatorHand.join();
    EXPECT_EQ(sim.Frames().size(), 30u);
}

} // namespace
} // namespace en24sim::test
