#include "ClientMdbStoreUnit.h"

#include "OptionUnit.h"

TClientMdbStore::TClientMdbStore(const std::string &databaseFile, TOption &option, TLogFile &log)
    : Option_(option), Manager_(databaseFile, log)
{
}

int64_t TClientMdbStore::NextCardNo() { return Option_.NextCardNo(); }

TDateTime TClientMdbStore::ReadLastCheckInTime(const std::string &roomNo)
{
    return Manager_.GetLastCheckInTime(roomNo);
}

void TClientMdbStore::WriteLastCheckInTime(const std::string &roomNo, TDateTime lastCheckInTime)
{
    Manager_.UpdateLastCheckInTime(roomNo, lastCheckInTime);
}

void TClientMdbStore::InsertRoom(const std::string &roomNo, TDateTime lastCheckInTime)
{
    Manager_.AddRoom(roomNo, lastCheckInTime);
}

void TClientMdbStore::InsertIssueCardRecord(const std::string &registerId, const std::string &cardNo,
                                         const std::string &roomNo, int32_t cardType,
                                         TDateTime lastCheckInTime, TDateTime checkInTime,
                                         TDateTime checkOutTime, bool isCopy,
                                         const std::string &guestName, TDateTime opratingTime)
{
    Manager_.AddIssueCardRecord(registerId, cardNo, roomNo, cardType, lastCheckInTime, checkInTime,
                                checkOutTime, isCopy, guestName, opratingTime);
}

void TClientMdbStore::InsertCardHistory(const TCardHistoryRecord &record)
{
    Manager_.AddCardHistory(record);
}

std::vector<TCardHistoryRecord> TClientMdbStore::CardHistory(const TCardHistoryFilter &filter)
{
    return Manager_.CardHistory(filter);
}
