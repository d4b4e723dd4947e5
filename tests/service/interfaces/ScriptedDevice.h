// What the scripted test plug-in (ScriptedDevicePlugin.cpp) was asked, and
// the answers the police and member card services send: for the interface
// tests and the crash test alike.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "ServiceTestSupport.h"

// The calls the scripted plug-in with its files in dir got, one per line.
inline std::vector<std::string> ScriptedCalls(const std::string &dir)
{
    std::vector<std::string> calls;
    std::istringstream in(ReadWholeFile(dir + "scripted-calls.txt"));
    for (std::string line; std::getline(in, line);)
        calls.push_back(line);
    return calls;
}

// A member card answer as the service sends it, with its 0x00.
inline std::string MemberAnswer(const std::string &code, const std::string &message,
                                const std::string &cardNo, const std::string &expireDate = "",
                                const std::string &guestName = "", const std::string &score = "",
                                const std::string &password = "")
{
    return Framed("<DoorResponse><RequestID></RequestID><ResultCode>" + code +
                  "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
                  "</CardNo><ExpireDate>" + expireDate + "</ExpireDate><GuestName>" + guestName +
                  "</GuestName><Score>" + score + "</Score><Password>" + password +
                  "</Password></DoorResponse>");
}

// The guest of the protocol document's example as the example plug-in's
// guest files and the scripted plug-in's script give it ("Key=Value" lines).
inline const std::string ExampleGuestLines =
    "RoomNo=101\nEnterTime=2008-06-20 14:30:00\nIdCardNo=A123\nName=王\nNationality=汉\n"
    "GenderID=1\nCountryCode=01\nProvinceCode=11\nAddress=北京\nBirthday=1980-01-01\n";

// The police answer of that guest, without its 0x00: room 101, 王, gender 1.
inline const std::string ExamplePoliceAnswer =
    "<PoliceResponse><Guest><RoomNo>101</RoomNo><EnterTime>2008-06-20 14:30:00</EnterTime>"
    "<IdCardTypeID>11</IdCardTypeID><IdCardNo>A123</IdCardNo><Name>王</Name>"
    "<Nationality>汉</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
    "<CountryCode>01</CountryCode><ProvinceCode>11</ProvinceCode><Address>北京</Address>"
    "<Birthday>1980-01-01</Birthday></Guest></PoliceResponse>";
