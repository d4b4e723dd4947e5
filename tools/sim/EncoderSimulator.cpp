/*
 * Plays an encoder on a pseudo-terminal: the constructor opens the master and slave ends, points
 * linkPath at the slave, and starts one answering thread. A caller writes frames into the slave;
 * the thread parses them, records each one, and queues the replies on the master at their paced
 * due times. Public methods change the card, faults, reply delay and download bytes, or read
 * counters, under the Impl mutex. The thread holds that mutex except while it waits in poll, and
 * Wake (an eventfd) breaks that wait. HangUp asks the thread to close the device and waits for it;
 * the destructor stops, wakes and joins the thread before closing whatever is left.
 */
#include "EncoderSimulator.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace en24sim {
namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// The simulator built for tests (en24sim_fast) runs the encoder's times (the
// reply delay, a card write, the download's byte pace) divided by
// EN24_TIME_SCALE, as the library it is tested with waits (bin/fast/).
#ifndef EN24_TIME_SCALE
#define EN24_TIME_SCALE 1
#endif
// Integer division of the duration's count: with EN24_TIME_SCALE 10 a 100 ms delay becomes 10 ms
// and a 5 ms delay becomes 0 ms; with scale 1 every time is unchanged.
template <typename Duration>
constexpr Duration Paced(Duration time)
{
    return time / EN24_TIME_SCALE;
}

// The simulator built for tests answers within the library's shortened
// waits, so its thread runs before ordinary ones where the system allows it
// (real-time priority, for root): compilers sharing the machine cannot hold
// an answer back past them.
void RunAheadOfOrdinaryThreads([[maybe_unused]] std::thread &thread)
{
    // Does nothing in the ordinary build. The result is discarded, so without the right to use
    // SCHED_FIFO the thread keeps normal scheduling; priority 1 is the lowest real-time level, yet
    // still ahead of every ordinary thread.
    if constexpr (EN24_TIME_SCALE > 1) {
        sched_param priority{};
        priority.sched_priority = 1;
        (void)pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &priority);
    }
}

// A frame as ParseInput reads it: kFrameStart, a length byte L, L bytes (the command, then its
// data), and a check byte that is the XOR of all bytes before it; L + 3 bytes in all.
constexpr uint8_t kFrameStart = 0xAA;
constexpr uint8_t kSyncByte = 0x55;
constexpr uint8_t kBuzzerCommand = 0x80;
// A read reply from ReadReply: kSyncByte, the command, a status byte, the record, four zero bytes,
// the serial (serial command only), and an XOR check byte.
constexpr uint8_t kReadCommand = 0xE4;
constexpr uint8_t kReadSerialCommand = 0x53;
constexpr uint8_t kWriteCommand = 0xEC;
constexpr uint8_t kStatusCardRead = 0x01;
constexpr uint8_t kStatusNoCard = 0x00;
// Plain text, not a frame, with no check byte; the length leaves out the terminating NUL, so it
// counts the 17 characters.
constexpr char kDownloadRequest[] = "PLEASE LOAD2PC,OK";
constexpr std::size_t kDownloadRequestLength = sizeof kDownloadRequest - 1;
// An encoder drops a frame whose bytes stop coming for this long.
constexpr std::chrono::milliseconds kIncompleteFrameTimeout{100};
// After the last slave descriptor closes, the master reports POLLHUP until the
// slave is reopened; look again after this long instead of spinning.
constexpr std::chrono::milliseconds kIdleRetry{5};
// A caller may put the port in exclusive mode (TIOCEXCL). A serial port leaves
// that mode at its last close; a pseudo-terminal keeps it while its master is
// open, so a caller other than root could not open the port again. The
// simulator ends exclusive mode this often (flock still keeps callers apart).
constexpr std::chrono::milliseconds kExclusiveCheck{5};

