// The Option.ini reader and writer on any file content: the service's three
// option sets load from it, and a key written reads back as written while
// every other key keeps its value and every other line stays where it was.
// Two keys written as a set leave the bytes that their single writes leave.
//
// Input: one byte choosing the key to write (modulo the count of keys) and
// the second key of the set (the rest of the division), the value to write
// (up to 64 bytes, as FuzzedDataProvider cuts it), then the file's content.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "IniFileUnit.h"
#include "ListenerOptionUnit.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"

namespace {

struct TKey {
    const char *Section;
    const char *Name;
};

// Names as the service spells them, and in other letter cases and with
// blanks, which name the same key.
constexpr std::array<TKey, 9> Keys = {{
    {"DoorlockOption", "PortName"},
    {"DoorLockOption", "CurrentCardNo"},
    {"doorlockoption", "HOTELID"},
    {"DoorlockOption", "Password"},
    {"SysOption", "DoorlockPortNo"},
    {" SysOption ", "AllowedClients"},
    {"SysOption", " LogRequestBytes"},
    {"New Section", "Key"},
    {"DoorlockOption", "Key"},
}};

std::string Folded(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::string folded(text);
    for (char &c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool SameKey(const TKey &a, const TKey &b)
{
    return Folded(a.Section) == Folded(b.Section) && Folded(a.Name) == Folded(b.Name);
}

// What reading gives back for a value written: line breaks dropped on the
// way in; blanks and one pair of outer quotes off, at most 2047 characters on
// the way out.
std::string ReadBack(const std::string &written)
{
    std::string text;
    for (char c : written)
        if (c != '\r' && c != '\n')
            text += c;
    std::string_view value = text;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    size_t characters = 0;
    for (size_t at = 0; at < value.size(); ++at)
        if ((static_cast<unsigned char>(value[at]) & 0xC0) != 0x80 && ++characters > 2047)
            return std::string(value.substr(0, at));
    return std::string(value);
}

// After a write: the old lines, at most one of them replaced, with at most
// one key line or one new section of two lines added.
bool KeepsOtherLines(const std::vector<std::string> &before, const std::vector<std::string> &after)
{
    if (after.size() == before.size()) {
        size_t differing = 0;
        for (size_t i = 0; i < before.size(); ++i)
            differing += before[i] != after[i] ? 1 : 0;
        return differing <= 1;
    }
    if (after.size() == before.size() + 1) {
        const auto first = std::mismatch(before.begin(), before.end(), after.begin());
        return std::equal(first.first, before.end(), first.second + 1);
    }
    if (after.size() == before.size() + 2)
        return std::equal(before.begin(), before.end(), after.begin());
    return false;
}

// Decimal text that reads as a 32-bit number with nothing around it.
bool PlainDecimal(const std::string &text, int32_t &value)
{
    const char *first = text.data(), *last = text.data() + text.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    return first != last && error == std::errc() && end == last;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const uint8_t choice = input.ConsumeIntegral<uint8_t>();
    const TKey &written = Keys[choice % Keys.size()];
    const TKey &second = Keys[choice / Keys.size() % Keys.size()];
    const std::string value = input.ConsumeRandomLengthString(64);
    const std::string content = input.ConsumeRemainingBytesAsString();

    const std::string fileName = FuzzFolder() / "Option.ini";
    WriteWholeFile(fileName, content);

    // Whatever the file holds, the options load.
    TOption option(fileName);
    option.Load();
    TSysOption sysOption(fileName);
    sysOption.Load();
    TListenerOption listenerOption(fileName);
    listenerOption.Load();

    TIniFile ini(fileName);
    std::array<std::string, Keys.size()> before;
    for (size_t i = 0; i < Keys.size(); ++i) {
        before[i] = ini.ReadString(Keys[i].Section, Keys[i].Name, "\x01missing");
        // An integer is read as its text says, or not at all.
        const int32_t one = ini.ReadInteger(Keys[i].Section, Keys[i].Name, 1);
        const int32_t two = ini.ReadInteger(Keys[i].Section, Keys[i].Name, 2);
        int32_t decimal = 0;
        if (PlainDecimal(before[i], decimal))
            FUZZ_CHECK(one == decimal && two == decimal);
        else if (one != two)
            FUZZ_CHECK(one == 1 && two == 2);
    }

    ini.WriteString(written.Section, written.Name, value);
    const std::string after = ReadWholeFile(fileName);
    FUZZ_CHECK(ini.ReadString(written.Section, written.Name, "\x01missing") == ReadBack(value));
    for (size_t i = 0; i < Keys.size(); ++i)
        if (!SameKey(Keys[i], written))
            FUZZ_CHECK(ini.ReadString(Keys[i].Section, Keys[i].Name, "\x01missing") == before[i]);
    FUZZ_CHECK(KeepsOtherLines(SplitIniLines(content), SplitIniLines(after)));
    // Every line ends in CRLF, and the save left no temporary file behind.
    FUZZ_CHECK(after.size() >= 2 && after.compare(after.size() - 2, 2, "\r\n") == 0);
    for (size_t at = after.find('\n'); at != std::string::npos; at = after.find('\n', at + 1))
        FUZZ_CHECK(at > 0 && after[at - 1] == '\r');
    FUZZ_CHECK(TIniFile::RemoveStaleTemporaryFiles(fileName) == 0);

    const std::string secondValue(value.rbegin(), value.rend());
    ini.WriteString(second.Section, second.Name, secondValue);
    const std::string oneAtATime = ReadWholeFile(fileName);
    WriteWholeFile(fileName, content);
    TIniWrites writes;
    writes.WriteString(written.Section, written.Name, value);
    writes.WriteString(second.Section, second.Name, secondValue);
    ini.Write(writes);
    FUZZ_CHECK(ReadWholeFile(fileName) == oneAtATime);
    FUZZ_CHECK(TIniFile::RemoveStaleTemporaryFiles(fileName) == 0);
    return 0;
}
