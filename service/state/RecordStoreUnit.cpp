#include "RecordStoreUnit.h"

#include "ClientMdbStoreUnit.h"
#include "SharedStoreUnit.h"
#include "SysOptionUnit.h"

std::unique_ptr<TRecordStore> OpenRecordStore(const std::string &dir, TOption &option,
                                              const TSysOption &sysOption, TLogFile &log) {
    if (!sysOption.SharedStore.empty())
        return std::make_unique<TSharedStore>(sysOption.SharedStore, DeskName(sysOption), option,
                                              log);
    return std::make_unique<TClientMdbStore>(dir + "Client.mdb", option, log);
}
