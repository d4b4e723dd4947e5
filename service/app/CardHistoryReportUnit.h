// NorvikDoorLockd --history: the card history as the operator reads it.
#pragma once

#include <iosfwd>
#include <string>

#include "CardHistoryUnit.h"

// Prints the records the filter lets through, oldest first, as a table on
// out, from the store the service in dir (ending in '/') uses: Client.mdb
// there, or the SharedStore its Option.ini names (then with each record's
// desk). 0 when printed (none found is said so); 1, said on err, when
// CardHistory is off (naming the key to set) or the store cannot be read.
// Reads Option.ini and nothing else of it: a service running meanwhile is
// not disturbed.
int PrintCardHistory(const std::string &dir, const TCardHistoryFilter &filter, std::ostream &out,
                     std::ostream &err);
