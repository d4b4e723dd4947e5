// The key link front end's keys in Option.ini: the port of the PMS link in
// [SysOption] and the PMS's room numbers in [Rooms]. Read once at start and
// never written: without KeyLinkPortNo nothing of this is used.
#pragma once

#include <vector>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TOptionName;

class TKeyLinkOption {
public:
    // Stores the path; reads nothing.
    explicit TKeyLinkOption(std::string fileName);

    std::string FileName;
    // [SysOption] KeyLinkPortNo: the TCP port the PMS's key link connects to;
    // empty, the default: no key link.
    std::string PortNo;
    // [SysOption] KeyLinkRoomDigits: how a room number not listed in [Rooms]
    // splits into building, floor and room, as the count of digits of each
    // taken from the right ("0,2,2": 1206 is floor 12, room 06); empty, the
    // default: only the rooms listed are known.
    std::string RoomDigits;
    // [SysOption] KeyLinkCheckOutTime: the check-out time of day of a key
    // request that gives none.
    std::string CheckOutTime = "12:00";
    // [SysOption] KeyLinkCardChangeSeconds: how long the operator has to lay
    // the next card on the encoder when a request asks for several keys.
    int32_t CardChangeSeconds = 30;
    // [SysOption] KeyLinkResendMinutes: a key request equal to one that wrote
    // cards this many minutes ago or less is answered as that one was and
    // writes nothing (a PMS sends a request again when its link dropped
    // before the answer came). 0, the default when the key is missing: every
    // request is written, as before the key existed; the packaged Option.ini
    // sets 10.
    int32_t ResendMinutes = 0;
    // [Rooms]: the PMS's room number -> "building,floor,room" as the lock
    // number takes them ("206" -> "0,02,006"), in the file's order.
    std::vector<std::pair<std::string, std::string>> Rooms;

    bool Enabled() const { return !PortNo.empty(); }
    void Load();
    // The section and name of every key Load reads.
    static std::vector<TOptionName> KeyNames();
};
