// Small text rules shared by the service's units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The text without leading and trailing characters up to 32 (blanks and
// control characters), as typed passwords and a request's type are read.
// Multi-byte UTF-8 characters never contain such bytes.
inline std::string_view TrimBlanksAndControls(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

// The text with its line breaks turned into blanks, so that an error message
// stays one line of the log.
inline std::string OneLineText(std::string text)
{
    for (char &c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// A signed decimal integer within 32 bits: an optional sign and digits,
// nothing else. nullopt for any other text.
std::optional<int32_t> SignedInteger(std::string_view text);

// The text whole when it has at most maxBytes, else cut after the last whole
// UTF-8 character within maxBytes (bytes that are no UTF-8 count as
// characters of their own). Every text from outside that is logged or stored
// is cut by this.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);

// The request's text as the log takes it: whole when it has at most maxBytes,
// else cut by Utf8Prefix and followed by "...(共<bytes>字节)", so that large
// requests cannot fill the disk.
std::string LoggedRequestText(const std::string &text, size_t maxBytes);

// What begins every line of the log after the first line of a message. A
// time stamp begins with a digit, never with a blank, so no line that text
// from outside brings into the log can pass for a line of the service's own.
inline constexpr std::string_view LogContinuationMark = "  | ";

// The message with LogContinuationMark after each of its line breaks: CR LF,
// CR and LF, and the characters other viewers and tools break lines at (VT,
// FF, FS, GS, RS, and in UTF-8 NEL, LS and PS). The breaks stay as they are.
std::string MarkedLogMessage(std::string_view message);

// Whether a text's first line, set at the start of a line of the log, could
// be taken for a stamp: it begins with a character that is not visible ASCII
// (a blank, a control, an invisible or a full-width character) or with a
// digit. An empty line could not.
bool CouldPassForStamp(std::string_view line);
