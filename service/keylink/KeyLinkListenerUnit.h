// The key link's TCP listener: one long-lived connection from the PMS at a
// time (a new one replaces the old), records read as they come. The link's
// own records are answered at once; key records wait their turn and are
// handled one after another on a thread of their own, so that the link is
// answered while a card is written.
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

struct TKeyLinkListenerSettings {
    // The local address to listen on; nothing: every address, IPv6 and IPv4.
    std::optional<TNetAddress> Address;
    // Clients outside these ranges are closed at once, unread; empty: none is.
    std::vector<TAddressRange> AllowedClients;
    // A record begun and not ended after this long without a byte is given
    // up (the link stays); 0: never. A quiet link between records is fine:
    // keep-alive probes tell a PMS that has gone away.
    std::chrono::seconds RecordIdleTime{0};
    // Key records waiting for their turn at most; one more is skipped.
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

class TKeyLinkListener {
public:
    // Which records are key records.
    using TIsKeyRecord = std::function<bool(const TKeyLinkRecord &)>;
    // Any other record, answered on the listener's thread: must be quick.
    using TLinkHandler = std::function<TKeyLinkReply(const TKeyLinkRecord &)>;
    // A key record, on the thread of the key records. An exception skips the
    // record.
    using TKeyHandler = std::function<TKeyLinkReply(const TKeyLinkRecord &, TKeyLinkWork &)>;

    TKeyLinkListener(TIsKeyRecord isKeyRecord, TLinkHandler linkHandler, TKeyHandler keyHandler);
    ~TKeyLinkListener(); // stops
    TKeyLinkListener(const TKeyLinkListener &) = delete;
    TKeyLinkListener &operator=(const TKeyLinkListener &) = delete;

    // Listens at port (0: a free port the system picks). Throws
    // std::runtime_error with a readable message when the port cannot be taken.
    void Start(uint16_t port, const TKeyLinkListenerSettings &settings);
    // Takes no new connection and starts no waiting key record; the one in
    // progress finishes and its answer is sent (5 s at most), then the link
    // is closed and every thread joined.
    void Stop();
    bool Active() const;
    uint16_t Port() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> Impl_;
    TIsKeyRecord IsKeyRecord_;
    TLinkHandler LinkHandler_;
    TKeyHandler KeyHandler_;
};
