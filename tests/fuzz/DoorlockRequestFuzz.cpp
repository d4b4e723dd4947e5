// The door lock request path as the listener runs it: bytes from the
// connection through the framing, the UTF-8 check and the handler, with a lock
// driver that writes no card but refuses what the real one refuses and takes
// its numbers from the real counter. Option.ini, the log and Client.mdb are
// real files.
//
// Input: one control byte, then the bytes the client sends.
//   bits 0-1  which of four Option.ini set-ups (below)
//   bit 2     the lock fails to write, read or erase
//   bits 3-7  the bytes arrive in pieces of 1 + 7 * this value
//
// Checked beyond the sanitizers: the frame does not depend on how the bytes
// are split; at most one answer; an answer is one XML
// document ended by a 0x00, a <DoorResponse> whose code and message agree
// with what the lock did and whose card number is the one the lock used (a
// card refused for its stay fails without the lock); a
// request that is not answered ends by one of the errors the listener
// expects; no number is taken for a card the lock refuses.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoorlockMessageHandlerUnit.h"
#include "FuzzDoorlock.h"
#include "RequestFuzzSupport.h"

namespace {

// Four set-ups that reach the handler's and the record store's branches.
constexpr std::array<const char *, 4> OptionIni = {
    "[DoorlockOption]\r\nHotelID=1\r\nCurrentCardNo=1\r\n",
    "[DoorlockOption]\r\nHotelID=16382\r\nCurrentCardNo=16777213\r\nUseNativeDoorlockDb=1\r\n"
    "SaveDoorlockRecord=1\r\n[SysOption]\r\nLogRequestBytes=7\r\n",
    "[DoorlockOption]\r\nHotelID=+12\r\nSaveDoorlockRecord=1\r\nDelayMinutes=30\r\n"
    "DelayMinutes2=-15\r\n[SysOption]\r\nLogRequestBytes=0\r\n",
    "[DoorlockOption]\r\nHotelID=0\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"
    "DelayMinutes=-2147483648\r\nDelayMinutes2=2147483647\r\n",
};

TServiceState &StateFor(size_t setup)
{
    static std::vector<TFuzzState> setups(OptionIni.begin(), OptionIni.end());
    return setups[setup].Use();
}

void CheckAnswer(const std::string &answer, const TLockCall &call, bool succeed)
{
    pugi::xml_document document;
    const pugi::xml_node root = ParsedAnswer(document, answer, "DoorResponse");
    const std::string code = root.child_value("ResultCode");
    const std::string cardNo = root.child_value("CardNo");
    // A stay that ends before it starts is refused before the lock is asked.
    if (call.Kind == TLockCall::TKind::None) {
        FUZZ_CHECK(code == "500" && cardNo == "0" &&
                   std::string(root.child_value("ResultMessage")) == "发卡失败");
        return;
    }
    const bool ok = succeed && !call.Refused;
    FUZZ_CHECK(code == (ok ? "200" : "500"));
    switch (call.Kind) {
    case TLockCall::TKind::Write:
        FUZZ_CHECK(cardNo == std::to_string(call.CardNo));
        break;
    case TLockCall::TKind::Read:
        FUZZ_CHECK(cardNo == (ok ? std::to_string(call.CardNo) : "0"));
        break;
    default:
        FUZZ_CHECK(cardNo == "0");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    TServiceState &state = StateFor(control & 3);
    TFuzzDoorlock lock;
    lock.State = &state;
    lock.Succeed = (control & 4) == 0;

    const std::optional<std::string> text = FramedRequest(bytes, 1 + 7 * (control >> 3));
    if (!text)
        return 0;

    const std::string counterBefore = CounterIn(state);
    SetCurrentDoorlock(&lock);
    const THandled handled =
        Handled<ERequestError, EConvertError>(TDoorlockMessageHandler(state), *text);
    SetCurrentDoorlock(nullptr);

    FUZZ_CHECK(handled.Answers <= 1);
    if (handled.Answers == 1)
        CheckAnswer(handled.Answer, lock.Call, lock.Succeed);
    else
        FUZZ_CHECK(handled.Ended || lock.Call.Kind == TLockCall::TKind::None);
    if (lock.Call.Kind != TLockCall::TKind::Write || lock.Call.Refused)
        FUZZ_CHECK(CounterIn(state) == counterBefore);
    return 0;
}
