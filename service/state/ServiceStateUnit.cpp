#include "ServiceStateUnit.h"

#include <climits>
#include <string>

#include <unistd.h>

#include "ClientMdbStoreUnit.h"
#include "IniFileUnit.h"
#include "SharedStoreUnit.h"

std::string ExecutableDir()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "./";
    std::string dir(path, static_cast<size_t>(length));
    return dir.substr(0, dir.rfind('/') + 1);
}

namespace {

// Loads the options before the next member is made, keeping the start-up
// order: log, door lock options, service-wide options, record store.
// A save cut short by a kill leaves its temporary file beside Option.ini;
// it is removed before the options are read.
std::string WithoutStaleSaves(std::string optionFile)
{
    TIniFile::RemoveStaleTemporaryFiles(optionFile);
    return optionFile;
}

std::string LoadedThen(TOption &options, std::string next)
{
    options.Load();
    return next;
}

} // namespace

std::unique_ptr<TRecordStore> OpenRecordStore(const std::string &dir, TOption &option,
                                              const TSysOption &sysOption, TLogFile &log,
                                              const TStopDeadline *stop)
{
    if (!sysOption.SharedStore.empty())
        return std::make_unique<TSharedStore>(sysOption.SharedStore, DeskName(sysOption), option,
                                              log, sysOption.CardHistory, stop);
    return std::make_unique<TClientMdbStore>(dir + "Client.mdb", option, log);
}

TServiceState::TServiceState(const std::string &dir)
    : LogFile(TLogFile::FileNameFor(dir, Now())), Option(WithoutStaleSaves(dir + "Option.ini")),
      SysOption(LoadedThen(Option, dir + "Option.ini")), ListenerOption(dir + "Option.ini"),
      KeyLinkOption(dir + "Option.ini"), HttpOption(dir + "Option.ini"),
      OptionFileKeeper(dir + "Option.ini",
                       [this](const std::string &line) { LogFile.WriteLog(line); })
{
    SysOption.Load();
    if (SysOption.DailyLogFiles())
        LogFile.KeepDaily(SysOption.LogKeepDays);
    ListenerOption.Load();
    KeyLinkOption.Load();
    HttpOption.Load();
    RecordStore = OpenRecordStore(dir, Option, SysOption, LogFile, &Stop);
}
