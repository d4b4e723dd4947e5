// The service-wide options in Option.ini.
#pragma once

#include <vector>

#include <cstdint>
#include <string>

struct TOptionName;

class TSysOption {
public:
    // Stores the path; reads nothing.
    explicit TSysOption(std::string fileName);

    int32_t DoorlockPortNo = 8886;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    int32_t PolicePortNo = 8885;
    int32_t MemberPortNo = 8883;
    // The longest a police object's or member card device's call may take
    // before its device process is stopped and the request answered as
    // without a device.
    int32_t DeviceCallSeconds = 4;
    int32_t ScanPortNo = 8881;
    std::string FileName;
    // The administrator password, as typed or hashed (AdminPasswordUnit.h).
    std::string Password;
    // [SysOption] PasswordHashed=1: a password changed in the windows is
    // saved hashed; 0, the default, saves it as typed. Either form is
    // accepted whatever this says.
    bool PasswordHashed = false;
    int32_t DelayMinutes = 0;
    int32_t DelayMinutes2 = 0;
    // [SysOption] SharedStore: the PostgreSQL database that the services of
    // several desks share for the card counter, rooms and issue records, as a
    // connection string (postgresql://user@host:port/dbname or key=value
    // pairs); empty, the default, keeps them in Client.mdb and Option.ini.
    std::string SharedStore;
    // [SysOption] Desk: this service's name in the records it writes to the
    // shared store; empty, the default, gives host name:DoorlockPortNo.
    std::string Desk;
    // [SysOption] LogFiles: "daily" writes each day's lines into that day's
    // file; empty, the default, or "start-day" keeps the start day's file.
    std::string LogFiles;
    // [SysOption] LogKeepDays: with daily files, those older than this many
    // days are removed; 0, the default, keeps every file.
    int32_t LogKeepDays = 0;
    // [DoorlockOption] CardHistory=1: every card operation (written, failed
    // or refused, from any front end) is kept in the record store's card
    // history; 0, the default, keeps none and leaves the store as it is.
    bool CardHistory = false;
    // [DoorlockOption] LogClientAndLockNo=1: a request's lines in the log
    // name the client's address and the room's whole lock number (building
    // + floor + room); 0, the default, logs them as they always were.
    bool LogClientAndLockNo = false;

    // Whether LogFiles asks for daily files.
    bool DailyLogFiles() const { return LogFiles == "daily"; }

    void Load();
    // The section and name of every key Load reads.
    static std::vector<TOptionName> KeyNames();
    // Writes the nine keys with one replacement of the file; throws
    // EIniFileError like TOption::Save, the file then as it was.
    // SharedStore, Desk, LogFiles, LogKeepDays, CardHistory,
    // LogClientAndLockNo and PasswordHashed are set by hand and never
    // written.
    void Save();
};
