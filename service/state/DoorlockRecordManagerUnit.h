// Rooms' last check-in times and the record of issued cards, in Client.mdb
// (an SQLite database) beside the executable, the card history and the
// answers kept for Idempotency-Key. Never creates the file; adds the card
// history's table only when the first history record is written (schema
// version 1 in the file's user_version; a Client.mdb of version 0 keeps its
// tables and rows as they are), and the kept answers' table (version 2, with
// version 1's step first) only at the first request with a key. Every
// failure of the card operations is logged as one line and the operation
// returns.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "CardHistoryUnit.h"
#include "DateTimeUnit.h"
#include "IdempotentAnswerUnit.h"

struct sqlite3;
class TLogFile;

class TDoorlockRecordManager {
public:
    // Opens the database; a failure is logged and each later operation tries
    // to open it again.
    TDoorlockRecordManager(std::string databaseFile, TLogFile &log);
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager &) = delete;
    TDoorlockRecordManager &operator=(const TDoorlockRecordManager &) = delete;

    const std::string &DatabaseFile() const { return DatabaseFile_; }

    // 0 when the room is unknown (or its time is null).
    TDateTime GetLastCheckInTime(const std::string &roomNo);
    // Adds the room when no row was updated.
    void UpdateLastCheckInTime(const std::string &roomNo, TDateTime lastCheckInTime);
    // Logs "新建房间" + roomNo after the insert.
    void AddRoom(const std::string &roomNo, TDateTime lastCheckInTime);
    void AddIssueCardRecord(const std::string &registerId, const std::string &cardNo,
                            const std::string &roomNo, int32_t cardType, TDateTime lastCheckInTime,
                            TDateTime checkInTime, TDateTime checkOutTime, bool isCopy,
                            const std::string &guestName, TDateTime opratingTime);
    // Takes the schema steps to the current version first when the file has
    // not had them;
    // refuses (logged) a file of a later version.
    void AddCardHistory(const TCardHistoryRecord &record);
    // Oldest first; none while the file has no history table. Throws
    // std::runtime_error when the file cannot be read.
    std::vector<TCardHistoryRecord> CardHistory(const TCardHistoryFilter &filter);

    // As TIdempotentAnswers' operations; each takes the schema steps first
    // and throws std::runtime_error with the reason (nothing logged).
    TIdempotentClaim ClaimIdempotentRequest(const TIdempotentRequest &request, TDateTime now);
    void KeepIdempotentAnswer(const TIdempotentRequest &request, const TKeptAnswer &answer);
    void ReleaseIdempotentRequest(const TIdempotentRequest &request);
    void RemoveIdempotentAnswersBefore(TDateTime time);

private:
    // Opens the connection when it is not open, or again when the file was
    // replaced since; throws with the reason.
    void Open();
    void Close();
    // Logs the failure of an operation and closes the connection, so that the
    // next operation opens the file again.
    void Fail(const std::exception &error);
    // PRAGMA user_version of the open file.
    int SchemaVersion();
    // Brings the open file to at least the schema version given.
    void TakeSchemaSteps(int needed);
    // Runs an operation on the kept answers with the file open and current.
    template <typename TOperation>
    auto KeptAnswers(TOperation operation);

    std::string DatabaseFile_;
    TLogFile &Log_;
    sqlite3 *Connection_ = nullptr;
    uint64_t OpenedDevice_ = 0; // the file the connection has open
    uint64_t OpenedInode_ = 0;
    int SchemaSeen_ = 0;          // the open file's schema has been seen to be at least this
    std::recursive_mutex Lock_;   // one whole operation at a time, AddRoom inside Update included
};
