/*
 * Test helpers that write and read Option.ini, parse the service's .LOG files, talk to the service
 * over raw TCP, build requests and read SQLite rows. The log helpers scan every .LOG file in a
 * folder and remove the 20-character "yyyy-mm-dd hh:nn:ss " stamp. LogMessages splits lines only
 * at CR LF, while LogFileLines and StampedMessages split at any line break. TClientSocket owns one
 * descriptor, and Exchange, Finish and ReceiveUntil all read through ReadUntil against one
 * deadline. ReadByService, ReadOrClosedByService and ClosedUnanswered never read the socket: they
 * look up its own and peer ends in the kernel's /proc/net/tcp and tcp6 tables to see queue depths
 * and connection state.
 */
#include "ServiceTestSupport.h"

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <thread>
#include <strings.h>

namespace fs = std::filesystem;

void WriteOptionIni(const std::string &dir,
                    const std::map<std::string, std::vector<std::string>> &sections)
{
    std::string text;
    // std::map visits sections in key order, so the file lists them sorted by name, not in the
    // caller's order: {"SysOption", ...} and {"DoorlockOption", ...} come out with DoorlockOption
    // first.
    for (const auto &[section, lines] : sections) {
        text += "[" + section + "]\r\n";
        for (const std::string &line : lines)
            text += line + "\r\n";
    }
    // dir is joined by plain concatenation, so it must already end with a path separator.
    WriteWholeFile(dir + "Option.ini", text);
}

std::vector<std::string> LogMessages(const std::string &dir)
{
    std::vector<std::string> messages;
    // Every file whose extension is exactly ".LOG" (case-sensitive) counts, taken in directory
    // iteration order, which is unspecified.
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".LOG")
            continue;
        const std::string text = ReadWholeFile(entry.path().string());
        // The stamp "yyyy-mm-dd hh:nn:ss " is 4+1+2+1+2+1+2+1+2+1+2+1 = 20 characters, which is
        // why a match erases exactly 20.
        static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
        size_t start = 0;
        while (start < text.size()) {
            // Only CR LF ends a line here, so a lone CR or LF stays inside the message.
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (std::regex_search(line, stamp))
                line.erase(0, 20);
            messages.push_back(line);
            // Skipping the two break characters also ends the loop: for "a\r\nb" the pieces are
            // "a" and "b", and a text ending in CR LF gives no empty last entry.
            start = end + 2;
        }
    }
    return messages;
}

std::vector<std::string> LogFileLines(const std::string &dir)
{
    std::vector<std::string> lines;
    // "\r\n" must come first in the alternation so CR LF counts as one break; otherwise CR then LF
    // would produce an empty line between them.
    static const std::regex lineBreak("\r\n|\r|\n");
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".LOG")
            continue;
        const std::string text = ReadWholeFile(entry.path().string());
        // Submatch -1 yields the text between breaks: "a\n\nb" gives "a", "", "b", and a trailing
        // break adds no empty last piece.
        std::sregex_token_iterator piece(text.begin(), text.end(), lineBreak, -1), end;
        for (; piece != end; ++piece)
            lines.push_back(*piece);
    }
    return lines;
}

std::vector<std::string> StampedMessages(const std::string &dir)
{
    std::vector<std::string> messages;
    // Lines without a stamp, such as the continuation lines of a multi-line message, are dropped.
    for (const std::string &line : LogFileLines(dir))
        if (BeginsWithStamp(line))
            messages.push_back(line.substr(20));
    return messages;
}

bool BeginsWithStamp(const std::string &line)
{
    // regex_search with the ^ anchor matches only at the start of the line, so a stamp in mid-line
    // does not count.
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_search(line, stamp);
}

