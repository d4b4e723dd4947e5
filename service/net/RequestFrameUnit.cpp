/*
 * Collects bytes up to a terminating 0x00 into one bounded request and checks that its text is
 * well-formed UTF-8; Add fixes the frame's state once Complete or TooLong, and DecodeRequestText
 * turns a request into text through IsValidUtf8.
 */
#include "RequestFrameUnit.h"

TRequestFrame::TState TRequestFrame::Add(std::string_view bytes)
{
    if (State_ != TState::NeedMore)
        return State_;
    const size_t end = bytes.find('\0');
    const std::string_view request = bytes.substr(0, end);
    // Only bytes before the 0x00 count: with 16000 buffered, 500 more without a 0x00 make 16500 >
    // 16384, and the frame turns TooLong and releases its buffer.
    if (Bytes_.size() + request.size() > MaxRequestBytes) {
        State_ = TState::TooLong;
        Bytes_.clear();
        Bytes_.shrink_to_fit();
        return State_;
    }
    Bytes_.append(request);
    if (end != std::string_view::npos)
        State_ = TState::Complete;
    return State_;
}

bool IsValidUtf8(std::string_view bytes)
{
    size_t i = 0;
    const size_t n = bytes.size();
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // A sequence cut off by the end of the bytes fails here, as k < n is checked first.
    auto continuation = [&](size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return k < n && at(k) >= low && at(k) <= high;
    };
    while (i < n) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            i += 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (!continuation(i + 1))
                return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // no overlong forms (E0 80..9F) and no surrogates (ED A0..BF)
            const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = c == 0xED ? 0x9F : 0xBF;
            if (!continuation(i + 1, low, high) || !continuation(i + 2))
                return false;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // no overlong forms (F0 80..8F) and nothing beyond U+10FFFF
            const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
            if (!continuation(i + 1, low, high) || !continuation(i + 2) || !continuation(i + 3))
                return false;
            i += 4;
        } else {
            // Lead bytes 80..C1 (stray continuations and overlong two-byte forms) and F5..FF land
            // here.
            return false;
        }
    }
    return true;
}

std::string DecodeRequestText(std::string_view bytes)
{
    // Invalid bytes and an empty request both give the empty text.
    return IsValidUtf8(bytes) ? std::string(bytes) : std::string();
}
