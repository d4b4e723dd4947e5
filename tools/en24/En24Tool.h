// en24, the card inspector: decodes card records for a person, reads the card
// on an encoder, and makes cards from the command line through the library.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <EN24_CardRecord.h>
#include <EN24_CardYears.h>

#include "NorvikCommandLine.h"

namespace en24tool {

// Exit codes: one per outcome, so that scripts can tell them apart.
enum ExitCode : int {
    kExitOk = 0,
    // Bad command line or argument text (64, as for every program).
    kExitUsage = norvikcli::kUsageExitCode,
    kExitRefused = 10,      // the library, or the card-year rule, refused an argument
    kExitMismatch = 11,     // the card read back differs from what was written
    kExitNoCardData = 12,   // the encoder answered but read no card data
    kExitOpenFailed = 20,   // -80, or the record download could not open its port
    kExitAccessDenied = 21, // -81
    kExitCloseFailed = 22,  // -82
    kExitSetState = 23,     // -83
    kExitGetState = 24,     // -84
    kExitWriteFailed = 25,  // -85
    kExitReadFailed = 26,   // -86
    kExitNoReply = 27,      // -99
    kExitNoCard = 28,       // -101
    kExitOtherResult = 29,  // a result the library does not document
};

// How a card's year is shown: as the calendar year it stands for under the
// card-year rule, read in todayYear. The default shows 2000 + the card year.
struct CardYearReading {
    en24::CardYears rule = en24::CardYears::From2000To2015;
    int todayYear = 2000;
};

// Several lines naming the kind and showing the fields that kind holds.
std::string DescribeRecord(const en24::CardRecord &record, const CardYearReading &years = {});

// The present moment on this computer's clock, local time, to the minute.
en24::CardDate LocalNow();

// Runs the command line (without the program name); returns the exit code.
// now gives the present moment (for time-set --now, guest check-outs under
// the rolling rule and the years read and decode show); LocalNow by default.
int RunEn24(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
int RunEn24(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
            const std::function<en24::CardDate()> &now);

} // namespace en24tool
