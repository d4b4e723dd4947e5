// EN24_C1.dll on Windows (under wine, from scripts/test-windows.sh): loaded by
// name and driven through its exports against encoder simulators on the COM
// ports the script maps.
//
//   en24_dll_test --encoder N --silent N --missing N --denied N --not-serial N
//
//   --encoder     an encoder with an erased card on it
//   --silent      an encoder that never answers
//   --missing     a port whose device does not exist
//   --denied      a device this program may not open
//   --not-serial  a port whose device is a plain file
//
// One line per group of checks, each failed check below it; exit code 0 when
// every check passed, 1 when one failed, 2 for a bad command line.
#include "En24Dll.h"
#include "NorvikVersion.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <winver.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The blank card the encoder starts with, as GetCardInfo decodes it.
constexpr const char *kErasedRecord = "FFFFFFFFFFFFFFFFFFFFFFFF";
// The first 22 characters GetCardInfoSN must give for the erased card.
constexpr const char *kErasedFields = "F163837631271515313163";
constexpr int32_t kErasedCardNo = 16777215;
// Where the card record stands in a read text: after the sync byte, byte 1
// and the status byte.
constexpr size_t kRecordPos = 6;
// 24 hex digits make the 12 record bytes.
constexpr size_t kRecordChars = 24;

// Collects failures across all groups. Group finds a group's own failures by comparing the count
// before and after.
std::vector<std::string> g_failures;
std::vector<std::string> g_notes; // figures worth showing beside a group's line

// Records a message rather than stopping, so one group reports every failed check. Both types need
// operator<< for the message.
template <typename Actual, typename Expected>
void CheckEq(const Actual &actual, const Expected &expected, const std::string &what)
{
    if (actual == expected)
        return;
    std::ostringstream line;
    line << what << ": got " << actual << ", expected " << expected;
    g_failures.push_back(line.str());
}

void Check(bool condition, const std::string &what)
{
    if (!condition)
        g_failures.push_back(what);
}

// Runs one group of checks and prints its line, with its failures below it.
// False when a check failed.
bool Group(const char *name, const std::function<void()> &checks)
{
    const size_t before = g_failures.size();
    // Cleared so that notes from an earlier group do not appear on this group's line.
    g_notes.clear();
    checks();
    std::string notes;
    for (const std::string &note : g_notes)
        notes += " (" + note + ")";
    // "ok  " is padded to the width of "FAIL", so the group names line up.
    std::printf("%s %s%s\n", g_failures.size() == before ? "ok  " : "FAIL", name, notes.c_str());
    for (size_t i = before; i < g_failures.size(); ++i)
        std::printf("       %s\n", g_failures[i].c_str());
    return g_failures.size() == before;
}

// Takes characters 6 to 29 of a read text. A text shorter than 6 characters makes substr throw
// std::out_of_range.
std::string RecordOf(const char *readText)
{
    return std::string(readText).substr(kRecordPos, kRecordChars);
}

// GetHandleInformation succeeds only for a handle open in this process. The int32_t is widened
// through intptr_t before becoming a HANDLE.
bool IsWindowsHandle(int32_t handle)
{
    DWORD flags = 0;
    return ::GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)),
                                  &flags) != 0;
}

// Filled by ParsePorts, which accepts the command line only when all five options are given.
struct Ports {
    int32_t encoder = 0;
    int32_t silent = 0;
    int32_t missing = 0;
    int32_t denied = 0;
    int32_t notSerial = 0;
};

// The value of one text of the file's version information, "" when missing.
std::string VersionText(const char *fileName, const char *name)
{
    DWORD ignored = 0;
    // 0 when the file has no version information or cannot be read.
    const DWORD size = ::GetFileVersionInfoSizeA(fileName, &ignored);
    if (size == 0)
        return "";
    std::vector<char> info(size);
    if (!::GetFileVersionInfoA(fileName, 0, size, info.data()))
        return "";
    void *value = nullptr;
    UINT length = 0;
    // Only this one string table block is searched. A text kept under another block reads as "".
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueA(info.data(), path.c_str(), &value, &length) || length == 0)
        return "";
    // The text points into info, so it is copied into the returned string before info is freed.
    return static_cast<const char *>(value);
}

// ---- Checks, one group each ------------------------------------------------------

