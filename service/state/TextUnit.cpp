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

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t cut = maxBytes;
    const auto continues = [&text](size_t at) {
        return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    // Not inside a character: a character has three continuation bytes at
    // most, so a longer run of them is no UTF-8 and is cut where it lies.
    while (cut > 0 && maxBytes - cut < 3 && continues(cut))
        --cut;
    if (continues(cut))
        cut = maxBytes;
    return text.substr(0, cut);
}

std::string LoggedRequestText(const std::string &text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    return std::string(Utf8Prefix(text, maxBytes)) + "...(共" + std::to_string(text.size()) +
           "字节)";
}

namespace {

// The length of the line break at the start of text, 0 when it starts with none.
size_t LineBreakLength(std::string_view text)
{
    if (text.empty())
        return 0;
    switch (text[0]) {
    case '\r':
        return text.size() > 1 && text[1] == '\n' ? 2 : 1;
    case '\n':
    case '\v':
    case '\f':
    case '\x1c':
    case '\x1d':
    case '\x1e':
        return 1;
    default:
        break;
    }
    if (text.substr(0, 2) == "\xC2\x85")
        return 2;
    if (text.substr(0, 3) == "\xE2\x80\xA8" || text.substr(0, 3) == "\xE2\x80\xA9")
        return 3;
    return 0;
}

} // namespace

std::string MarkedLogMessage(std::string_view message)
{
    std::string marked;
    marked.reserve(message.size());
    while (!message.empty()) {
        const size_t lineBreak = LineBreakLength(message);
        if (lineBreak == 0) {
            marked += message.front();
            message.remove_prefix(1);
            continue;
        }
        marked.append(message.substr(0, lineBreak));
        marked.append(LogContinuationMark);
        message.remove_prefix(lineBreak);
    }
    return marked;
}

bool CouldPassForStamp(std::string_view line)
{
    if (line.empty() || LineBreakLength(line) > 0)
        return false;
    const auto first = static_cast<unsigned char>(line.front());
    return first <= ' ' || first > '~' || (first >= '0' && first <= '9');
}
