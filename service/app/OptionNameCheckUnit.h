// The sections and keys of Option.ini that the service does not read: a
// misspelt key is not an error to a profile file, it is silently ignored,
// and with it what the key was meant to set (an access restriction, say).
#pragma once

#include <string>
#include <vector>

// One text for each section and key of the file that no part of the service
// reads, naming the nearest name it does read ("HoteIID: no such key in
// [DoorlockOption]; did you mean HotelID?") or where the key belongs. The keys of
// [Encoders], [Workstations] and [Rooms] are names the hotel chooses and are
// not looked at. Nothing for a file that is missing or cannot be read.
std::vector<std::string> UnknownOptionNames(const std::string &iniFile);