void NoPort(const en24dll::Library &dll)
{
    CheckEq(dll->test(), 2008, "test()");

    const unsigned char bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
    char text[12];
    // Filled with '#' so that text[9] shows whether anything was written past the terminator: 4
    // bytes give 8 digits at 0 to 7 and a terminator at 8.
    std::memset(text, '#', sizeof text);
    CheckEq(dll->hex_str(bytes, text, 4), 1, "hex_str of 4 bytes");
    CheckEq(std::string(text), std::string("009FA0FF"), "hex_str text");
    CheckEq(text[9], '#', "hex_str writes 2 * count + 1 bytes");
    CheckEq(dll->hex_str(bytes, text, -1), 0, "hex_str with a negative count");

    // Only the plain names are exported, not the __stdcall decorations.
    for (const char *decorated : {"OpenPort@8", "_OpenPort@8", "_test@0", "GuestCard@32"})
        Check(dll.Find(decorated) == nullptr, std::string("exported as ") + decorated);
}

void OpenAndClose(const en24dll::Library &dll, const Ports &ports)
{
    const int32_t handle = dll->OpenPort(ports.encoder, 9600);
    Check(handle > 0, "OpenPort gives a handle above 0, got " + std::to_string(handle));
    Check(IsWindowsHandle(handle), "the port handle is a Windows handle");
    CheckEq(dll->ClosePort(handle), 1, "ClosePort");
    // Once ClosePort succeeds, the handle no longer answers GetHandleInformation.
    Check(!IsWindowsHandle(handle), "ClosePort closes the Windows handle");
    CheckEq(dll->ClosePort(handle), -82, "ClosePort a second time");

    // A closed handle fails at once with the codes of a port never opened.
    char text[41] = "untouched";
    CheckEq(dll->ReadCard(handle, text), -86, "ReadCard on a closed handle");
    CheckEq(std::string(text), std::string("untouched"),
            "ReadCard on a closed handle leaves the text");
    CheckEq(dll->Buzzer(handle), -85, "Buzzer on a closed handle");

    // Only the low 16 bits of the port number count.
    const int32_t again = dll->OpenPort(0x10000 + ports.encoder, 9600);
    Check(again > 0, "OpenPort(0x10000 + n) opens COMn, got " + std::to_string(again));
    if (again > 0)
        CheckEq(dll->ClosePort(again), 1, "ClosePort after OpenPort(0x10000 + n)");
}

// EN24_COMn names the device of COMn (an adapter numbered above 8).
void PortNamedByEnvironment(const en24dll::Library &dll, const Ports &ports)
{
    // Named after the missing port, so OpenPort on that number fails with -80 unless the variable
    // redirects it.
    const std::string variable = "EN24_COM" + std::to_string(ports.missing);
    // The device path of the encoder's COM port, with its backslashes escaped.
    const std::string device = "\\\\.\\COM" + std::to_string(ports.encoder);
    Check(::_putenv((variable + "=" + device).c_str()) == 0, "setting " + variable);
    const int32_t handle = dll->OpenPort(ports.missing, 9600);
    Check(handle > 0,
          variable + "=" + device + ": OpenPort gives a handle, got " + std::to_string(handle));
    if (handle > 0) {
        char text[41];
        CheckEq(dll->ReadCard(handle, text), 1, "ReadCard through " + variable);
        CheckEq(dll->ClosePort(handle), 1, "ClosePort through " + variable);
    }
    ::_putenv((variable + "=").c_str());
    CheckEq(dll->OpenPort(ports.missing, 9600), -80, "OpenPort once " + variable + " is removed");
}

void OpenFailures(const en24dll::Library &dll, const Ports &ports)
{
    CheckEq(dll->OpenPort(ports.missing, 9600), -80, "OpenPort on a port that does not exist");
    CheckEq(dll->OpenPort(ports.denied, 9600), -81, "OpenPort on a device that may not be opened");
    CheckEq(dll->OpenPort(ports.notSerial, 9600), -84, "OpenPort on a plain file");
    CheckEq(dll->OpenPort(ports.encoder, 0), -83, "OpenPort at 0 baud");
    // The failed open closed what it had opened.
    const int32_t handle = dll->OpenPort(ports.encoder, 9600);
    Check(handle > 0, "OpenPort after a refused speed, got " + std::to_string(handle));
    if (handle > 0)
        CheckEq(dll->ClosePort(handle), 1, "ClosePort after a refused speed");
}

