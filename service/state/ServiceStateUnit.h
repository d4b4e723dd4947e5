// The service's local state, created in start-up order (log, door lock
// options, service-wide options, record store) and freed in reverse.
#pragma once

#include <memory>
#include <string>

#include "CardTallyUnit.h"
#include "HttpOptionUnit.h"
#include "IniFileUnit.h"
#include "KeyLinkOptionUnit.h"
#include "LastCardResultsUnit.h"
#include "ListenerOptionUnit.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "RecordStoreUnit.h"
#include "ServiceMetricsUnit.h"
#include "StopDeadlineUnit.h"
#include "SysOptionUnit.h"

// The running executable's directory, with its trailing '/'.
std::string ExecutableDir();

// The store the options name: SysOption.SharedStore empty, Client.mdb in dir
// (ending in '/') with the counter in option; else the shared store, named by
// that connection string. Never throws: a store that cannot be opened now is
// logged and opened again by the next operation. With stop, the shared
// store waits for its server no longer than the service's stop deadline.
std::unique_ptr<TRecordStore> OpenRecordStore(const std::string &dir, TOption &option,
                                              const TSysOption &sysOption, TLogFile &log,
                                              const TStopDeadline *stop = nullptr);

struct TServiceState {
    // dir: the folder of Option.ini, Client.mdb and the log, ending in '/'.
    // The log is named after today; both option objects are loaded; the
    // record store is the one SharedStore names (Client.mdb by default).
    explicit TServiceState(const std::string &dir);

    TLogFile LogFile;
    TOption Option;
    TSysOption SysOption;
    TListenerOption ListenerOption; // read only
    TKeyLinkOption KeyLinkOption;   // read only
    THttpOption HttpOption;         // read only
    // Option.ini as loaded and saved since: a save after the file was lost
    // writes all of it back, not the saved keys alone.
    TIniFileKeeper OptionFileKeeper;
    // The time by which the service's stop is over, once it stops: the record
    // store, the device and the front ends wait no longer.
    TStopDeadline Stop;
    // The card counter, rooms and issue records.
    std::unique_ptr<TRecordStore> RecordStore;
    // The day's card operations, for the service's status line.
    TCardTally CardTally;
    // Every card operation and answer since the start, for GET /metrics.
    TServiceMetrics Metrics;
    // Each encoder's last card operation.
    TLastCardResults LastCardResults;
};
