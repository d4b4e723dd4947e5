// The store that the services of several desks share: one PostgreSQL
// database holding the card counter, the rooms and the issue records. The
// next card number is taken by one statement on the server, so no two desks
// can take the same number; Option.ini's CurrentCardNo keeps the number this
// desk took last, for the operator's eye, and LastSharedCardNo the same
// number as the floor below which the store's counter never goes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "RecordStoreUnit.h"
#include "SharedStoreConnectionUnit.h"

class TLogFile;
class TOption;
class TSysOption;

// This service's name in the records it writes: SysOption.Desk, or host
// name:DoorlockPortNo when that is empty.
std::string DeskName(const TSysOption &sysOption);

// An SQL condition: whether counter (an expression for the store's
// CurrentCardNo) is behind $1, the number this desk took last (-1: none).
// It is when $1 lies ahead of it by less than half the cycle of 16777214
// numbers; further ahead, the counter is taken to have gone on past $1 and
// round through 0 with other desks' cards: after 16777213 comes 0, so the
// greater number is not always the later one.
std::string SharedCounterBehind(const std::string &counter);

class TSharedStore;

// The answers kept for Idempotency-Key in the shared store, so that a
// request sent again to another desk is answered from the first.
class TSharedStoreAnswers : public TIdempotentAnswers {
public:
    explicit TSharedStoreAnswers(TSharedStore &store) : Store_(store) {}
    TIdempotentClaim Claim(const TIdempotentRequest &request, TDateTime now) override;
    void Keep(const TIdempotentRequest &request, const TKeptAnswer &answer) override;
    void Release(const TIdempotentRequest &request) override;
    void RemoveBefore(TDateTime time) override;

private:
    TSharedStore &Store_;
};

class TSharedStore : public TRecordStore {
public:
    // Connects at once and raises a counter behind the desk's
    // LastSharedCardNo to it (logged); a failure is logged and the next
    // operation connects again, as does every operation after the connection is lost. With
    // cardHistory each connection brings the store to the card history's
    // schema version (TSharedStoreConnection). With stop, no wait for the
    // server goes on past the service's stop deadline, and a statement cut
    // off then is not run again.
    TSharedStore(std::string connection, std::string desk, TOption &option, TLogFile &log,
                 bool cardHistory = false, const TStopDeadline *stop = nullptr);
    ~TSharedStore() override;

    const std::string &Desk() const { return Desk_; }

    // (CurrentCardNo + 1) modulo 16777214 on the server, then kept as this
    // desk's CurrentCardNo in Option.ini (a failure to write it is logged).
    // A number exists only once the server has counted it, so a connection
    // lost in the middle of a card never gives a number twice: lost before
    // the statement arrives, nothing was counted and it runs again on a new
    // connection; lost after the server counted but before the answer came
    // back, the run on the new connection takes the next number and the
    // first one is skipped, never handed out; lost after the number came
    // back, the card is written and the room and record statements connect
    // again (each may run twice without harm).
    // A counter behind the desk's LastSharedCardNo (a store restored from an
    // older backup) is raised to it in the same statement first, and the
    // raise logged; the number is kept as CurrentCardNo and LastSharedCardNo
    // before it is returned.
    int64_t NextCardNo() override;
    std::vector<TCardHistoryRecord> CardHistory(const TCardHistoryFilter &filter) override;
    // The first use takes the schema step to version 3.
    TIdempotentAnswers *IdempotentAnswers() override { return &Answers_; }

protected:
    TDateTime ReadLastCheckInTime(const std::string &roomNo) override;
    void WriteLastCheckInTime(const std::string &roomNo, TDateTime lastCheckInTime) override;
    void InsertRoom(const std::string &roomNo, TDateTime lastCheckInTime) override;
    void InsertIssueCardRecord(const std::string &registerId, const std::string &cardNo,
                               const std::string &roomNo, int32_t cardType,
                               TDateTime lastCheckInTime, TDateTime checkInTime,
                               TDateTime checkOutTime, bool isCopy, const std::string &guestName,
                               TDateTime opratingTime) override;
    void InsertCardHistory(const TCardHistoryRecord &record) override;

private:
    friend class TSharedStoreAnswers;
    // Run, with the kept answers' table made first when this store has not
    // seen it yet.
    TSharedStoreConnection::TResult RunOnKeptAnswers(const char *sql,
                                                     const std::vector<std::string> &parameters);

    // Runs the statement on the connection, connecting first when there is
    // none; a statement cut off by a lost connection is run once more on a
    // new one, unless the service's stop deadline has come. Every statement
    // here may run twice without harm (the counter then skips a number, never
    // repeats one).
    TSharedStoreConnection::TResult Run(const char *sql,
                                        const std::vector<std::string> &parameters);

    // Raises a counter behind the desk's LastSharedCardNo to it, at start.
    void RaiseCounter();
    void LogRaise(const std::string &before, const std::string &after);

    // A key no other desk's record and no other record of this desk has.
    std::string NextRecordKey();

    std::string ConnectionString_;
    std::string Desk_;
    bool CardHistory_;
    const TStopDeadline *Stop_;
    TOption &Option_;
    TLogFile &Log_;
    std::unique_ptr<TSharedStoreConnection> Connection_;
    uint64_t RecordKeyBase_;
    uint64_t RecordsWritten_ = 0; // issue records and card history records alike
    std::mutex Lock_;             // one statement at a time on the one connection
    bool KeptAnswersTable_ = false; // the store has been seen to have it
    TSharedStoreAnswers Answers_{*this};
};