// A handle the library did not hand out is never used or closed.
void ForeignHandle(const en24dll::Library &dll)
{
    const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Check(event != nullptr, "CreateEvent");
    if (event == nullptr)
        return;
    // The event's handle value is passed where the library expects one of its own handles.
    const auto foreign = static_cast<int32_t>(reinterpret_cast<intptr_t>(event));
    char text[41] = "untouched";
    CheckEq(dll->ReadCard(foreign, text), -86, "ReadCard on a foreign handle");
    CheckEq(dll->Buzzer(foreign), -85, "Buzzer on a foreign handle");
    CheckEq(dll->ClosePort(foreign), -82, "ClosePort on a foreign handle");
    // The library's failed ClosePort left the event open, so it is closed here.
    Check(IsWindowsHandle(foreign), "the foreign handle is still open");
    ::CloseHandle(event);
}

void ReadCards(const en24dll::Library &dll, int32_t handle)
{
    char text[41];
    // The '#' fill lets strlen show where the terminator went: 40 digits for the 20 reply bytes.
    std::memset(text, '#', sizeof text);
    CheckEq(dll->ReadCard(handle, text), 1, "ReadCard");
    CheckEq(std::strlen(text), size_t{40}, "ReadCard text length");
    CheckEq(std::string(text).substr(0, 2), std::string("55"),
            "ReadCard reply starts with the sync byte");
    CheckEq(RecordOf(text), std::string(kErasedRecord), "ReadCard record");

    char serialText[49];
    std::memset(serialText, '#', sizeof serialText);
    CheckEq(dll->ReadCardSN(handle, serialText), 1, "ReadCardSN");
    // 48 digits for the 24 bytes of a reply with serial.
    CheckEq(std::strlen(serialText), size_t{48}, "ReadCardSN text length");
    CheckEq(RecordOf(serialText), std::string(kErasedRecord), "ReadCardSN record");
}

void GuestCardWrittenAndReadBack(const en24dll::Library &dll, int32_t handle)
{
    char record[25] = "untouched";
    // Room 128 does not exist: refused before any port traffic.
    CheckEq(dll->GuestCard(handle, 1343, 200001, "105128", "0812311459", 3, 1, record), 0,
            "GuestCard for room 128");
    CheckEq(std::string(record), std::string("untouched"),
            "a refused GuestCard leaves the record text");

    CheckEq(dll->GuestCard(handle, 1343, 200001, "105001", "0812311459", 3, 1, record), 1,
            "GuestCard");
    CheckEq(std::string(record), std::string("030D4168053F0115038CFF73"), "GuestCard record");

    char info[63];
    std::memset(info, '#', sizeof info);
    // GetCardInfo returns 200001, the third argument given to GuestCard. The first 22 characters
    // are fields, and the read text follows at 22. info holds 22 + 40 + 1 = 63 characters.
    CheckEq(dll->GetCardInfo(handle, info), 200001, "GetCardInfo of the guest card");
    CheckEq(std::string(info, 22), std::string("6013431050010812311459"), "GetCardInfo fields");
    CheckEq(std::strlen(info + 22), size_t{40}, "GetCardInfo read text length");
    CheckEq(RecordOf(info + 22), std::string(record),
            "GetCardInfo read text holds the record written");
}

void StaffCard(const en24dll::Library &dll, int32_t handle)
{
    char record[25];
    // Written to the card the guest card left on the encoder.
    CheckEq(dll->MasterCard(handle, 1343, 1, record), 1, "MasterCard");
    CheckEq(std::string(record), std::string("000001B8053F000100FF1FFE"), "MasterCard record");
    char info[63];
    CheckEq(dll->GetCardInfo(handle, info), 1, "GetCardInfo of the master card");
    CheckEq(std::string(info, 22), std::string("B013431000001515313106"),
            "GetCardInfo fields of the master card");
}

void Erase(const en24dll::Library &dll, int32_t handle)
{
    CheckEq(dll->EraseCard(handle), 1, "EraseCard");
    // 22 field characters, 48 read text characters and a terminator make 71.
    char info[71];
    CheckEq(dll->GetCardInfoSN(handle, info), kErasedCardNo, "GetCardInfoSN of the erased card");
    CheckEq(std::string(info, 22), std::string(kErasedFields),
            "GetCardInfoSN fields of the erased card");
    CheckEq(std::strlen(info + 22), size_t{48}, "GetCardInfoSN read text length");
    CheckEq(dll->Buzzer(handle), 1, "Buzzer");
}