bool Contains(const std::vector<std::string> &lines, const std::string &line)
{
    // Whole-line equality, not a substring test.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

namespace {

// A socket address for text (IPv4 or IPv6) and port; false when it does not read.
bool SocketAddress(const std::string &text, uint16_t port, sockaddr_storage &address,
                   socklen_t &length)
{
    // Zeroing the storage leaves every field that is not set below (sin_zero, flow info, scope id)
    // at zero.
    address = {};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    // inet_pton returns 1 only for a well-formed address. IPv4 is tried first, so "::1" falls
    // through to IPv6, and a host name is never resolved and gives false.
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
        return true;
    }
    return false;
}

// Returns -1 for every failure: an unreadable address, socket, bind or connect. Port 0 on the
// source lets the system pick the local port.
int Connect(uint16_t port, const std::string &from, const std::string &to)
{
    sockaddr_storage target{}, source{};
    socklen_t targetLength = 0, sourceLength = 0;
    if (!SocketAddress(to, port, target, targetLength) ||
        (!from.empty() && !SocketAddress(from, 0, source, sourceLength)))
        return -1;
    // The socket takes the target's family, so a from address of the other family makes the bind
    // fail.
    const int fd = socket(target.ss_family, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if ((!from.empty() && bind(fd, reinterpret_cast<sockaddr *>(&source), sourceLength) != 0) ||
        connect(fd, reinterpret_cast<sockaddr *>(&target), targetLength) != 0) {
        // Closing here keeps a failed attempt from leaking its descriptor.
        close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a connection the peer has closed return an error instead
        // of raising SIGPIPE in the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return; // the service may close early (a request that is too long)
        sent += static_cast<size_t>(n);
    }
}

TExchange ReadUntil(int fd, const std::function<bool(const std::string &)> &done,
                    std::chrono::milliseconds wait)
{
    TExchange result;
    // The deadline is fixed once, and each poll gets only the time left, so a slow trickle of
    // bytes cannot stretch the total beyond wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast truncates, so less than 1 ms left counts as none.
        if (left.count() <= 0)
            return result;
        pollfd descriptor{fd, POLLIN, 0};
        // A timeout (0) or a poll error (-1) ends the read with Closed still false.
        if (poll(&descriptor, 1, static_cast<int>(left.count())) <= 0)
            return result;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) { // end of stream, or reset
            result.Closed = true;
            return result;
        }
        result.Received.append(buffer, static_cast<size_t>(n));
        // done sees every byte so far after each chunk. An empty function never stops early, so
        // Finish reads until close or deadline.
        if (done && done(result.Received))
            return result;
    }
}

} // namespace

TExchange Exchange(uint16_t port, const std::string &bytes, std::chrono::milliseconds wait,
                   bool halfClose, const std::string &from)
{
    TClientSocket client(port, from);
    // Unlike TClientSocket, a failed connect throws here; the client's destructor closes the
    // socket when this returns.
    if (!client.Connected())
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    client.Send(bytes);
    if (halfClose)
        client.ShutdownSending();
    return client.Finish(wait);
}

// Fd_ is -1 when Connect failed, which is what Connected tests.
TClientSocket::TClientSocket(uint16_t port, const std::string &from, const std::string &to)
    : Fd_(Connect(port, from, to))
{
}

TClientSocket::~TClientSocket()
{
    if (Fd_ >= 0)
        close(Fd_);
}

void TClientSocket::Send(const std::string &bytes) { SendAll(Fd_, bytes); }

// SHUT_WR sends the end of stream to the service while this end can still read its answer.
void TClientSocket::ShutdownSending() { shutdown(Fd_, SHUT_WR); }

TExchange TClientSocket::Finish(std::chrono::milliseconds wait) { return ReadUntil(Fd_, {}, wait); }