// Reads errno when it is called, so it must run before any call that could change errno; the
// constructor's fail lambda builds its error before closing descriptors for that reason.
std::system_error SystemError(const std::string &what)
{
    return std::system_error(errno, std::generic_category(), what);
}

// Zero for no bytes. For the read frame AA 01 E4: AA^01 = AB and AB^E4 = 4F, so 4F is its check
// byte.
uint8_t XorOf(const uint8_t *bytes, std::size_t count)
{
    uint8_t x = 0;
    for (std::size_t i = 0; i < count; ++i)
        x = static_cast<uint8_t>(x ^ bytes[i]);
    return x;
}

// Raw mode passes every byte unchanged, with no echo, translation or line buffering; the
// constructor applies it to both ends.
void MakeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        throw SystemError("tcgetattr");
    cfmakeraw(&tio);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        throw SystemError("tcsetattr");
}

// Each byte equals its index modulo 256 (0, 1, … FF, 0, …), so a reader can tell where a lost or
// repeated byte fell.
std::vector<uint8_t> DefaultDownload()
{
    std::vector<uint8_t> bytes(kDefaultDownloadSize);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i & 0xFF);
    return bytes;
}

// Points linkPath at target: a symlink made beside it and renamed over it, so
// a stale link is replaced in one step. Anything but a symlink is left alone.
void LinkAt(const std::string &linkPath, const std::string &target)
{
    struct stat st {};
    // lstat looks at the link itself rather than its target, so only an existing non-link (file,
    // directory, device) makes this throw.
    if (lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        errno = EEXIST;
        throw SystemError("not a symlink, left alone: " + linkPath);
    }
    // The pid keeps simulators in different processes off one temporary name; a leftover from an
    // earlier run is removed first so symlink does not fail with EEXIST.
    const std::string temp = linkPath + ".new" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0)
        throw SystemError("symlink " + temp);
    if (rename(temp.c_str(), linkPath.c_str()) != 0) {
        // unlink may overwrite errno, and SystemError reads it, so the rename failure's errno is
        // kept aside.
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        throw SystemError("rename to " + linkPath);
    }
}

// Removes linkPath only when it still points at target (a later simulator may
// have taken the path over).
void UnlinkIfOurs(const std::string &linkPath, const std::string &target)
{
    char buffer[4096];
    // readlink does not add a terminator, so the string is built from the n bytes returned; a
    // missing path or a non-link gives -1 and nothing is removed.
    const ssize_t n = readlink(linkPath.c_str(), buffer, sizeof buffer - 1);
    if (n < 0)
        return;
    if (std::string(buffer, static_cast<std::size_t>(n)) == target)
        unlink(linkPath.c_str());
}

} // namespace

// All state the public methods share with the answering thread; Impl lives until the destructor
// has joined the thread.
struct EncoderSimulator::Impl {
    enum class CardState { None, Readable, Unreadable };

    // Fixed at construction.
    std::string linkPath;
    std::string slavePath;
    // An eventfd: each write adds to its counter and makes poll see POLLIN; Run reads it back to
    // zero.
    int wakeFd = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable changed; // frames arrived, hang-up done

    // Guarded by mutex.
    int masterFd = -1;
    // The simulator's own descriptor of the slave end, used each pass of Run to clear exclusive
    // mode with TIOCNXCL.
    int ownSlaveFd = -1;
    CardState cardState = CardState::None;
    uint8_t unreadableStatus = 0;
    Record record{};
    Serial serial = kDefaultCardSerial;
    // Every serial set or handed out, so PutNewBlankCard never gives a serial twice.
    std::set<Serial> serialsHad{kDefaultCardSerial};
    std::chrono::milliseconds replyDelay = kDefaultReplyDelay;
    Fault fault = Fault::None;
    std::vector<uint8_t> download = DefaultDownload();
    // Every frame received, in arrival order, including those with a bad check and download
    // requests.
    std::vector<std::vector<uint8_t>> frames;
    int badChecks = 0;
    int overlaps = 0;
    int beeps = 0;
    // The last moment the encoder is still sending a reply or writing a card; a frame that comes
    // earlier counts as an overlap.
    TimePoint busyUntil{};
    bool stopping = false;
    bool hangUpRequested = false;
    // Set only by CloseDevice and never cleared: a simulator that hung up stays hung up.
    bool hungUp = false;