void SilentEncoder(const en24dll::Library &dll, const Ports &ports)
{
    const int32_t handle = dll->OpenPort(ports.silent, 9600);
    Check(handle > 0, "OpenPort on the silent encoder, got " + std::to_string(handle));
    if (handle <= 0)
        return;
    char text[41] = "untouched";
    const auto start = SteadyClock::now();
    CheckEq(dll->ReadCard(handle, text), -99, "ReadCard with no encoder answering");
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    // The time shows on the group's line whether or not the check passes.
    g_notes.push_back("-99 after " + std::to_string(seconds) + " s");
    // 200 polls of 10 ms: about 2 s, never much less (the polls really
    // waited), and bounded.
    Check(seconds >= 1.9 && seconds <= 5.0,
          "-99 after " + std::to_string(seconds) + " s, not about 2 s");
    CheckEq(std::string(text), std::string("untouched"), "ReadCard with no answer leaves the text");
    CheckEq(dll->ClosePort(handle), 1, "ClosePort on the silent encoder");
}

bool ParsePorts(int argc, char **argv, Ports &ports)
{
    std::map<std::string, int32_t *> options = {{"--encoder", &ports.encoder},
                                                {"--silent", &ports.silent},
                                                {"--missing", &ports.missing},
                                                {"--denied", &ports.denied},
                                                {"--not-serial", &ports.notSerial}};
    // The options come in pairs. A name without a value after it stops the loop, and the final
    // test below then rejects it.
    for (int i = 1; i + 1 < argc; i += 2) {
        const auto option = options.find(argv[i]);
        // atoi gives 0 for text that is not a number, which the 1 to 8 range rejects.
        const int value = std::atoi(argv[i + 1]);
        if (option == options.end() || value < 1 || value > 8)
            return false;
        *option->second = value;
        // Removed once seen, so an option given twice is not found the second time and fails.
        options.erase(option);
    }
    // All five options were seen, and an odd argc means the program name plus whole pairs: 11 for
    // five options.
    return options.empty() && argc % 2 == 1;
}

} // namespace

int main(int argc, char **argv)
{
    Ports ports;
    if (!ParsePorts(argc, argv, ports)) {
        std::fprintf(stderr,
                     "usage: %s --encoder N --silent N --missing N --denied N --not-serial N\n"
                     "(each a COM port number, 1 to 8)\n",
                     argv[0]);
        return 2;
    }
    // Unbuffered, so each group's line appears at once, even if a later call hangs or crashes.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    en24dll::Library dll;
    std::string error;
    // Without the library nothing else can be checked, so a failed load ends the run with 1.
    if (!Group("EN24_C1.dll loaded by name, its 27 exports found", [&] {
            Check(dll.Load("EN24_C1.dll", error), error);
            // A note on whether the test runs as a 32-bit or 64-bit program.
            g_notes.push_back(std::to_string(sizeof(void *) * 8) + "-bit");
        }))
        return 1;

    Group("version information", [&] {
        CheckEq(VersionText("EN24_C1.dll", "FileVersion"), std::string(NORVIK_VERSION),
                "FileVersion");
        CheckEq(VersionText("EN24_C1.dll", "OriginalFilename"), std::string("EN24_C1.dll"),
                "OriginalFilename");
    });
    Group("test and hex_str, no port", [&] { NoPort(dll); });
    Group("open and close", [&] { OpenAndClose(dll, ports); });
    Group("open failures: -80, -81, -84, -83", [&] { OpenFailures(dll, ports); });
    Group("a handle the library did not open", [&] { ForeignHandle(dll); });
    Group("EN24_COMn names the device", [&] { PortNamedByEnvironment(dll, ports); });

    // One handle is shared by the groups below, in order. The reads expect the erased card the
    // encoder starts with, the guest card and master card each overwrite the card, and erasing
    // comes last.
    const int32_t handle = dll->OpenPort(ports.encoder, 9600);
    Group("the encoder opened",
          [&] { Check(handle > 0, "OpenPort on the encoder, got " + std::to_string(handle)); });
    if (handle > 0) {
        Group("read and read with serial", [&] { ReadCards(dll, handle); });
        Group("guest card written, read back through GetCardInfo",
              [&] { GuestCardWrittenAndReadBack(dll, handle); });
        Group("staff card (master)", [&] { StaffCard(dll, handle); });
        Group("erase", [&] { Erase(dll, handle); });
        Group("the encoder closed",
              [&] { CheckEq(dll->ClosePort(handle), 1, "ClosePort on the encoder"); });
    }
    // Runs even when the encoder could not be opened, and takes about two seconds.
    Group("silent encoder: -99", [&] { SilentEncoder(dll, ports); });

    std::printf("%s: %zu failed checks\n", g_failures.empty() ? "passed" : "FAILED",
                g_failures.size());
    // 1 for any failed check, 0 only when every check passed.
    return g_failures.empty() ? 0 : 1;
}
