// Card decoding on any record and any read text: the card info text that
// GetCardInfo hands out, the fields by kind, record texts; and the guest card
// built from any lock number and check-out text, decoded again.
//
// Input (FuzzedDataProvider): a 12-byte record, the bytes of a read text (as
// a caller of the decoder might pass them), a record text, and the
// arguments of a guest card.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <strings.h>

#include "CardInfo.h"
#include "CardRecord.h"
#include "FuzzSupport.h"

namespace {

using en24::CardRecord;

bool Digits(const char *text, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

int Number(const char *text, size_t pos, size_t width)
{
    int value = 0;
    for (size_t i = 0; i < width; ++i)
        value = value * 10 + (text[pos + i] - '0');
    return value;
}

void CheckRecord(const CardRecord &record)
{
    const en24::CardKind kind = en24::KindOf(record);
    FUZZ_CHECK(en24::KindName(kind) != nullptr);
    FUZZ_CHECK(en24::CardNumberOf(record) >= 0 && en24::CardNumberOf(record) <= 0xFFFFFF);
    FUZZ_CHECK(en24::HotelIdOf(record) >= 0 && en24::HotelIdOf(record) <= 0x3FFF);

    // Every packed field unpacks to values that pack back to the same bytes.
    const en24::LockNumber lock = en24::UnpackLockNumber(record[6], record[7]);
    FUZZ_CHECK(lock.building <= 7 && lock.floor <= 63 && lock.room <= 127);
    const auto lockBytes = en24::PackLockNumber(lock);
    FUZZ_CHECK(lockBytes[0] == record[6] && lockBytes[1] == record[7]);
    const auto timeBytes = en24::PackTime(en24::UnpackTime(record.data() + 9));
    FUZZ_CHECK(std::memcmp(timeBytes.data(), record.data() + 9, 3) == 0);
    const auto periodBytes = en24::PackPeriod(en24::UnpackPeriod(record.data() + 8));
    FUZZ_CHECK(std::memcmp(periodBytes.data(), record.data() + 8, 4) == 0);

    // The record text reads back as the record.
    char text[25];
    en24::WriteRecordText(record, text);
    FUZZ_CHECK(std::strlen(text) == 24 && en24::ParseRecordText(text) == record);

    // The card info of a read reply carrying this record, as the library
    // makes it: sync byte, one byte, status 01, the record, the rest.
    char readText[41];
    std::memcpy(readText, "5500", 4);
    std::memcpy(readText + 4, "01", 2);
    std::memcpy(readText + 6, text, 24);
    std::memcpy(readText + 30, "1122334455", 11);
    char info[23] = {};
    FUZZ_CHECK(en24::DecodeCardInfo(readText, info) == en24::CardNumberOf(record));
    FUZZ_CHECK(info[0] == text[6] && Digits(info, 1, 22));
    FUZZ_CHECK(Number(info, 1, 5) == en24::HotelIdOf(record));
    FUZZ_CHECK(Number(info, 6, 1) == lock.building && Number(info, 7, 2) == lock.floor &&
               Number(info, 9, 3) == lock.room);
}

// A read text as any caller could pass it: its status decides whether the
// card info is written, and nothing beyond the 22 fields is.
void CheckReadText(std::string bytes)
{
    bytes.resize(48, '0');
    char readText[49];
    std::memcpy(readText, bytes.data(), 48);
    readText[48] = '\0';
    std::array<char, 40> info;
    info.fill('?');
    const int32_t cardNo = en24::DecodeCardInfo(readText, info.data());
    if (!en24::ReadTextHasCard(readText)) {
        FUZZ_CHECK(cardNo == 0);
        for (char c : info)
            FUZZ_CHECK(c == '?');
        return;
    }
    FUZZ_CHECK(cardNo >= 0 && cardNo <= 0xFFFFFF);
    for (size_t i = 22; i < info.size(); ++i)
        FUZZ_CHECK(info[i] == '?');
}

void CheckGuestCard(int32_t hotelId, int32_t cardNo, const std::string &lockNo,
                    const std::string &checkOut, int32_t generation, int32_t lLock)
{
    const auto record =
        en24::BuildGuestCard(hotelId, cardNo, lockNo.c_str(), checkOut.c_str(), generation, lLock);
    const auto lock = en24::ParseLockNumber(lockNo.c_str());
    const auto time = en24::ParseTime(checkOut.c_str());
    const bool accepted = hotelId >= 0 && hotelId <= en24::kMaxHotelId &&
                          cardNo >= en24::kMinCardNo && cardNo <= en24::kMaxCardNo && lock && time;
    FUZZ_CHECK(record.has_value() == accepted);
    if (!record)
        return;
    FUZZ_CHECK(en24::KindOf(*record) == en24::CardKind::Guest);
    FUZZ_CHECK(en24::CardNumberOf(*record) == cardNo && en24::HotelIdOf(*record) == hotelId);
    const en24::LockNumber decoded = en24::UnpackLockNumber((*record)[6], (*record)[7]);
    FUZZ_CHECK(decoded.building == lock->building && decoded.floor == lock->floor &&
               decoded.room == lock->room);
    const en24::PackedTimeFields out = en24::UnpackTime(record->data() + 9);
    FUZZ_CHECK(out.year == time->year && out.month == time->month && out.day == time->day &&
               out.hour == time->hour && out.minute == time->minute);
    CheckRecord(*record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    CardRecord record{};
    const auto bytes = input.ConsumeBytes<uint8_t>(record.size());
    std::copy(bytes.begin(), bytes.end(), record.begin());
    CheckRecord(record);
    CheckReadText(input.ConsumeRandomLengthString(48));

    const std::string recordText = input.ConsumeRandomLengthString(30);
    if (const auto parsed = en24::ParseRecordText(recordText)) {
        char again[25];
        en24::WriteRecordText(*parsed, again);
        FUZZ_CHECK(recordText.size() == 24 && strncasecmp(again, recordText.c_str(), 24) == 0);
    }

    const auto hotelId = input.ConsumeIntegralInRange<int32_t>(-2, en24::kMaxHotelId + 2);
    const auto cardNo = input.ConsumeIntegral<int32_t>();
    const auto generation = input.ConsumeIntegral<int32_t>();
    const auto lLock = input.ConsumeIntegral<int32_t>();
    const std::string lockNo = input.ConsumeRandomLengthString(8);
    const std::string checkOut = input.ConsumeRemainingBytesAsString();
    CheckGuestCard(hotelId, cardNo, lockNo, checkOut, generation, lLock);
    return 0;
}
