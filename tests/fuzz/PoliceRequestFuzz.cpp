// The police request path: bytes from the connection through the framing,
// the UTF-8 check and the police handler, with a police object whose guest
// has any texts (as a plug-in could give them).
//
// Input (FuzzedDataProvider): a control byte (bit 0: no police object, bit 1:
// no guest, bits 2-7: the bytes arrive in pieces of 1 + 5 * this value), the
// guest's ten texts, then the bytes the client sends.
//
// Checked beyond the sanitizers: a request is answered once, unless the
// guest's GenderID is not an integer; the answer is one XML document ended
// by a 0x00 that carries the guest's texts byte for byte, IdCardTypeID 11
// and SalutationID one more than GenderID.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>

#include "BasePoliceUnit.h"
#include "LogFileUnit.h"
#include "PoliceMessageHandlerUnit.h"
#include "RequestFuzzSupport.h"

namespace {

class TFuzzPolice : public TBasePolice {
public:
    std::optional<TGuest> Guest;
    std::optional<TGuest> GetGuest() override { return Guest; }
};

TLogFile &Log()
{
    static TLogFile log(FuzzFolder() / "police.LOG");
    static unsigned uses = 0;
    if (++uses % 5000 == 0)
        std::remove(log.FileName().c_str()); // a long run does not fill the disk
    return log;
}

void CheckAnswer(const std::string &answer, const std::optional<TGuest> &guest)
{
    pugi::xml_document document;
    const pugi::xml_node root = ParsedAnswer(document, answer, "PoliceResponse");
    const pugi::xml_node element = root.child("Guest");
    FUZZ_CHECK(guest.has_value() == !element.empty());
    if (!guest)
        return;
    const struct {
        const char *name;
        const std::string &value;
    } fields[] = {
        {"RoomNo", guest->RoomNo},           {"EnterTime", guest->EnterTime},
        {"IdCardNo", guest->IdCardNo},       {"Name", guest->Name},
        {"Nationality", guest->Nationality}, {"GenderID", guest->GenderID},
        {"CountryCode", guest->CountryCode}, {"ProvinceCode", guest->ProvinceCode},
        {"Address", guest->Address},         {"Birthday", guest->Birthday},
    };
    for (const auto &field : fields)
        FUZZ_CHECK(element.child_value(field.name) == field.value);
    FUZZ_CHECK(std::string(element.child_value("IdCardTypeID")) == "11");
    const int64_t gender = *SignedInteger(guest->GenderID);
    FUZZ_CHECK(element.child_value("SalutationID") == std::to_string(gender + 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const uint8_t control = input.ConsumeIntegral<uint8_t>();
    TFuzzPolice police;
    TGuest guest;
    for (std::string *field : {&guest.RoomNo, &guest.EnterTime, &guest.IdCardNo, &guest.Name,
                               &guest.Nationality, &guest.GenderID, &guest.CountryCode,
                               &guest.ProvinceCode, &guest.Address, &guest.Birthday})
        *field = DeviceText(input.ConsumeRandomLengthString(40));
    if ((control & 2) == 0)
        police.Guest = guest;
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    const std::optional<std::string> text = FramedRequest(bytes, 1 + 5 * (control >> 2));
    if (!text)
        return 0;
    const bool installed = (control & 1) == 0;
    SetCurrentPolice(installed ? &police : nullptr);
    const THandled handled = Handled<ERequestError>(TPoliceMessageHandler(Log(), 64), *text);
    SetCurrentPolice(nullptr);

    const std::optional<TGuest> &reported = installed ? police.Guest : std::nullopt;
    const bool readableGender = !reported || SignedInteger(reported->GenderID).has_value();
    FUZZ_CHECK(handled.Ended == !readableGender);
    FUZZ_CHECK(handled.Answers == (handled.Ended ? 0 : 1));
    if (handled.Answers == 1)
        CheckAnswer(handled.Answer, reported);
    return 0;
}
