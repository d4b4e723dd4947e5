/*
 * Reads the HTTPS front end's settings from an INI file. A table pairs each [SysOption] key with
 * its member and default, so Load and KeyNames work from one list, and the [HttpClients] section
 * is read whole.
 */
#include "HttpOptionUnit.h"

#include "OptionKeyUnit.h"

namespace {

// Each entry gives the section, the key, the member it fills and its default, so a key added here
// is both read by Load and listed by KeyNames.
constexpr TOptionKey<THttpOption> HttpOptionKeys[] = {
    {"SysOption", "HttpPortNo", &THttpOption::PortNo, ""},
    {"SysOption", "HttpCertificate", &THttpOption::Certificate, ""},
    {"SysOption", "HttpPrivateKey", &THttpOption::PrivateKey, ""},
    {"SysOption", "HttpPlain", &THttpOption::Plain, false},
    {"SysOption", "HttpConsole", &THttpOption::Console, false},
    {"SysOption", "HttpConsoleIdleMinutes", &THttpOption::ConsoleIdleMinutes, 30},
    {"SysOption", "HttpEncoderWaitSeconds", &THttpOption::EncoderWaitSeconds, 15},
    {"SysOption", "CloudHotelId", &THttpOption::CloudHotelId, ""},
    {"SysOption", "HttpLanguage", &THttpOption::Language, "zh"},
};

} // namespace

THttpOption::THttpOption(std::string fileName) : FileName(std::move(fileName)) {}

std::vector<TOptionName> THttpOption::KeyNames() { return OptionNames(HttpOptionKeys); }

void THttpOption::Load()
{
    LoadOptionKeys(HttpOptionKeys, FileName, *this);
    // Its keys are the names the hotel gave its API clients.
    Clients = TIniFile(FileName).ReadSection("HttpClients");
}
