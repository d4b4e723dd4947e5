/*
 * Turns PMS room numbers into the building, floor and room codes of a lock number. The constructor
 * reads the listed rooms into ordered pairs and optionally a digit-count rule, and throws
 * std::invalid_argument on any entry that does not read. Find tries the listed rooms first, then
 * the rule, cutting the room number's digits from the right.
 */
#include "RoomMapUnit.h"

#include <algorithm>
#include <stdexcept>

#include <strings.h>

#include "TextUnit.h"

namespace {

constexpr size_t BuildingWidth = 1, FloorWidth = 2, RoomWidth = 3;

bool AllDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits on every comma and trims each part: "1, 2,3" gives 1, 2 and 3, "" gives one empty part
// and "1,,3" an empty middle one. When no comma follows, comma - start is huge and substr takes
// the rest.
std::vector<std::string_view> CommaParts(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(TrimBlanksAndControls(text.substr(start, comma - start)));
        if (comma == std::string_view::npos)
            return parts;
        start = comma + 1;
    }
}

// Digits filled with leading zeros to width; nothing when they do not fit.
std::optional<std::string> Padded(std::string_view digits, size_t width)
{
    // An empty text passes AllDigits and pads to all zeros ("" at width 3 is "000"), which is why
    // ListedRoom rejects empty parts first. "6" at width 3 is "006"; "1000" does not fit and gives
    // nothing.
    if (!AllDigits(digits) || digits.size() > width)
        return std::nullopt;
    return std::string(width - digits.size(), '0') + std::string(digits);
}

TLockRoom ListedRoom(const std::string &roomNo, const std::string &value)
{
    const std::vector<std::string_view> parts = CommaParts(value);
    std::optional<std::string> building, floor, room;
    if (parts.size() == 3 && !parts[0].empty() && !parts[1].empty() && !parts[2].empty()) {
        building = Padded(parts[0], BuildingWidth);
        floor = Padded(parts[1], FloorWidth);
        room = Padded(parts[2], RoomWidth);
    }
    if (!building || !floor || !room)
        throw std::invalid_argument("[Rooms] " + roomNo + "=" + value +
                                    ": not building,floor,room (1, 2 and 3 digits at most)");
    return {*building, *floor, *room};
}

} // namespace

TRoomMap::TRoomMap(const std::vector<std::pair<std::string, std::string>> &rooms,
                   const std::string &digits)
{
    // Room numbers are stored trimmed to match Find's trimmed input; duplicates are all kept and
    // Find returns the first.
    for (const auto &[roomNo, value] : rooms)
        Rooms_.emplace_back(std::string(TrimBlanksAndControls(roomNo)), ListedRoom(roomNo, value));
    if (TrimBlanksAndControls(digits).empty())
        return;
    const std::vector<std::string_view> parts = CommaParts(digits);
    // A count must be one digit within its range, so "10" or "x" fails. The room count cannot be
    // 0, so an unlisted room always gets at least one digit.
    const auto count = [&parts](size_t i, size_t least, size_t most) -> std::optional<size_t> {
        if (parts[i].size() != 1 || !AllDigits(parts[i]))
            return std::nullopt;
        const size_t n = static_cast<size_t>(parts[i][0] - '0');
        return n >= least && n <= most ? std::optional<size_t>(n) : std::nullopt;
    };
    std::optional<size_t> building, floor, room;
    if (parts.size() == 3) {
        building = count(0, 0, BuildingWidth);
        floor = count(1, 0, FloorWidth);
        room = count(2, 1, RoomWidth);
    }
    if (!building || !floor || !room)
        throw std::invalid_argument("KeyLinkRoomDigits=" + digits +
                                    ": not building,floor,room digit counts (0-1, 0-2, 1-3)");
    Rule_ = TRule{*building, *floor, *room};
}

std::optional<TLockRoom> TRoomMap::Find(std::string_view roomNo) const
{
    roomNo = TrimBlanksAndControls(roomNo);
    // Without this, an empty number would pass AllDigits below and map to 0,00,000.
    if (roomNo.empty())
        return std::nullopt;
    for (const auto &[listed, room] : Rooms_)
        if (listed.size() == roomNo.size() &&
            strncasecmp(listed.data(), roomNo.data(), roomNo.size()) == 0)
            return room;
    // Example with rule 0,1,2: "312" becomes room 012, floor 03 and building 0; "1234" is too long
    // and gives nothing.
    if (!Rule_ || !AllDigits(roomNo) ||
        roomNo.size() > Rule_->Building + Rule_->Floor + Rule_->Room)
        return std::nullopt;
    // Taken from the right: the room's digits, then the floor's, then the
    // building's; a part with no digits left is 0.
    std::string_view rest = roomNo;
    const auto take = [&rest](size_t count, size_t width) {
        const size_t n = std::min(count, rest.size());
        const std::string_view part = rest.substr(rest.size() - n);
        rest.remove_suffix(n);
        // Never empty: rest holds only digits, and n is at most the rule's count, which the
        // constructor kept within width.
        return *Padded(part, width);
    };
    TLockRoom room;
    room.RoomNo = take(Rule_->Room, RoomWidth);
    room.FloorCode = take(Rule_->Floor, FloorWidth);
    room.BuildingCode = take(Rule_->Building, BuildingWidth);
    return room;
}
