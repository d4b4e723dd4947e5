// The messages between the service and its device process (NorvikDeviceHost):
// a frame is the length of what follows (4 bytes, least significant first),
// a kind byte, then texts, each its length (4 bytes) and its bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace DeviceMessage {
// The service asks; each but Quit is answered by Answer.
constexpr char ShowOptions = 'S';
constexpr char OpenDevice = 'O';
constexpr char CloseDevice = 'C';
constexpr char Beep = 'B';
constexpr char WriteMemberCard = 'W'; // card number, text2, text3, text4, channel
constexpr char ReadMemberCard = 'R';  // read flag, channel
constexpr char GetGuest = 'G';
constexpr char Quit = 'Q'; // the device freed, the process ends
// The device process says. Ready or Failed first, once; Log at any time.
constexpr char Ready = 'Y';
constexpr char Failed = 'E'; // why no device was made
constexpr char Log = 'L';    // a line for the service's log
// The result ("1" or "0"; for GetGuest "1" with the ten guest fields, or
// "0"), then the out texts of ReadMemberCard.
constexpr char Answer = 'A';
} // namespace DeviceMessage

struct TDeviceMessage {
    char Kind = 0;
    std::vector<std::string> Texts;
};

std::string EncodeDeviceMessage(const TDeviceMessage &message);

enum class TDeviceRead {
    Message,
    Closed,    // the other end closed, or the descriptor failed
    TooLong,   // a frame over the cap: nothing of it is read or kept
    Malformed, // texts that do not fill the frame exactly
};
// Reads one whole message from a blocking socket; a frame longer than
// maxBytes is refused before its bytes are read.
TDeviceRead ReadDeviceMessage(int descriptor, size_t maxBytes, TDeviceMessage &message);
// Writes all of bytes to a socket; false when it failed (the other end gone).
bool WriteDeviceBytes(int descriptor, const std::string &bytes);
