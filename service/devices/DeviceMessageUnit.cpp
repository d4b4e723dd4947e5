/*
 * Frames and unframes the length-prefixed messages exchanged with the device process over a
 * blocking socket. EncodeDeviceMessage builds the body (a kind byte, then each text with its
 * 4-byte length) and puts the body's length in front. ReadDeviceMessage reads the 4-byte header,
 * checks it against the cap, reads the body and splits it back into texts. Short reads and writes
 * and interrupted calls are retried until the whole count has moved.
 */
#include "DeviceMessageUnit.h"

#include <cerrno>
#include <cstdint>

#include <sys/socket.h>
#include <unistd.h>

namespace {

void PutLength(std::string &bytes, size_t length)
{
    // Only the low 32 bits are written, least significant first: 300 gives the bytes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
}

uint32_t GetLength(const char *bytes)
{
    uint32_t length = 0;
    // Folds from the last byte down, which undoes PutLength.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(bytes[i]);
    return length;
}

bool ReadExactly(int descriptor, char *into, size_t count)
{
    while (count > 0) {
        const ssize_t got = ::read(descriptor, into, count);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero bytes means the other end closed in the middle of a message; that case and any
        // other error are reported as one failure.
        if (got <= 0)
            return false;
        into += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

std::string EncodeDeviceMessage(const TDeviceMessage &message)
{
    std::string body(1, message.Kind);
    for (const std::string &text : message.Texts) {
        PutLength(body, text.size());
        body += text;
    }
    std::string frame;
    PutLength(frame, body.size());
    return frame + body;
}

TDeviceRead ReadDeviceMessage(int descriptor, size_t maxBytes, TDeviceMessage &message)
{
    char header[4];
    if (!ReadExactly(descriptor, header, sizeof header))
        return TDeviceRead::Closed;
    const uint32_t length = GetLength(header);
    if (length > maxBytes)
        return TDeviceRead::TooLong;
    // A frame must hold at least its kind byte.
    if (length == 0)
        return TDeviceRead::Malformed;
    std::string body(length, '\0');
    if (!ReadExactly(descriptor, body.data(), length))
        return TDeviceRead::Closed;
    message.Kind = body[0];
    message.Texts.clear();
    // A body holding only the kind byte gives a message with no texts, and a text length of zero
    // gives an empty text.
    for (size_t at = 1; at < body.size();) {
        if (body.size() - at < 4)
            return TDeviceRead::Malformed;
        const uint32_t textLength = GetLength(body.data() + at);
        at += 4;
        if (textLength > body.size() - at)
            return TDeviceRead::Malformed;
        message.Texts.emplace_back(body, at, textLength);
        at += textLength;
    }
    return TDeviceRead::Message;
}

bool WriteDeviceBytes(int descriptor, const std::string &bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        // A process that has gone raises no SIGPIPE: the write fails.
        const ssize_t written =
            ::send(descriptor, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += static_cast<size_t>(written);
    }
    return true;
}
