/*
 * Decides refusal by refusal whether a line may be logged. Due first closes a minute that has
 * ended, then either spends one of the minute's lines or counts the refusal by kind and address.
 * Flush turns those counts into one summary line per kind.
 */
#include "LogBudgetUnit.h"

TLogBudget::TLogBudget(size_t linesPerMinute, std::function<void(const std::string &)> log)
    : LinesPerMinute_(linesPerMinute), Log_(std::move(log))
{
}

bool TLogBudget::Due(TKind kind, const TNetAddress &client, TClock::time_point now)
{
    Tick(now);
    if (!Running_) {
        Running_ = true;
        Start_ = now;
    }
    // kind indexes the counters and Flush's names: Connection 0, Request 1.
    const size_t k = static_cast<size_t>(kind);
    if (Written_ >= LinesPerMinute_) {
        // Over the budget: counted, nothing built.
        ++Counted_[k];
        if (Addresses_[k].size() < MaxCountedAddresses)
            Addresses_[k].insert(client);
        else if (!Addresses_[k].contains(client))
            MoreAddresses_[k] = true;
        return false;
    }
    // A repeat of the same client within its minute writes nothing and is not counted either.
    if (!Once_.Due(client, now))
        return false;
    ++Written_;
    return true;
}

void TLogBudget::Tick(TClock::time_point now)
{
    if (!Running_ || now - Start_ < std::chrono::minutes(1))
        return;
    Flush();
    Running_ = false;
    Written_ = 0;
}

void TLogBudget::Flush()
{
    static const char *const what[] = {"连接", "请求"};
    for (size_t k = 0; k < 2; ++k) {
        if (Counted_[k] == 0)
            continue;
        if (Log_)
            Log_(std::string("拒绝") + what[k] + ": 1分钟内来自" +
                 std::to_string(Addresses_[k].size()) + (MoreAddresses_[k] ? "个以上" : "个") +
                 "地址的" + std::to_string(Counted_[k]) + "个" + what[k] + "未逐一记录");
        Counted_[k] = 0;
        Addresses_[k].clear();
        MoreAddresses_[k] = false;
    }
}