    // Touched only by the answering thread (under mutex while processing).
    std::multimap<TimePoint, std::vector<uint8_t>> outgoing; // bytes due to be sent
    std::vector<uint8_t> input;                              // bytes not yet parsed
    TimePoint lastInput{};
    // Until this time the master is left out of poll, because a master without a slave reader
    // keeps reporting POLLHUP.
    TimePoint masterIdleUntil{};
    bool writeBlocked = false; // the slave's input queue was full at the last write

    std::thread thread;

    void Wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
    }

    void Run();
    void Feed(const uint8_t *bytes, std::size_t count, TimePoint now);
    void ParseInput(TimePoint now);
    void OnFrame(std::vector<uint8_t> frame, bool isDownloadRequest, TimePoint now);
    std::vector<uint8_t> ReadReply(uint8_t command) const;
    void SendDue(TimePoint now);
    void CloseDevice();
};

// Runs with the mutex held, from the thread only. Pending replies and unparsed input are dropped,
// the link is removed only if it still points at this slave, and the notify releases a HangUp that
// waits for hungUp.
void EncoderSimulator::Impl::CloseDevice()
{
    if (masterFd >= 0)
        close(masterFd);
    if (ownSlaveFd >= 0)
        close(ownSlaveFd);
    masterFd = -1;
    ownSlaveFd = -1;
    outgoing.clear();
    input.clear();
    UnlinkIfOurs(linkPath, slavePath);
    hungUp = true;
    changed.notify_all();
}

std::vector<uint8_t> EncoderSimulator::Impl::ReadReply(uint8_t command) const
{
    std::vector<uint8_t> reply;
    reply.reserve(24);
    reply.push_back(kSyncByte);
    reply.push_back(command);
    switch (cardState) {
    case CardState::None:
        reply.push_back(kStatusNoCard);
        break;
    case CardState::Readable:
        reply.push_back(kStatusCardRead);
        break;
    case CardState::Unreadable:
        reply.push_back(unreadableStatus);
        break;
    }
    // With no card or an unreadable one the record is sent as zeros, so a reply has the same
    // length whatever the card's state.
    if (cardState == CardState::Readable) {
        reply.insert(reply.end(), record.begin(), record.end());
    } else {
        reply.insert(reply.end(), record.size(), 0);
    }
    reply.insert(reply.end(), 4, 0); // reserved
    if (command == kReadSerialCommand) {
        // Only the absent card sends a zero serial; an unreadable card still reports its serial.
        if (cardState == CardState::None) {
            reply.insert(reply.end(), serial.size(), 0);
        } else {
            reply.insert(reply.end(), serial.begin(), serial.end());
        }
    }
    // The check covers the sync byte through the last data byte, so XOR over the whole reply,
    // check included, is 0.
    reply.push_back(XorOf(reply.data(), reply.size()));
    return reply;
}

