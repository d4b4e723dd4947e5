// Helpers for the service tests: a temporary service folder, a TCP client
// that speaks the request framing, the day's log and Client.mdb rows.
#pragma once

#include "FreePort.h"
#include "TestFolder.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Option.ini with the given "[Section]" -> {"Key=Value", ...} lines, CRLF.
void WriteOptionIni(const std::string &dir,
                    const std::map<std::string, std::vector<std::string>> &sections);

// The messages of the day's log in dir, time stamps taken off. A message
// holding a line break ("收到消息: " + CRLF + request) gives two entries.
std::vector<std::string> LogMessages(const std::string &dir);

// The lines of the day's logs in dir as a viewer shows them: broken at
// CR LF, CR and LF, time stamps kept.
std::vector<std::string> LogFileLines(const std::string &dir);

// Whether the line begins with a time stamp, "yyyy-mm-dd hh:nn:ss ".
bool BeginsWithStamp(const std::string &line);

// The lines of the day's logs in dir that begin with a stamp, the stamp
// taken off.
std::vector<std::string> StampedMessages(const std::string &dir);

// A line a request's text might carry to pass for the service's own.
inline const std::string ForgedLine = "2026-12-13 09:00:01 写卡成功,卡号为:4242";

// Whether the lines hold this one.
bool Contains(const std::vector<std::string> &lines, const std::string &line);

// What a client saw on one connection.
struct TExchange {
    std::string Received; // every byte the service wrote
    bool Closed = false;  // the service closed the connection
};

// Connects to 127.0.0.1:port, sends bytes, and reads until the service closes
// the connection or wait has passed. With halfClose the client shuts its
// sending side after the bytes. from, when given, is the loopback address the
// client connects from ("127.0.0.2": every 127.x.y.z is this machine), so a
// test can be another workstation.
TExchange Exchange(uint16_t port, const std::string &bytes,
                   std::chrono::milliseconds wait = std::chrono::seconds(20),
                   bool halfClose = false, const std::string &from = "");

// An open client connection (for holding connections idle). It connects to
// the address to (IPv4 or IPv6) from the local address from, when one is
// named: every 127.x.y.z is this machine, so 127.0.0.2 is another client.
class TClientSocket {
public:
    explicit TClientSocket(uint16_t port, const std::string &from = "",
                           const std::string &to = "127.0.0.1");
    ~TClientSocket();
    TClientSocket(const TClientSocket &) = delete;
    TClientSocket &operator=(const TClientSocket &) = delete;
    bool Connected() const { return Fd_ >= 0; }
    void Send(const std::string &bytes);
    void ShutdownSending();
    // Reads until closed or wait has passed.
    TExchange Finish(std::chrono::milliseconds wait);
    // Reads until done says the bytes received are enough, the service closes
    // the connection or wait has passed.
    TExchange ReceiveUntil(const std::function<bool(const std::string &)> &done,
                           std::chrono::milliseconds wait);
    // Waits until the service has read every byte sent on this connection:
    // none waits in this end's send queue or in the service's receive queue
    // (as the system's table of TCP connections shows). False when wait passed.
    bool ReadByService(std::chrono::milliseconds wait) const;
    // Waits until, on every one of the connections, the service has read
    // every byte sent or has closed the connection (the system's table of
    // TCP connections read once a round for all of them). False when wait
    // passed.
    static bool ReadOrClosedByService(const std::vector<std::unique_ptr<TClientSocket>> &clients,
                                      std::chrono::milliseconds wait);
    // How many of the connections, none of them read by this end, the
    // service has closed without an answer: closed, with no byte waiting to
    // be read.
    static size_t ClosedUnanswered(const std::vector<std::unique_ptr<TClientSocket>> &clients);

private:
    int Fd_ = -1;
};

// A request as the hotel's system sends it: the text and one 0x00.
std::string Framed(const std::string &text);

// An IssueCard request with the children in the usual order.
struct TIssueCardFields {
    std::string RequestID = "77";
    std::string RegisterId = "R0001";
    std::string RoomBuildingCode = "0";
    std::string RoomFloorCode = "01";
    std::string RoomNo = "101";
    std::string GuestName = "Test Guest";
    std::string CheckInDate = "2008-06-20";
    std::string CheckInTime = "14:30:00";
    std::string CheckOutDate = "2008-06-22";
    std::string CheckOutTime = "12:00:00";
    std::string IsCopy = "False";
};
std::string IssueCardRequest(const TIssueCardFields &fields = {});
// The fields of a stay of today: check-in at midnight, check-out the day after
// tomorrow at 12:00.
TIssueCardFields StayOfToday();

// A key link departure date (GD, YYMMDD) the given number of days from today:
// a stay of today, which cards hold under CardYears=rolling.
std::string Departure(int days = 2);

// The value of <Element> in an answer ("" when absent).
std::string AnswerField(const std::string &answer, const std::string &element);

// Rows of a query on Client.mdb, each column as text ("" for null).
std::vector<std::vector<std::string>> QueryRows(const std::string &databaseFile,
                                                const std::string &sql);

// The value of a key in Option.ini, "" when absent (first match, any case).
std::string IniValue(const std::string &dir, const std::string &key);