namespace {

// The queues of a TCP connection, as /proc/net/tcp and tcp6 give them:
// bytes not yet acknowledged by the peer (tx) and bytes not yet read by the
// owner (rx).
struct TTcpQueues {
    unsigned long Tx = 0;
    unsigned long Rx = 0;
};

// One end of a TCP connection as /proc/net/tcp and tcp6 write it, an IPv6
// address cut to its last 32 bits ("0100007F:A4B1": 127.0.0.1 port 42161).
// Many loopback clients may use the same port, each from its own address.
using TTcpEnd = std::string;
// /proc writes an address as hex words before the colon. Keeping the last 8 digits plus ":port"
// turns an IPv6 end into its last 32 bits, so IPv4 and tcp6 ends compare alike.
TTcpEnd TcpEndOf(const std::string &written)
{
    const size_t colon = written.find(':');
    return written.substr(colon - 8, 8) + written.substr(colon);
}
// name is getsockname or getpeername; an empty end comes back when it fails, and an empty end
// matches no table entry.
TTcpEnd TcpEndOf(int fd, int (*name)(int, sockaddr *, socklen_t *))
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (name(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    uint32_t last = 0;
    uint16_t port = 0;
    if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        std::memcpy(&last, v6.sin6_addr.s6_addr + 12, sizeof last);
        port = ntohs(v6.sin6_port);
    } else {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        last = v4.sin_addr.s_addr;
        port = ntohs(v4.sin_port);
    }
    char text[16];
    // "%08X:%04X" needs 8+1+4 characters and a terminator, which fits in 16. For example, port
    // 42161 prints as A4B1.
    std::snprintf(text, sizeof text, "%08X:%04X", last, port);
    return text;
}

// Every TCP connection of the machine by its local and remote end: whether
// it is established, and its queues.
struct TTcpEntry {
    bool Established = false;
    TTcpQueues Queues;
};
std::map<std::pair<TTcpEnd, TTcpEnd>, TTcpEntry> TcpEntries()
{
    std::map<std::pair<TTcpEnd, TTcpEnd>, TTcpEntry> entries;
    // Both tables are read into one map; a table that cannot be opened simply adds nothing.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            // Fields in order: slot, local end, remote end, state, and "tx:rx" queue sizes in hex.
            fields >> slot >> local >> remote >> state >> queues;
            const size_t colon = queues.find(':');
            // operator[] creates a non-established entry for a new pair. A later closed row on the
            // same ends overwrites an earlier closed one, but never an established one.
            TTcpEntry &entry = entries[{TcpEndOf(local), TcpEndOf(remote)}];
            if (entry.Established) // one closed before on the same ends
                continue;
            // State "01" marks an established connection, and both queue halves are parsed as hex.
            entry = {state == "01",
                     {std::stoul(queues.substr(0, colon), nullptr, 16),
                      std::stoul(queues.substr(colon + 1), nullptr, 16)}};
        }
    }
    return entries;
}

} // namespace

