// A PMS of the project's own on the key link, written from the record
// format's description alone: records framed by STX and ETX on one TCP
// connection, a two-letter type, fields of a two-character id and a value,
// each ended by '|'. It sends what a test tells it and hands back the
// service's records one by one as their text.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ServiceTestSupport.h"

class TKeyLinkPms {
public:
    explicit TKeyLinkPms(uint16_t port, const std::string &from = {});

    bool Connected() const { return Socket_.Connected(); }
    // STX, the record's text, ETX.
    void Send(const std::string &record);
    // Bytes as they are, framing and all.
    void SendBytes(const std::string &bytes);

    // The text of the service's next record; nothing when none came within
    // wait (or the service closed the link first).
    std::optional<std::string> Next(std::chrono::milliseconds wait = std::chrono::seconds(20));
    // The next records up to the first of this type, that one included;
    // stops short when none comes within wait.
    std::vector<std::string> Until(const std::string &type,
                                   std::chrono::milliseconds wait = std::chrono::seconds(20));
    // LS with the date and time, then the service's records up to its LA.
    std::vector<std::string> StartLink();
    // Whether the service closed the link within wait (records still coming
    // are read on the way).
    bool ClosedBy(std::chrono::milliseconds wait);

private:
    TClientSocket Socket_;
    std::string Received_; // bytes not yet taken as records
    std::deque<std::string> Records_;
    bool Closed_ = false;
};

// The record type of a record's text ("KA").
std::string RecordType(const std::string &record);
// The value of the first field with this id in a record's text; nothing
// when there is no such field.
std::optional<std::string> RecordField(const std::string &record, const std::string &id);
