#include "OptionUnit.h"

#include <limits>

#include "OptionKeyUnit.h"

namespace {

// Card numbers run from 0 to FFFFFD: after 16777213 comes 0.
constexpr int64_t CardNoModulus = 16777214;

// Saved in this order: a key new to the file goes after those saved before
// it. The section's two spellings are those the file has always been written
// with; they name one section. Password was read as DoorLockOption and
// written as DoorlockOption: only the spelling written can reach the file,
// and PortName makes the section before it.
constexpr TOptionKey<TOption> OptionKeys[] = {
    {"DoorlockOption", "PortName", &TOption::PortName, "COM1"},
    {"DoorlockOption", "Password", &TOption::Password, "80617"},
    {"DoorlockOption", "HotelID", &TOption::HotelID, ""},
    {"DoorlockOption", "LLock", &TOption::LLock, false},
    {"DoorLockOption", "CurrentCardNo", &TOption::CurrentCardNo, 1},
    {"DoorlockOption", "CardYears", &TOption::CardYears, "", TOptionKey<TOption>::NeverSaved},
    // Written by SetCurrentCardNo alone.
    {"DoorlockOption", "LastSharedCardNo", &TOption::LastSharedCardNo, -1,
     TOptionKey<TOption>::NeverSaved},
};

} // namespace

TOption::TOption(std::string fileName) : FileName(std::move(fileName)) {}

std::vector<TOptionName> TOption::KeyNames() { return OptionNames(OptionKeys); }

void TOption::Load()
{
    std::lock_guard<std::mutex> hold(Lock_);
    LoadOptionKeys(OptionKeys, FileName, *this);
    if (LastSharedCardNo < 0 || LastSharedCardNo >= CardNoModulus)
        LastSharedCardNo = -1;
}

en24::CardYears TOption::CardYearRule() const
{
    return en24::ParseCardYears(CardYears).value_or(en24::CardYears::From2000To2015);
}

void TOption::Save()
{
    std::lock_guard<std::mutex> hold(Lock_);
    SaveLocked();
}

void TOption::SaveLocked(const TIniWrites *more)
{
    TIniWrites writes;
    AddSavedOptionKeys(OptionKeys, *this, writes);
    if (more != nullptr)
        writes.Append(*more);
    TIniFile(FileName).Write(writes);
}

int TOption::GetPortNo() const
{
    static const char *const Names[] = {"COM1", "COM2", "COM3", "COM4",
                                        "COM5", "COM6", "COM7", "COM8"};
    for (int i = 0; i < 8; ++i)
        if (PortName == Names[i])
            return i + 1;
    // Not a port the encoder can be on; the library opens COM1 for it.
    return 0;
}

int64_t TOption::NextCardNo()
{
    std::lock_guard<std::mutex> hold(Lock_);
    // The remainder keeps the sign of the number: a negative counter written
    // by hand counts up towards 0.
    CurrentCardNo = CurrentCardNo == std::numeric_limits<int64_t>::max()
                        ? (CurrentCardNo % CardNoModulus + 1) % CardNoModulus
                        : (CurrentCardNo + 1) % CardNoModulus;
    SaveLocked();
    return CurrentCardNo;
}

void TOption::SetCurrentCardNo(int64_t cardNo)
{
    std::lock_guard<std::mutex> hold(Lock_);
    CurrentCardNo = cardNo;
    LastSharedCardNo = cardNo;
    TIniWrites lastShared;
    lastShared.WriteInteger("DoorlockOption", "LastSharedCardNo",
                            static_cast<int32_t>(LastSharedCardNo));
    SaveLocked(&lastShared);
}