bool TClientSocket::ReadByService(std::chrono::milliseconds wait) const
{
    // Both ends are taken once. If either call fails, the empty end is never found and the wait
    // runs to the deadline.
    const TTcpEnd own = TcpEndOf(Fd_, getsockname), service = TcpEndOf(Fd_, getpeername);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // The table is reread each round, because queue sizes change as the service reads.
        const auto entries = TcpEntries();
        const auto mine = entries.find({own, service}), theirs = entries.find({service, own});
        // This end's tx being 0 means every sent byte was acknowledged, and the service end's rx
        // being 0 means it has read them; both rows are visible because both ends are on this
        // machine.
        if (mine != entries.end() && theirs != entries.end() && mine->second.Established &&
            theirs->second.Established && mine->second.Queues.Tx == 0 &&
            theirs->second.Queues.Rx == 0)
            return true;
        // The table is checked at least once, even when wait is zero.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool TClientSocket::ReadOrClosedByService(
    const std::vector<std::unique_ptr<TClientSocket>> &clients, std::chrono::milliseconds wait)
{
    // Ends are gathered once before the loop; each round checks only the connections still
    // waiting.
    std::vector<std::pair<TTcpEnd, TTcpEnd>> waiting; // own end, the service's
    for (const auto &client : clients)
        waiting.emplace_back(TcpEndOf(client->Fd_, getsockname),
                             TcpEndOf(client->Fd_, getpeername));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto entries = TcpEntries();
        // A connection leaves the list once it is satisfied, so the loop succeeds when all of them
        // have been.
        std::erase_if(waiting, [&entries](const std::pair<TTcpEnd, TTcpEnd> &ends) {
            const auto mine = entries.find(ends);
            const auto theirs = entries.find({ends.second, ends.first});
            // If this end's row is missing or no longer established, the service has closed the
            // connection.
            if (mine == entries.end() || !mine->second.Established)
                return true; // closed by the service
            // Otherwise both queue conditions of ReadByService must hold, with the service's row
            // still established.
            return mine->second.Queues.Tx == 0 && theirs != entries.end() &&
                   theirs->second.Established && theirs->second.Queues.Rx == 0;
        });
        if (waiting.empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

size_t TClientSocket::ClosedUnanswered(const std::vector<std::unique_ptr<TClientSocket>> &clients)
{
    // One snapshot of the table, with no waiting: the caller must already have given the service
    // time to close.
    const auto entries = TcpEntries();
    return static_cast<size_t>(
        std::count_if(clients.begin(), clients.end(), [&entries](const auto &client) {
            const auto mine = entries.find(
                {TcpEndOf(client->Fd_, getsockname), TcpEndOf(client->Fd_, getpeername)});
            // The end of the stream counts as a byte waiting to be read.
            return mine == entries.end() ||
                   (!mine->second.Established && mine->second.Queues.Rx <= 1);
        }));
}

TExchange TClientSocket::ReceiveUntil(const std::function<bool(const std::string &)> &done,
                                      std::chrono::milliseconds wait)
{
    return ReadUntil(Fd_, done, wait);
}

// The zero byte is appended as a char; appending a "\0" literal would add nothing, because a C
// string stops at its first zero.
std::string Framed(const std::string &text) { return text + std::string(1, '\0'); }

std::string IssueCardRequest(const TIssueCardFields &f)
{
    // Field values go in verbatim, with no escaping, so a test can put markup characters into any
    // element.
    return "<DoorRequest type=\"IssueCard\"><RequestID>" + f.RequestID +
           "</RequestID><RegisterId>" + f.RegisterId + "</RegisterId><RoomBuildingCode>" +
           f.RoomBuildingCode + "</RoomBuildingCode><RoomFloorCode>" + f.RoomFloorCode +
           "</RoomFloorCode><RoomNo>" + f.RoomNo + "</RoomNo><GuestName>" + f.GuestName +
           "</GuestName><CheckInDate>" + f.CheckInDate + "</CheckInDate><CheckInTime>" +
           f.CheckInTime + "</CheckInTime><CheckOutDate>" + f.CheckOutDate +
           "</CheckOutDate><CheckOutTime>" + f.CheckOutTime + "</CheckOutTime><IsCopy>" + f.IsCopy +
           "</IsCopy></DoorRequest>";
}

std::string AnswerField(const std::string &answer, const std::string &element)
{
    const std::string open = "<" + element + ">", close = "</" + element + ">";
    // Only the first opening and first closing tag are used. A missing tag and an empty element
    // both give "".
    const size_t start = answer.find(open);
    const size_t end = answer.find(close);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    return answer.substr(start + open.size(), end - start - open.size());
}

std::vector<std::vector<std::string>> QueryRows(const std::string &databaseFile,
                                                const std::string &sql)
{
    sqlite3 *db = nullptr;
    std::vector<std::vector<std::string>> rows;
    if (sqlite3_open_v2(databaseFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // The handle is closed even when the open fails, because sqlite3_open_v2 may still
        // allocate one.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + databaseFile);
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    // Rows stop at the first step that is not a row, so a step error ends the result silently with
    // the rows read so far.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const unsigned char *text = sqlite3_column_text(statement, i);
            // A NULL column has no text and becomes "".
            row.emplace_back(text ? reinterpret_cast<const char *>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

std::string IniValue(const std::string &dir, const std::string &key)
{
    std::istringstream in(ReadWholeFile(dir + "Option.ini"));
    std::string line;
    while (std::getline(in, line)) {
        // The file is written with CR LF, so the CR is dropped before comparing or returning.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t equals = line.find('=');
        // Section headings are ignored, the key is compared case-insensitively, and neither side
        // is trimmed: "currentcardno=1001" matches "CurrentCardNo" and gives "1001", but
        // "CurrentCardNo = 1001" does not match.
        if (equals != std::string::npos &&
            strcasecmp(line.substr(0, equals).c_str(), key.c_str()) == 0)
            return line.substr(equals + 1);
    }
    return {};
}

namespace {

// A local date the given number of days from today, formatted by strftime.
std::string LocalDate(int days, const char *format)
{
    // time_t{days} keeps the multiplication in time_t so large day counts do not overflow int.
    const time_t day = time(nullptr) + time_t{days} * 86400;
    tm local{};
    localtime_r(&day, &local);
    char text[16];
    // The formats used here produce at most 10 characters, well inside the buffer.
    strftime(text, sizeof text, format, &local);
    return text;
}

} // namespace

// "%y%m%d" gives six digits: a two-digit year, month and day.
std::string Departure(int days) { return LocalDate(days, "%y%m%d"); }

TIssueCardFields StayOfToday()
{
    TIssueCardFields fields;
    // Only the dates and check-in time change; every other field, such as CheckOutTime 12:00:00,
    // keeps its TIssueCardFields default.
    fields.CheckInDate = LocalDate(0, "%Y-%m-%d");
    fields.CheckInTime = "00:00:00";
    fields.CheckOutDate = LocalDate(2, "%Y-%m-%d");
    return fields;
}
