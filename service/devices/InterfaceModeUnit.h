// The interface the service serves, set once at start: 1 door lock,
// 2 police, 3 member card; and what each of them selects.
#pragma once

#include <cstdint>
#include <string_view>

class TSysOption;

constexpr int DoorlockInterfaceMode = 1;
constexpr int PoliceInterfaceMode = 2;
constexpr int MemberInterfaceMode = 3;

int InterfaceMode(); // 0 until set
void SetInterfaceMode(int mode);

// What an interface mode selects. Texts are UTF-8.
struct TInterfaceModeInfo {
    int Mode;
    const char *Name;         // on the command line: "doorlock", "police", "member"
    const char *Title;        // window and application title
    const char *StartLine;    // the listener's start line
    const char *PortOption;   // the key in [SysOption] of Option.ini
    const char *DevicePlugin; // the device plug-in's file beside the program; "" for none
};

// Modes 1 to 3; nullptr for any other.
const TInterfaceModeInfo *FindInterfaceMode(int mode);
// By the name on the command line; nullptr for an unknown name.
const TInterfaceModeInfo *FindInterfaceMode(std::string_view name);
// The port the mode listens on: DoorlockPortNo, PolicePortNo or MemberPortNo.
int32_t InterfacePortNo(const TSysOption &sysOption, int mode);

// The listener's stop line, the same in every mode.
constexpr const char *ListenerStopLine = "接口监听服务器已经停止。";
