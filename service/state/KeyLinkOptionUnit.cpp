/*
 * Maps the key link's Option.ini keys to TKeyLinkOption members in one table. Load and KeyNames
 * both draw on it, so the names KeyNames lists are the keys Load reads.
 */
#include "KeyLinkOptionUnit.h"

#include "OptionKeyUnit.h"

namespace {

// The last field of each entry equals the initializer of its member in the header.
constexpr TOptionKey<TKeyLinkOption> KeyLinkOptionKeys[] = {
    {"SysOption", "KeyLinkPortNo", &TKeyLinkOption::PortNo, ""},
    {"SysOption", "KeyLinkRoomDigits", &TKeyLinkOption::RoomDigits, ""},
    {"SysOption", "KeyLinkCheckOutTime", &TKeyLinkOption::CheckOutTime, "12:00"},
    {"SysOption", "KeyLinkCardChangeSeconds", &TKeyLinkOption::CardChangeSeconds, 30},
    {"SysOption", "KeyLinkResendMinutes", &TKeyLinkOption::ResendMinutes, 0},
};

} // namespace

TKeyLinkOption::TKeyLinkOption(std::string fileName) : FileName(std::move(fileName)) {}

std::vector<TOptionName> TKeyLinkOption::KeyNames() { return OptionNames(KeyLinkOptionKeys); }

void TKeyLinkOption::Load()
{
    // [Rooms] is read apart because its keys are not fixed. ReadSection keeps duplicate keys and
    // gives nothing for a missing section.
    LoadOptionKeys(KeyLinkOptionKeys, FileName, *this);
    // Its keys are the PMS's room numbers, whatever they are.
    Rooms = TIniFile(FileName).ReadSection("Rooms");
}