// Called from ParseInput with the mutex held. The frame is recorded and waiters are notified
// before the check and fault tests, so WaitForFrames sees bad frames too; a bad check is only
// counted, and HangUp or Silence faults give no reply.
void EncoderSimulator::Impl::OnFrame(std::vector<uint8_t> frame, bool isDownloadRequest,
                                     TimePoint now)
{
    if (now < busyUntil)
        ++overlaps;
    // A frame is at least three bytes, so size() - 1 is safe; a download request has no check byte
    // and always passes.
    const bool checkOk = isDownloadRequest || XorOf(frame.data(), frame.size() - 1) == frame.back();
    const uint8_t length = isDownloadRequest ? 0 : frame[1];
    // A frame with L = 0 (AA 00 check) has no command byte; command 0 matches no case and is
    // ignored.
    const uint8_t command = (!isDownloadRequest && length >= 1) ? frame[2] : 0;
    std::vector<uint8_t> data;
    if (!isDownloadRequest && length >= 1)
        data.assign(frame.begin() + 3, frame.end() - 1);
    frames.push_back(std::move(frame));
    changed.notify_all();

    if (!checkOk) {
        ++badChecks;
        return;
    }
    if (fault == Fault::HangUp) {
        CloseDevice();
        return;
    }
    if (fault == Fault::Silence)
        return;

    const TimePoint due = now + Paced(replyDelay);
    if (isDownloadRequest) {
        // One queue entry per byte, spaced by the paced byte time: three bytes with delay d and
        // byte time t go out at now+d, now+d+t and now+d+2t, and busyUntil ends at the last.
        TimePoint at = due;
        for (uint8_t b : download) {
            outgoing.emplace(at, std::vector<uint8_t>{b});
            busyUntil = std::max(busyUntil, at);
            at += std::chrono::duration_cast<SteadyClock::duration>(Paced(kDownloadByteTime));
        }
        return;
    }
    switch (command) {
    case kBuzzerCommand:
        ++beeps;
        break;
    case kReadCommand:
    case kReadSerialCommand: {
        // A read carries no data, so only L = 1 gets a reply.
        if (length != 1)
            break;
        std::vector<uint8_t> reply = ReadReply(command);
        // The faults change only the bytes sent, after the reply and its check byte are built.
        if (fault == Fault::ShortReply)
            reply.resize(kShortReplyLength);
        if (fault == Fault::NoiseBeforeSync)
            reply.insert(reply.begin(), kNoiseBytes.begin(), kNoiseBytes.end());
        outgoing.emplace(due, std::move(reply));
        busyUntil = std::max(busyUntil, due);
        break;
    }
    case kWriteCommand:
        // A write is honoured only with exactly one record of data, that is L = record size + 1.
        if (data.size() != record.size())
            break;
        if (cardState == CardState::Readable && fault != Fault::RefuseWrite) {
            std::copy(data.begin(), data.end(), record.begin());
        }
        // A write has no reply, yet keeps the encoder busy even when nothing was stored.
        busyUntil = std::max(busyUntil, now + Paced(kWriteBusyTime));
        break;
    default:
        break; // not a command of this encoder: recorded, ignored
    }
}

