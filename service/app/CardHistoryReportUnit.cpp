/*
 * Handles the --history command: loads Option.ini's two option sets, refuses when card history is
 * off, then opens the service's record store and prints the filtered records as a table, or a line
 * saying none matched.
 */
#include "CardHistoryReportUnit.h"

#include <exception>
#include <ostream>

#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "ServiceStateUnit.h"
#include "SysOptionUnit.h"

int PrintCardHistory(const std::string &dir, const TCardHistoryFilter &filter, std::ostream &out,
                     std::ostream &err)
{
    TOption option(dir + "Option.ini");
    option.Load();
    TSysOption sysOption(dir + "Option.ini");
    sysOption.Load();
    // Checked first, so with CardHistory off neither the log file nor the store is opened.
    if (!sysOption.CardHistory) {
        err << "NorvikDoorLockd: no card history is kept; set CardHistory=1 in [DoorlockOption] "
               "of "
            << dir << "Option.ini to keep one from the service's next start\n";
        return 1;
    }
    // A store that cannot be reached says why in the service's log too.
    TLogFile log(TLogFile::FileNameFor(dir, Now()));
    const auto store = OpenRecordStore(dir, option, sysOption, log);
    try {
        // A store error thrown while reading or printing is reported on err and gives exit code 1.
        const auto records = store->CardHistory(filter);
        // The table's second argument is true when SharedStore is set, which adds each record's
        // desk.
        if (records.empty())
            out << "no card operation recorded matches\n";
        else
            out << CardHistoryTable(records, !sysOption.SharedStore.empty());
    } catch (const std::exception &error) {
        err << "NorvikDoorLockd: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
