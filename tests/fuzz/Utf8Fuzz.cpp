// The UTF-8 check of requests against a decoder written here from the rules
// (shortest form, no surrogates, nothing beyond U+10FFFF), and what depends on
// it: the decoded request text and the log's shortened copy of it.
//
// Input: one byte for the log's length limit, then the bytes to check.
#include <cstdint>
#include <string>
#include <string_view>

#include "DoorlockMessageHandlerUnit.h"
#include "FuzzSupport.h"

namespace {

// Decodes code point by code point: the lead byte gives the length, the
// continuation bytes the rest of the bits; the value must need that length.
bool ReferenceUtf8(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length;
        uint32_t value;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (bytes.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = value << 6 | (next & 0x3F);
        }
        static constexpr uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < Least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t limit = data[0];
    const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);

    const bool valid = IsValidUtf8(bytes);
    FUZZ_CHECK(valid == ReferenceUtf8(bytes));
    const std::string text = DecodeRequestText(bytes);
    FUZZ_CHECK(valid ? text == bytes : text.empty());

    // The log's copy: whole, or a prefix of whole characters within the
    // limit followed by the note of the full length; valid UTF-8 either way.
    const std::string logged = LoggedRequestText(text, limit);
    FUZZ_CHECK(IsValidUtf8(logged));
    if (text.size() <= limit) {
        FUZZ_CHECK(logged == text);
    } else {
        const std::string note = "...(共" + std::to_string(text.size()) + "字节)";
        FUZZ_CHECK(logged.size() >= note.size());
        const size_t kept = logged.size() - note.size();
        FUZZ_CHECK(kept <= limit && kept + 3 >= limit);
        FUZZ_CHECK(logged.compare(kept, std::string::npos, note) == 0);
        FUZZ_CHECK(text.compare(0, kept, logged, 0, kept) == 0);
    }
    return 0;
}