// Consumes whole frames and requests from the front of input and leaves an unfinished tail for the
// next Feed. Example: for AA 01 E4 4F AA 05 the first frame (4 bytes) is handled, the second needs
// 8 bytes but has 2, so AA 05 stays. An unfinished start holds up every later byte until it is
// dropped as stale.
void EncoderSimulator::Impl::ParseInput(TimePoint now)
{
    std::size_t pos = 0;
    while (pos < input.size() && masterFd >= 0) {
        const std::size_t left = input.size() - pos;
        const uint8_t first = input[pos];
        if (first == kFrameStart) {
            if (left < 2)
                break;
            const std::size_t total = std::size_t{input[pos + 1]} + 3;
            if (left < total)
                break;
            std::vector<uint8_t> frame(input.begin() + static_cast<std::ptrdiff_t>(pos),
                                       input.begin() + static_cast<std::ptrdiff_t>(pos + total));
            pos += total;
            OnFrame(std::move(frame), false, now);
        } else if (first == static_cast<uint8_t>(kDownloadRequest[0])) {
            // A partly arrived request is compared over what has come: "PLEASE" alone matches and
            // waits, while "PLEX" drops just its first byte and rescans.
            const std::size_t n = std::min(left, kDownloadRequestLength);
            if (std::memcmp(input.data() + pos, kDownloadRequest, n) != 0) {
                ++pos; // not the request: a stray byte
                continue;
            }
            if (n < kDownloadRequestLength)
                break;
            std::vector<uint8_t> request(input.begin() + static_cast<std::ptrdiff_t>(pos),
                                         input.begin() + static_cast<std::ptrdiff_t>(pos + n));
            pos += n;
            OnFrame(std::move(request), true, now);
        } else {
            ++pos; // a byte outside any frame
        }
    }
    // CloseDevice has already emptied input, so erasing pos bytes from it would run past its end.
    if (masterFd < 0)
        return; // hung up while processing
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Bytes older than kIncompleteFrameTimeout are dropped before the new ones join them, as an
// encoder drops an unfinished frame; the timeout counts from the latest chunk, not the first.
void EncoderSimulator::Impl::Feed(const uint8_t *bytes, std::size_t count, TimePoint now)
{
    if (!input.empty() && now - lastInput > kIncompleteFrameTimeout)
        input.clear();
    input.insert(input.end(), bytes, bytes + count);
    lastInput = now;
    ParseInput(now);
}

// Writes every entry due by now in time order. EAGAIN or a partial write keeps the rest queued and
// sets writeBlocked so Run tries again after kIdleRetry; any other error drops the entry.
void EncoderSimulator::Impl::SendDue(TimePoint now)
{
    writeBlocked = false;
    while (masterFd >= 0 && !outgoing.empty() && outgoing.begin()->first <= now) {
        auto it = outgoing.begin();
        std::vector<uint8_t> &bytes = it->second;
        const ssize_t n = write(masterFd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                writeBlocked = true;
                return;
            }
            outgoing.erase(it); // nobody on the line: the bytes are lost, as on a cable
            continue;
        }
        if (static_cast<std::size_t>(n) < bytes.size()) {
            bytes.erase(bytes.begin(), bytes.begin() + n);
            writeBlocked = true;
            return;
        }
        outgoing.erase(it);
    }
}

void EncoderSimulator::Impl::Run()
{
    std::unique_lock lock(mutex);
    while (!stopping) {
        // Each pass: run a requested hang-up, compute the poll time-out, poll without the lock,
        // then read input, drop stale input and send due replies.
        const TimePoint now = SteadyClock::now();
        if (hangUpRequested && !hungUp)
            CloseDevice();

        // Poll time-out: the next byte due to go out, the end of an idle
        // master, or the moment an incomplete frame goes stale.
        TimePoint wakeAt = TimePoint::max();
        if (!outgoing.empty())
            wakeAt = outgoing.begin()->first;
        if (masterIdleUntil > now)
            wakeAt = std::min(wakeAt, masterIdleUntil);
        if (!input.empty())
            wakeAt = std::min(wakeAt, lastInput + kIncompleteFrameTimeout + kIdleRetry);
        int timeoutMs = -1;
        if (wakeAt != TimePoint::max()) {
            // Rounded up so poll does not wake just before the due time and spin: 2.3 ms gives 3
            // ms. The clamp turns a past time into 0 and caps the wait at one second.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(wait, 0, 1000));
        }
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
        // Decided before unlocking, and reused after poll, so revents is read only for a
        // descriptor that was really polled.
        const bool watchMaster = masterFd >= 0 && masterIdleUntil <= now;
        if (watchMaster)
            fds[1].fd = masterFd;
        if (ownSlaveFd >= 0) {
            (void)ioctl(ownSlaveFd, TIOCNXCL);
            // While the slave is open, the wait is capped at kExclusiveCheck so a caller's
            // exclusive mode lasts about that long at most.
            if (timeoutMs < 0 || timeoutMs > kExclusiveCheck.count())
                timeoutMs = static_cast<int>(kExclusiveCheck.count());
        }
        if (writeBlocked)
            timeoutMs = static_cast<int>(kIdleRetry.count()); // try the write again soon

        // Released during poll so public methods can take the mutex; any of them that needs the
        // thread calls Wake.
        lock.unlock();
        const int ready = poll(fds, 2, timeoutMs);
        lock.lock();
        // EINTR just repeats the loop; any other poll error ends the thread.
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(wakeFd, &count, sizeof count);
        }
        if (stopping)
            break;
        // Back to the top of the loop, where CloseDevice runs, before any byte is read or sent.
        if (hangUpRequested && !hungUp)
            continue;

        const TimePoint after = SteadyClock::now();
        if (watchMaster && masterFd >= 0 && fds[1].revents != 0) {
            uint8_t buffer[512];
            const ssize_t n = read(masterFd, buffer, sizeof buffer);
            if (n > 0) {
                Feed(buffer, static_cast<std::size_t>(n), after);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                // nothing after all
            } else {
                // EIO / POLLHUP: no slave descriptor open right now. The port
                // will be opened again; look again shortly.
                masterIdleUntil = after + kIdleRetry;
            }
        }
        // Feed drops stale input only when new bytes arrive; this drops it when none do.
        if (masterFd >= 0 && !input.empty() && after - lastInput > kIncompleteFrameTimeout)
            input.clear();
        SendDue(after);
    }
}

