#include "ListenerOptionUnit.h"

#include "IniFileUnit.h"

TListenerOption::TListenerOption(std::string fileName) : FileName(std::move(fileName)) {}

void TListenerOption::Load() {
    const TIniFile ini(FileName);
    ListenAddress = ini.ReadString("SysOption", "ListenAddress", "");
    AllowedClients = ini.ReadString("SysOption", "AllowedClients", "");
    MaxConnections = ini.ReadInteger("SysOption", "MaxConnections", 0);
    MaxClientConnections = ini.ReadInteger("SysOption", "MaxClientConnections", 64);
    MaxClientRequestsPerMinute = ini.ReadInteger("SysOption", "MaxClientRequestsPerMinute", 600);
    RequestIdleSeconds = ini.ReadInteger("SysOption", "RequestIdleSeconds", 60);
    RequestWorkers = ini.ReadInteger("SysOption", "RequestWorkers", 4);
    RequestQueueLength = ini.ReadInteger("SysOption", "RequestQueueLength", 256);
    LogRequestBytes = ini.ReadInteger("SysOption", "LogRequestBytes", 2048);
}
