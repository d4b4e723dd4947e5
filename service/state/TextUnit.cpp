#include "TextUnit.h"

#include <charconv>

std::optional<int32_t> SignedInteger(std::string_view text)
{
    const char *first = text.data();
    const char *last = first + text.size();
    // One sign at most: from_chars takes a '-' of its own, so a '+' is
    // dropped only when a digit follows it.
    if (last - first > 1 && *first == '+' && first[1] != '-')
        ++first;
    int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (first == last || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

std::string LoggedRequestText(const std::string &text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a character
    return text.substr(0, cut) + "...(共" + std::to_string(text.size()) + "字节)";
}
