#include "RecordStoreUnit.h"

#include "ClientMdbStoreUnit.h"
#include "SysOptionUnit.h"

std::unique_ptr<TRecordStore> OpenRecordStore(const std::string &dir, TOption &option,
                                              const TSysOption &sysOption, TLogFile &log) {
    (void)sysOption;
    return std::make_unique<TClientMdbStore>(dir + "Client.mdb", option, log);
}
