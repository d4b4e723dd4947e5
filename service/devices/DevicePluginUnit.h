// Member card devices and police objects from plug-ins: shared libraries
// built against include/NorvikDevicePlugin.h, loaded at start before the
// listener exists.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class TBaseMember;
class TBasePolice;
class TDeviceProcess;
class TLogFile;
struct TDeviceLimits;

// A plug-in that cannot be used. The text names the file and what is wrong
// with it (missing, not a plug-in, another interface version, a function
// missing, no device made).
class EPluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One loaded plug-in and the device it made, in the device process
// (NorvikDeviceHost). Calls into the plug-in are made one at a time.
class TDevicePlugin {
public:
    // Takes each line the plug-in logs, from any thread.
    using TLog = std::function<void(const std::string &)>;
    // mode: PoliceInterfaceMode or MemberInterfaceMode. Loads the file, checks
    // the factory, the interface version and every function of the table and
    // makes the device; dataDir (ending in '/') is handed to the plug-in, log
    // takes its lines. Throws EPluginError.
    TDevicePlugin(int mode, const std::string &path, const std::string &dataDir, TLog log);
    // Frees the device, then unloads the file.
    ~TDevicePlugin();
    TDevicePlugin(const TDevicePlugin &) = delete;
    TDevicePlugin &operator=(const TDevicePlugin &) = delete;

    const std::string &Path() const;
    TBaseMember *Member() const; // the member card device (member plug-ins)
    TBasePolice *Police() const; // the police object (police plug-ins)

private:
    class TImpl;
    std::unique_ptr<TImpl> Impl_;
};

// The device of an interface mode, run in a device process of its own
// (TDeviceProcess) and installed as the process-wide member card device or
// police object while this lives, taken out again before it is freed. Door
// lock mode: nothing is started.
class TInterfaceDevice {
public:
    // The device process's program, NorvikDeviceHost beside the executable.
    static std::string HostProgram();
    // pluginPath given: that file, which must load (else EPluginError).
    // Empty: the mode's plug-in file beside the executable when it is there;
    // when it is not, no device is installed and the mode's no-device answers
    // hold. A file that is there but cannot be used throws EPluginError.
    TInterfaceDevice(int mode, const std::string &pluginPath, const std::string &dataDir,
                     TLogFile &log, const TDeviceLimits &limits);
    ~TInterfaceDevice();
    TInterfaceDevice(const TInterfaceDevice &) = delete;
    TInterfaceDevice &operator=(const TInterfaceDevice &) = delete;

    bool Installed() const { return Process_ != nullptr; }
    // What is in use, for the start-up lines: "member card device from PATH",
    // or, with none installed, why ("no member card device: PATH is not
    // there; every request is answered 500"); empty in door lock mode.
    const std::string &Description() const { return Description_; }

private:
    std::unique_ptr<TDeviceProcess> Process_;
    std::unique_ptr<TBaseMember> Member_;
    std::unique_ptr<TBasePolice> Police_;
    std::string Description_;
};
