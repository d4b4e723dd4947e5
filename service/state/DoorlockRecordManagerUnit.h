// Rooms' last check-in times and the record of issued cards, in Client.mdb
// (an SQLite database) beside the executable, and the card history. Never
// creates the file; adds the card history's table only when the first
// history record is written (schema version 1 in the file's user_version;
// a Client.mdb of version 0 keeps its tables and rows as they are). Every
// failure is logged as one line and the operation returns.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "CardHistoryUnit.h"
#include "DateTimeUnit.h"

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
    // Takes the schema step to version 1 first when the file has not had it;
    // refuses (logged) a file of a later version.
    void AddCardHistory(const TCardHistoryRecord &record);
    // Oldest first; none while the file has no history table. Throws
    // std::runtime_error when the file cannot be read.
    std::vector<TCardHistoryRecord> CardHistory(const TCardHistoryFilter &filter);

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
    // Brings the open file to the schema version this program writes.
    void TakeSchemaSteps();

    std::string DatabaseFile_;
    TLogFile &Log_;
    sqlite3 *Connection_ = nullptr;
    uint64_t OpenedDevice_ = 0; // the file the connection has open
    uint64_t OpenedInode_ = 0;
    bool HasCardHistory_ = false; // the open file's schema has been seen to be current
    std::recursive_mutex Lock_;   // one whole operation at a time, AddRoom inside Update included
};
