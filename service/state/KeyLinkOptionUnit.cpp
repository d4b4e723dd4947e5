#include "KeyLinkOptionUnit.h"

#include "IniFileUnit.h"

TKeyLinkOption::TKeyLinkOption(std::string fileName) : FileName(std::move(fileName)) {}

void TKeyLinkOption::Load()
{
    const TIniFile ini(FileName);
    PortNo = ini.ReadString("SysOption", "KeyLinkPortNo", "");
    RoomDigits = ini.ReadString("SysOption", "KeyLinkRoomDigits", "");
    CheckOutTime = ini.ReadString("SysOption", "KeyLinkCheckOutTime", "12:00");
    CardChangeSeconds = ini.ReadInteger("SysOption", "KeyLinkCardChangeSeconds", 30);
    Rooms = ini.ReadSection("Rooms");
}