// Each step needs the one before it. On failure fail closes what is open and returns the error;
// the thread starts last, so a throw leaves no thread running.
EncoderSimulator::EncoderSimulator(std::string linkPath)
    : linkPath_(std::move(linkPath)), impl_(std::make_unique<Impl>())
{
    Impl &s = *impl_;
    s.linkPath = linkPath_;
    s.masterFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (s.masterFd < 0)
        throw SystemError("posix_openpt");
    auto fail = [&s](const std::string &what) {
        const std::system_error error = SystemError(what);
        if (s.ownSlaveFd >= 0)
            close(s.ownSlaveFd);
        close(s.masterFd);
        if (s.wakeFd >= 0)
            close(s.wakeFd);
        return error;
    };
    if (grantpt(s.masterFd) != 0)
        throw fail("grantpt");
    if (unlockpt(s.masterFd) != 0)
        throw fail("unlockpt");
    char name[128];
    if (ptsname_r(s.masterFd, name, sizeof name) != 0)
        throw fail("ptsname_r");
    s.slavePath = name;
    s.ownSlaveFd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (s.ownSlaveFd < 0)
        throw fail("open " + s.slavePath);
    try {
        MakeRaw(s.masterFd);
        MakeRaw(s.ownSlaveFd);
    } catch (const std::system_error &) {
        throw fail("line settings of " + s.slavePath);
    }
    // Non-blocking, so a read or write in Run returns EAGAIN instead of stalling while it holds
    // the mutex.
    const int flags = fcntl(s.masterFd, F_GETFL);
    if (flags < 0 || fcntl(s.masterFd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw fail("fcntl");
    s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wakeFd < 0)
        throw fail("eventfd");
    try {
        LinkAt(linkPath_, s.slavePath);
    } catch (const std::system_error &) {
        throw fail("link " + linkPath_ + " -> " + s.slavePath);
    }
    s.thread = std::thread([&s] { s.Run(); });
    RunAheadOfOrdinaryThreads(s.thread);
}

// stopping is set under the lock and Wake ends the poll; after join nothing else touches the
// state. After a hang-up CloseDevice has already closed both ends and removed the link.
EncoderSimulator::~EncoderSimulator()
{
    Impl &s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.Wake();
    if (s.thread.joinable())
        s.thread.join();
    std::lock_guard lock(s.mutex);
    if (!s.hungUp) {
        if (s.masterFd >= 0)
            close(s.masterFd);
        if (s.ownSlaveFd >= 0)
            close(s.ownSlaveFd);
        UnlinkIfOurs(s.linkPath, s.slavePath);
    }
    close(s.wakeFd);
}

const std::string &EncoderSimulator::LinkPath() const { return linkPath_; }

std::string EncoderSimulator::SlavePath() const { return impl_->slavePath; }

void EncoderSimulator::PutCard(const Record &record)
{
    std::lock_guard lock(impl_->mutex);
    impl_->cardState = Impl::CardState::Readable;
    impl_->record = record;
}

// The record is zeroed, so Card reports none and writes are not stored until a readable card is
// put.
void EncoderSimulator::PutUnreadableCard(uint8_t status)
{
    std::lock_guard lock(impl_->mutex);
    impl_->cardState = Impl::CardState::Unreadable;
    impl_->unreadableStatus = status;
    impl_->record = {};
}

void EncoderSimulator::RemoveCard()
{
    std::lock_guard lock(impl_->mutex);
    impl_->cardState = Impl::CardState::None;
    impl_->record = {};
}

std::optional<EncoderSimulator::Record> EncoderSimulator::Card() const
{
    std::lock_guard lock(impl_->mutex);
    if (impl_->cardState != Impl::CardState::Readable)
        return std::nullopt;
    return impl_->record;
}

// Any serial is accepted, zero included; it is still added to serialsHad.
void EncoderSimulator::SetCardSerial(const Serial &serial)
{
    std::lock_guard lock(impl_->mutex);
    impl_->serial = serial;
    impl_->serialsHad.insert(serial);
}

EncoderSimulator::Serial EncoderSimulator::CardSerial() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->serial;
}

