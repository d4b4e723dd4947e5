// The store of a single desk: rooms and issue records in Client.mdb, the card
// counter in Option.ini (CurrentCardNo).
#pragma once

#include "DoorlockRecordManagerUnit.h"
#include "RecordStoreUnit.h"

class TOption;

// The answers kept for Idempotency-Key in Client.mdb.
class TClientMdbAnswers : public TIdempotentAnswers {
public:
    explicit TClientMdbAnswers(TDoorlockRecordManager &manager) : Manager_(manager) {}
    TIdempotentClaim Claim(const TIdempotentRequest &request, TDateTime now) override;
    void Keep(const TIdempotentRequest &request, const TKeptAnswer &answer) override;
    void Release(const TIdempotentRequest &request) override;
    void RemoveBefore(TDateTime time) override;

private:
    TDoorlockRecordManager &Manager_;
};

class TClientMdbStore : public TRecordStore {
public:
    TClientMdbStore(const std::string &databaseFile, TOption &option, TLogFile &log);

    TDoorlockRecordManager &RecordManager() { return Manager_; }

    // Advances CurrentCardNo and saves it to Option.ini before the card is
    // written; throws EIniFileError when it cannot be saved.
    int64_t NextCardNo() override;
    TDateTime GetLastCheckInTime(const std::string &roomNo) override;
    void UpdateLastCheckInTime(const std::string &roomNo, TDateTime lastCheckInTime) override;
    void AddRoom(const std::string &roomNo, TDateTime lastCheckInTime) override;
    void AddIssueCardRecord(const std::string &registerId, const std::string &cardNo,
                            const std::string &roomNo, int32_t cardType, TDateTime lastCheckInTime,
                            TDateTime checkInTime, TDateTime checkOutTime, bool isCopy,
                            const std::string &guestName, TDateTime opratingTime) override;
    void AddCardHistory(const TCardHistoryRecord &record) override;
    std::vector<TCardHistoryRecord> CardHistory(const TCardHistoryFilter &filter) override;
    // None when Client.mdb was not there when the store was opened: the
    // service then has no file to keep them in.
    TIdempotentAnswers *IdempotentAnswers() override;

private:
    TOption &Option_;
    TDoorlockRecordManager Manager_;
    bool FileFound_;
    TClientMdbAnswers Answers_{Manager_};
};
