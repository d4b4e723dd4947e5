// EN24_C1.dll reached the way the hotel's programs reach it: loaded by name
// with LoadLibrary, every export looked up by its plain name with
// GetProcAddress. The pointers take their types (and, on 32-bit Windows, the
// __stdcall convention) from the declarations in EN24_C1.h; nothing of the
// library is linked.
#pragma once

#include "EN24_C1.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The 27 exports.
#define EN24_EXPORTS(X)                                                                            \
    X(OpenPort)                                                                                    \
    X(ClosePort) X(Buzzer) X(test) X(hex_str) X(ReadCard) X(ReadCardSN) X(WriteRFData)             \
        X(ReadAndWriteCard) X(EraseCard) X(GetCardInfo) X(GetCardInfoSN) X(GuestCard)              \
            X(MasterCard) X(BuildingCard) X(FloorCard) X(EmergencyCard) X(CheckOutCard)            \
                X(GroupCard) X(GroupCardSet) X(LimitCard) X(TimeSetCard) X(RoomSetCard)            \
                    X(RecordCard) X(SealCard) X(SystemCard) X(GetRecord)

namespace en24dll {

struct Exports {
#define EN24_POINTER(name) decltype(&::name) name = nullptr;
    EN24_EXPORTS(EN24_POINTER)
#undef EN24_POINTER
};

class Library {
public:
    Library() = default;
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    ~Library()
    {
        if (module_ != nullptr)
            ::FreeLibrary(module_);
    }

    // Loads the DLL by file name (Windows looks beside the program first) and
    // finds every export. False with what went wrong in error.
    bool Load(const char *fileName, std::string &error)
    {
        module_ = ::LoadLibraryA(fileName);
        if (module_ == nullptr) {
            error = std::string("LoadLibrary(\"") + fileName + "\") failed, error " +
                    std::to_string(::GetLastError());
            return false;
        }
#define EN24_FIND(name)                                                                            \
    exports_.name = reinterpret_cast<decltype(&::name)>(Find(#name));                              \
    if (exports_.name == nullptr)                                                                  \
        error += std::string(error.empty() ? "not exported:" : "") + " " #name;
        EN24_EXPORTS(EN24_FIND)
#undef EN24_FIND
        return error.empty();
    }

    // GetProcAddress by name; null when the DLL has no such export.
    void *Find(const char *name) const
    {
        return reinterpret_cast<void *>(::GetProcAddress(module_, name));
    }

    const Exports &operator*() const { return exports_; }
    const Exports *operator->() const { return &exports_; }

private:
    HMODULE module_ = nullptr;
    Exports exports_;
};

} // namespace en24dll