// Counting goes up from the present serial: 00 00 00 FF gives 00 00 01 00, and FF FF FF FF wraps
// to all zeros, which is skipped for 00 00 00 01 unless that was had.
EncoderSimulator::Serial EncoderSimulator::PutNewBlankCard()
{
    std::lock_guard lock(impl_->mutex);
    // The next serial counting up from the present one (as a big-endian
    // number) that no card had; never 0, which a reply without a card carries.
    Serial serial = impl_->serial;
    const auto next = [&serial] {
        for (int i = 3; i >= 0; --i) {
            if (++serial[i] != 0)
                break; // else carry into the byte before
        }
    };
    do {
        next();
    } while (serial == Serial{} || impl_->serialsHad.count(serial) != 0);
    impl_->serialsHad.insert(serial);
    impl_->serial = serial;
    impl_->cardState = Impl::CardState::Readable;
    impl_->record = kBlankRecord;
    return serial;
}

void EncoderSimulator::SetReplyDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(impl_->mutex);
    // A negative delay is stored as 0.
    impl_->replyDelay = std::max(delay, std::chrono::milliseconds{0});
}

std::chrono::milliseconds EncoderSimulator::ReplyDelay() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->replyDelay;
}

void EncoderSimulator::SetFault(Fault fault)
{
    std::lock_guard lock(impl_->mutex);
    impl_->fault = fault;
}

Fault EncoderSimulator::CurrentFault() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->fault;
}

void EncoderSimulator::SetRecordDownload(std::vector<uint8_t> bytes)
{
    std::lock_guard lock(impl_->mutex);
    impl_->download = std::move(bytes);
}

std::vector<uint8_t> EncoderSimulator::RecordDownload() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->download;
}

std::vector<std::vector<uint8_t>> EncoderSimulator::Frames() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

// count is the total since construction, not new frames; the predicate is tested first, so it
// returns true at once if enough arrived, and false on time-out.
bool EncoderSimulator::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->frames.size() >= count; });
}

int EncoderSimulator::BadCheckCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->badChecks;
}

int EncoderSimulator::OverlapCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->overlaps;
}

int EncoderSimulator::BeepCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->beeps;
}

// Blocks until the thread has closed the device; a call after the hang-up returns at once.
void EncoderSimulator::HangUp()
{
    Impl &s = *impl_;
    std::unique_lock lock(s.mutex);
    if (s.hungUp)
        return;
    s.hangUpRequested = true;
    s.Wake();
    s.changed.wait(lock, [&s] { return s.hungUp; });
}

bool EncoderSimulator::HungUp() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->hungUp;
}

} // namespace en24sim
