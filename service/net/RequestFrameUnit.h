// Framing of the requests that end in one 0x00 byte, and the UTF-8 check of
// their text. Knows no protocol beyond that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Framing: a request is at most this many bytes followed by one 0x00.
constexpr size_t MaxRequestBytes = 16384;

// Collects the bytes of one request as they arrive.
class TRequestFrame {
public:
    enum class TState { NeedMore, Complete, TooLong };

    // Takes the next bytes from the connection; bytes after the 0x00 are
    // dropped. Once Complete or TooLong, further bytes change nothing.
    TState Add(std::string_view bytes);
    TState State() const { return State_; }
    // The bytes before the 0x00 (Complete only).
    const std::string &Request() const { return Bytes_; }

private:
    std::string Bytes_;
    TState State_ = TState::NeedMore;
};

// The request text when the bytes are valid UTF-8 (four-byte characters
// included), else the empty text.
std::string DecodeRequestText(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);
