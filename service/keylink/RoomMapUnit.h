// Which door a PMS room number opens: building, floor and room as the lock
// number takes them (1, 2 and 3 digits). The rooms listed in [Rooms] of
// Option.ini first ("206=0,02,006"), then, for a room not listed, the rule of
// KeyLinkRoomDigits, when there is one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TLockRoom {
    std::string BuildingCode; // 1 digit
    std::string FloorCode;    // 2 digits
    std::string RoomNo;       // 3 digits

    std::string LockNo() const { return BuildingCode + FloorCode + RoomNo; }
    friend bool operator==(const TLockRoom &, const TLockRoom &) = default;
};

class TRoomMap {
public:
    // rooms: room number -> "building,floor,room", each part digits only,
    // at most as long as the lock number's part, filled with leading zeros
    // ("0,2,6" is 0,02,006). digits: "" (no rule) or "b,f,r", how many digits
    // of an unlisted room number, taken from the right, are the room (1 to
    // 3), the floor (0 to 2) and the building (0 or 1). Throws
    // std::invalid_argument naming the entry that does not read.
    TRoomMap(const std::vector<std::pair<std::string, std::string>> &rooms,
             const std::string &digits);

    // The door of a room number (blanks around it ignored; listed room numbers
    // match in any letter case, the first of two equal ones counting). Nothing for a room that is
    // not listed and that the rule does not take: no digits, or more digits than the rule has
    // places for.
    std::optional<TLockRoom> Find(std::string_view roomNo) const;

    size_t ListedRooms() const { return Rooms_.size(); }
    bool HasRule() const { return Rule_.has_value(); }

private:
    struct TRule {
        size_t Building, Floor, Room;
    };
    std::vector<std::pair<std::string, TLockRoom>> Rooms_;
    std::optional<TRule> Rule_;
};
