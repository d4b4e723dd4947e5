/*
 * Keeps the process-wide interface mode in an atomic, with a fixed table of what each mode
 * selects, looked up by number or command-line name.
 */
#include "InterfaceModeUnit.h"

#include <atomic>

#include "SysOptionUnit.h"

namespace {

// Atomic, so any thread reads the mode without a lock; it stays 0 until set.
std::atomic<int> InterfaceMode_{0};

// Door lock mode names no plug-in file ("").
constexpr TInterfaceModeInfo Modes[] = {
    {DoorlockInterfaceMode, "doorlock", "Kelvane门锁接口", "门锁接口监听服务器已经启动...",
     "DoorlockPortNo", ""},
    {PoliceInterfaceMode, "police", "Kelvane公安接口", "公安接口监听服务器已经启动...",
     "PolicePortNo", "NorvikPoliceDevice.so"},
    {MemberInterfaceMode, "member", "Kelvane会员卡接口", "会员卡接口监听服务器已经启动...",
     "MemberPortNo", "NorvikMemberDevice.so"},
};

} // namespace

int InterfaceMode() { return InterfaceMode_.load(); }

void SetInterfaceMode(int mode) { InterfaceMode_.store(mode); }

const TInterfaceModeInfo *FindInterfaceMode(int mode)
{
    for (const TInterfaceModeInfo &info : Modes)
        if (info.Mode == mode)
            return &info;
    return nullptr;
}

const TInterfaceModeInfo *FindInterfaceMode(std::string_view name)
{
    for (const TInterfaceModeInfo &info : Modes)
        if (name == info.Name)
            return &info;
    return nullptr;
}

int32_t InterfacePortNo(const TSysOption &sysOption, int mode)
{
    switch (mode) {
    case PoliceInterfaceMode:
        return sysOption.PolicePortNo;
    case MemberInterfaceMode:
        return sysOption.MemberPortNo;
    // Any mode other than 2 or 3, 0 included, listens on DoorlockPortNo.
    default:
        return sysOption.DoorlockPortNo;
    }
}
