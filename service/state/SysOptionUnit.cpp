/*
 * Reads and writes TSysOption through the SysOptionKeys table, where each entry ties an Option.ini
 * section and key name to a member and its default. Load, Save and KeyNames all walk that one
 * table, so a key added there is read, listed and, unless marked NeverSaved, written.
 */
#include "SysOptionUnit.h"

#include "OptionKeyUnit.h"

namespace {

// Saved in this order: a key new to the file goes after those saved before it.
constexpr TOptionKey<TSysOption> SysOptionKeys[] = {
    {"SysOption", "Password", &TSysOption::Password, "qembar"},
    {"SysOption", "DoorlockPortNo", &TSysOption::DoorlockPortNo, 8886},
    {"SysOption", "PolicePortNo", &TSysOption::PolicePortNo, 8885},
    {"SysOption", "MemberPortNo", &TSysOption::MemberPortNo, 8883},
    {"SysOption", "DeviceCallSeconds", &TSysOption::DeviceCallSeconds, 4,
     TOptionKey<TSysOption>::NeverSaved},
    {"SysOption", "ScanPortNo", &TSysOption::ScanPortNo, 8881},
    {"DoorlockOption", "DelayMinutes", &TSysOption::DelayMinutes, 0},
    {"DoorlockOption", "DelayMinutes2", &TSysOption::DelayMinutes2, 0},
    {"DoorlockOption", "UseNativeDoorlockDb", &TSysOption::UseNativeDoorlockDb, false},
    {"DoorlockOption", "SaveDoorlockRecord", &TSysOption::SaveDoorlockRecord, false},
    {"SysOption", "SharedStore", &TSysOption::SharedStore, "", TOptionKey<TSysOption>::NeverSaved},
    {"SysOption", "Desk", &TSysOption::Desk, "", TOptionKey<TSysOption>::NeverSaved},
    {"SysOption", "LogFiles", &TSysOption::LogFiles, "", TOptionKey<TSysOption>::NeverSaved},
    {"SysOption", "LogKeepDays", &TSysOption::LogKeepDays, 0, TOptionKey<TSysOption>::NeverSaved},
    {"DoorlockOption", "CardHistory", &TSysOption::CardHistory, false,
     TOptionKey<TSysOption>::NeverSaved},
    {"DoorlockOption", "LogClientAndLockNo", &TSysOption::LogClientAndLockNo, false,
     TOptionKey<TSysOption>::NeverSaved},
    {"SysOption", "PasswordHashed", &TSysOption::PasswordHashed, false,
     TOptionKey<TSysOption>::NeverSaved},
};

} // namespace

// Every member keeps its in-class default until Load is called.
TSysOption::TSysOption(std::string fileName) : FileName(std::move(fileName)) {}

std::vector<TOptionName> TSysOption::KeyNames() { return OptionNames(SysOptionKeys); }

void TSysOption::Load() { LoadOptionKeys(SysOptionKeys, FileName, *this); }

// Only the entries not marked NeverSaved are written, in table order.
void TSysOption::Save() { SaveOptionKeys(SysOptionKeys, FileName, *this); }
