// Whose turn it is on one encoder. Every front end (the XML listener, the
// key link, the HTTPS API) and the windows take an encoder's turn here around
// each of its card operations, so that cards are written one at a time and in
// a fair order between the clients that want the encoder.
//
// A client is the front end and the address its request came from:
// "xml 10.0.0.21", "keylink 10.0.0.5", "https 10.0.0.9" (ClientOf). The
// windows and whoever holds every encoder at once (TEncoderSet::LockAll) are
// one client, LocalClient. Requests of one client wait one behind the other
// in the order they came.
//
// The order: when the encoder comes free it is handed (not left for whoever
// grabs it first) to the waiter whose client's last turn lies furthest back,
// a client that has had none first, and among those to the one that came
// first. The clients waiting thus take turns round robin: a waiter waits for
// the turn in progress, the turns of the requests of its own client that came
// before it, and at most one turn of each other client waiting. One front end
// queueing many requests (a PMS's six key records, an XML desk's burst) holds
// the encoder for one turn at a time, never for its whole queue. A count of
// turns over a minute was not taken: it keeps a busy desk behind a new
// client's whole burst. While the encoder is free and nobody waits, a turn
// is taken at once.
//
// A turn lasts one request, however many cards it writes: a key link record
// or HTTPS request for several keys (K#n, "keys") keeps the encoder from its
// first key to its last, through each wait for the operator to lay on the
// next card (TCardChange, bounded by KeyLinkCardChangeSeconds). The card
// lying on the encoder between those keys is that guest's key; a card written
// for another request then would overwrite it. Its front end's other
// requests wait for their own turns as everyone else's do.
//
// A wait can end unserved: at its deadline (the HTTPS API's
// HttpEncoderWaitSeconds), or when its stopping says so (the service stops);
// stopping is looked at whenever Wake is called and at least every
// StopLookPeriod. A waiter that ends so leaves the queue as if it had never
// come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "NetAddressUnit.h"

class TEncoderTurn {
public:
    using TClock = std::chrono::steady_clock;

    // The windows' card operations and whoever holds every encoder.
    static constexpr std::string_view LocalClient = "local";
    // How often a waiter looks at its stopping when nobody wakes it.
    static constexpr auto StopLookPeriod = std::chrono::milliseconds(50);
    // Clients whose last turn is remembered; beyond, those longest without a
    // turn are forgotten, which ranks them as having had none: first still.
    static constexpr size_t RememberedClients = 256;

    // "xml 10.0.0.21": the client of a request from this front end and address.
    static std::string ClientOf(std::string_view frontEnd, const TNetAddress &address);

    TEncoderTurn() = default;
    TEncoderTurn(const TEncoderTurn &) = delete;
    TEncoderTurn &operator=(const TEncoderTurn &) = delete;

    // Waits for client's turn. True: the caller holds the encoder until
    // Release. False: deadline came, or stopping said true, first.
    bool Take(std::string_view client, std::optional<TClock::time_point> deadline = std::nullopt,
              const std::function<bool()> &stopping = {});
    // Take, held by the lock handed back; it owns nothing when Take is false.
    std::unique_lock<TEncoderTurn> Hold(std::string_view client,
                                        std::optional<TClock::time_point> deadline = std::nullopt,
                                        const std::function<bool()> &stopping = {});
    // The holder is done: the next waiter in order has the encoder.
    void Release();

    // As a mutex, for std::unique_lock and std::lock_guard: LocalClient's
    // turn. try_lock takes it only while it is free and nobody waits.
    void lock() { Take(LocalClient); }
    bool try_lock();
    void unlock() { Release(); }

    // A card operation holds the encoder now.
    bool Busy() const;
    // Requests waiting for their turn now.
    size_t Waiting() const;
    // Waiters look at their stopping now.
    void Wake();
    // True once count requests wait (or more); false when within passes
    // first. For whoever watches the encoder's queue (the tests).
    bool WaitForWaiters(size_t count, std::chrono::milliseconds within) const;

private:
    struct TWaiter {
        std::string Client;
        uint64_t Arrival;
        bool Served = false; // handed the encoder by Release
    };

    // Under Lock_: the turn number given to client now.
    void Serve(const std::string &client);
    // Under Lock_: the waiter Release hands the encoder to.
    std::list<TWaiter>::iterator Next();
    // Under Lock_: client's last turn; 0 for none remembered.
    uint64_t LastTurnOf(const std::string &client) const;

    mutable std::mutex Lock_;
    mutable std::condition_variable Changed_;
    bool Held_ = false;
    std::list<TWaiter> Waiters_; // in the order they came
    std::map<std::string, uint64_t> LastTurn_;
    uint64_t Turns_ = 0;
    uint64_t Arrivals_ = 0;
};
