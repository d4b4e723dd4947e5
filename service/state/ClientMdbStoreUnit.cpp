/*
 * Adapts a TDoorlockRecordManager and TOption to the TRecordStore interface for a single desk.
 * Every room, issue-record and history call passes straight to the manager, which works on
 * Client.mdb; card numbers come from the option. The Idempotency-Key calls go through
 * TClientMdbAnswers, which holds a reference to the same manager. Answers_ is declared after
 * Manager_, so it is constructed after the manager it refers to.
 */
#include "ClientMdbStoreUnit.h"

#include <unistd.h>

#include "OptionUnit.h"

TClientMdbStore::TClientMdbStore(const std::string &databaseFile, TOption &option, TLogFile &log)
    : Option_(option), Manager_(databaseFile, log),
      FileFound_(access(databaseFile.c_str(), F_OK) == 0)
{
}

int64_t TClientMdbStore::NextCardNo() { return Option_.NextCardNo(); }

TDateTime TClientMdbStore::GetLastCheckInTime(const std::string &roomNo)
{
    return Manager_.GetLastCheckInTime(roomNo);
}

void TClientMdbStore::UpdateLastCheckInTime(const std::string &roomNo, TDateTime lastCheckInTime)
{
    Manager_.UpdateLastCheckInTime(roomNo, lastCheckInTime);
}

void TClientMdbStore::AddRoom(const std::string &roomNo, TDateTime lastCheckInTime)
{
    Manager_.AddRoom(roomNo, lastCheckInTime);
}

void TClientMdbStore::AddIssueCardRecord(const std::string &registerId, const std::string &cardNo,
                                         const std::string &roomNo, int32_t cardType,
                                         TDateTime lastCheckInTime, TDateTime checkInTime,
                                         TDateTime checkOutTime, bool isCopy,
                                         const std::string &guestName, TDateTime opratingTime)
{
    Manager_.AddIssueCardRecord(registerId, cardNo, roomNo, cardType, lastCheckInTime, checkInTime,
                                checkOutTime, isCopy, guestName, opratingTime);
}

void TClientMdbStore::AddCardHistory(const TCardHistoryRecord &record)
{
    Manager_.AddCardHistory(record);
}

std::vector<TCardHistoryRecord> TClientMdbStore::CardHistory(const TCardHistoryFilter &filter)
{
    return Manager_.CardHistory(filter);
}

TIdempotentAnswers *TClientMdbStore::IdempotentAnswers()
{
    // A null pointer tells the caller that no answers are kept. The manager's answer methods are
    // then never reached through this store.
    return FileFound_ ? &Answers_ : nullptr;
}

TIdempotentClaim TClientMdbAnswers::Claim(const TIdempotentRequest &request, TDateTime now)
{
    return Manager_.ClaimIdempotentRequest(request, now);
}

void TClientMdbAnswers::Keep(const TIdempotentRequest &request, const TKeptAnswer &answer)
{
    Manager_.KeepIdempotentAnswer(request, answer);
}

void TClientMdbAnswers::Release(const TIdempotentRequest &request)
{
    Manager_.ReleaseIdempotentRequest(request);
}

void TClientMdbAnswers::RemoveBefore(TDateTime time)
{
    Manager_.RemoveIdempotentAnswersBefore(time);
}
