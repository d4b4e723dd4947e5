// The key link's TCP listener: one long-lived connection from the PMS at a
// time (a new one replaces the old), records read as they come. The link's
// own records are answered at once; key records go to the workers of the
// server core (TTcpServer), each in the lane of its encoder: records for one
// encoder are handled one after another in the order they came, records for
// different encoders side by side, and the link is answered meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KeyLinkRecordUnit.h"
#include "NetAddressUnit.h"

class TTcpServer;

struct TKeyLinkListenerSettings {
    // The local address to listen on; nothing: every address, IPv6 and IPv4.
    std::optional<TNetAddress> Address;
    // Clients outside these ranges are closed at once, unread; empty: none is.
    std::vector<TAddressRange> AllowedClients;
    // A record begun and not ended after this long without a byte is given
    // up (the link stays); 0: never. A quiet link between records is fine:
    // keep-alive probes tell a PMS that has gone away.
    std::chrono::seconds RecordIdleTime{0};
    // A record not ended this long after its first byte is given up however
    // its bytes trickle in (the link stays: it is idle between records as
    // long as the PMS likes); 0: never.
    std::chrono::seconds RecordTime{0};
    // Threads handling key records: one for each encoder keeps every encoder
    // busy. Key records waiting for one at most; one more is skipped.
    size_t Workers = 1;
    size_t QueueLength = 256;
    // Records (and connections) taken from the PMS in a minute; the records
    // beyond are skipped unanswered with one log line a minute, so that a
    // PMS gone wild cannot fill the log and the disk.
    size_t MaxRecordsPerMinute = SIZE_MAX;
    // Bytes of a record's text written to the log.
    size_t LogRecordBytes = 2048;
    // Gets every record in and out, every record skipped, and the link's
    // comings and goings.
    std::function<void(const std::string &)> Log;
    // Gets a line for each exception the listener catches outside the
    // handlers (which skip their record); unset: standard error.
    std::function<void(const std::string &)> Fault;
    // Called on the listener's I/O thread every AlivePeriod while it runs
    // (TServerSettings::Alive); 0 or unset: never.
    std::chrono::milliseconds AlivePeriod{0};
    std::function<void()> Alive;
};

// What the handler of a key record has of the link it came on.
class TKeyLinkWork {
public:
    virtual ~TKeyLinkWork() = default;
    // Called when the record's work is about to start. False when the link
    // it came on is gone (closed, or replaced by a new one) or the listener
    // is stopping: the record must do nothing, as nobody would get its answer.
    virtual bool Begin() = 0;
    // True once the listener is stopping: work that waits for someone gives up.
    virtual bool Stopping() const = 0;
    // The address of the PMS the record came from.
    virtual const TNetAddress &Client() const = 0;
};

// What a router made of a key record on the I/O thread.
struct TRoutedKeyRecord {
    // The lane (the encoder it is written on): records of one lane are
    // handled one at a time in the order they came. Nothing: none.
    std::optional<size_t> Lane;
    // On a worker thread: the record handled, in the form the router made
    // of it. An exception skips the record.
    std::function<TKeyLinkReply(TKeyLinkWork &work)> Handle;
};

class TKeyLinkListener {
public:
    // Which records are key records.
    using TIsKeyRecord = std::function<bool(const TKeyLinkRecord &)>;
    // Any other record, answered on the listener's I/O thread: must be quick.
    using TLinkHandler = std::function<TKeyLinkReply(const TKeyLinkRecord &)>;
    // A key record, on a worker thread. An exception skips the record.
    using TKeyHandler = std::function<TKeyLinkReply(const TKeyLinkRecord &, TKeyLinkWork &)>;
    // A key record and the PMS it came from, on the I/O thread: its lane
    // worked out once, and its work.
    using TKeyRouter =
        std::function<TRoutedKeyRecord(const TKeyLinkRecord &, const TNetAddress &client)>;

    // Every key record in one lane: one after another, in the order they came.
    TKeyLinkListener(TIsKeyRecord isKeyRecord, TLinkHandler linkHandler, TKeyHandler keyHandler);
    TKeyLinkListener(TIsKeyRecord isKeyRecord, TLinkHandler linkHandler, TKeyRouter keyRouter);
    ~TKeyLinkListener(); // stops
    TKeyLinkListener(const TKeyLinkListener &) = delete;
    TKeyLinkListener &operator=(const TKeyLinkListener &) = delete;

    // Listens at port (0: a free port the system picks). Throws
    // std::runtime_error with a readable message when the port cannot be taken.
    void Start(uint16_t port, const TKeyLinkListenerSettings &settings);
    // Takes no new connection and starts no waiting key record; those in
    // progress finish and their answers are sent (5 s at most), then the link
    // is closed and every thread joined.
    void Stop();
    bool Active() const;
    uint16_t Port() const;

private:
    class TFrontEnd;
    TIsKeyRecord IsKeyRecord_;
    TLinkHandler LinkHandler_;
    TKeyRouter KeyRouter_;
    std::unique_ptr<TFrontEnd> FrontEnd_; // outlives Server_
    std::unique_ptr<TTcpServer> Server_;
};
