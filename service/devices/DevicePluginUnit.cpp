/*
 * Loads a device plug-in library and wraps its function table as the service's member card device
 * or police object. It also sets up the interface device, which runs a plug-in in a separate host
 * process. TImpl opens the library, fills the host table it hands to the plug-in's factory, and
 * checks the returned table's version and functions. It then wraps the table in a class that
 * serialises calls behind a mutex. TInterfaceDevice picks the plug-in for the mode, starts a
 * TDeviceProcess with it, and installs the hosted device in the process-wide slot, taking it out
 * again on destruction.
 */
#include "DevicePluginUnit.h"

#include <mutex>

#include <dlfcn.h>
#include <sys/stat.h>

#include "BaseMemberUnit.h"
#include "BasePoliceUnit.h"
#include "DeviceProcessUnit.h"
#include "InterfaceModeUnit.h"
#include "LogFileUnit.h"
#include "NorvikDevicePlugin.h"
#include "ServiceStateUnit.h"

namespace {

// A null text from the plug-in becomes an empty string.
std::string Text(const char *text) { return text != nullptr ? text : ""; }

// An empty text is handed to the plug-in as null rather than as an empty C string.
const char *OrNull(const std::string &text) { return text.empty() ? nullptr : text.c_str(); }

// A member card device behind a plug-in's table; one call at a time.
class TPluginMember final : public TBaseMember {
public:
    // Only a reference to the table is kept: TImpl owns the table and destroys this wrapper before
    // calling the table's Destroy.
    explicit TPluginMember(const NorvikMemberDevice &device) : Device_(device) {}

    void ShowOptions() override
    {
        std::lock_guard<std::mutex> hold(Lock_);
        Device_.ShowOptions(Device_.Context);
    }
    bool OpenDevice() override
    {
        std::lock_guard<std::mutex> hold(Lock_);
        return Device_.OpenDevice(Device_.Context) != 0;
    }
    bool CloseDevice() override
    {
        std::lock_guard<std::mutex> hold(Lock_);
        return Device_.CloseDevice(Device_.Context) != 0;
    }
    void Beep() override
    {
        std::lock_guard<std::mutex> hold(Lock_);
        Device_.Beep(Device_.Context);
    }
    bool WriteMemberCard(const std::string &cardNo, const std::string &text2,
                         const std::string &text3, const std::string &text4,
                         int32_t channel) override
    {
        std::lock_guard<std::mutex> hold(Lock_);
        // The card number is always passed as text, even when empty; only text2 to text4 become
        // null when empty.
        return Device_.WriteMemberCard(Device_.Context, cardNo.c_str(), OrNull(text2),
                                       OrNull(text3), OrNull(text4), channel) != 0;
    }
    bool ReadMemberCard(bool readFlag, std::string &cardNo, std::string &password,
                        std::string &expireDate, std::string &guestName, std::string &score,
                        int32_t channel) override
    {
        std::lock_guard<std::mutex> hold(Lock_);
        // Zeroed so any text the device leaves unset reads as empty.
        const char *texts[5] = {};
        const bool read =
            Device_.ReadMemberCard(Device_.Context, readFlag ? 1 : 0, &texts[0], &texts[1],
                                   &texts[2], &texts[3], &texts[4], channel) != 0;
        // Copied before anything else is asked of the device.
        cardNo = Text(texts[0]);
        password = Text(texts[1]);
        expireDate = Text(texts[2]);
        guestName = Text(texts[3]);
        score = Text(texts[4]);
        return read;
    }

private:
    const NorvikMemberDevice &Device_;
    std::mutex Lock_;
};

// A police object behind a plug-in's table; one call at a time.
class TPluginPolice final : public TBasePolice {
public:
    explicit TPluginPolice(const NorvikPoliceDevice &device) : Device_(device) {}

    void ShowOptions() override
    {
        std::lock_guard<std::mutex> hold(Lock_);
        Device_.ShowOptions(Device_.Context);
    }
    std::optional<TGuest> GetGuest() override
    {
        std::lock_guard<std::mutex> hold(Lock_);
        // A null pointer means there is no guest; the fields are copied while the lock is held,
        // before the device can be asked again.
        const NorvikGuest *guest = Device_.GetGuest(Device_.Context);
        if (guest == nullptr)
            return std::nullopt;
        return TGuest{Text(guest->RoomNo),      Text(guest->EnterTime),    Text(guest->IdCardNo),
                      Text(guest->Name),        Text(guest->Nationality),  Text(guest->GenderID),
                      Text(guest->CountryCode), Text(guest->ProvinceCode), Text(guest->Address),
                      Text(guest->Birthday)};
    }

private:
    const NorvikPoliceDevice &Device_;
    std::mutex Lock_;
};

bool FileExists(const std::string &path)
{
    // Any stat success counts, whether the path names a file or a folder.
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    // The trailing slash is kept: "/opt/p/lib.so" gives "/opt/p/", and a bare name gives "./".
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

} // namespace

class TDevicePlugin::TImpl {
public:
    using TLog = TDevicePlugin::TLog;
    TImpl(int mode, const std::string &path, const std::string &dataDir, TLog log)
        : Path_(path), DataDir_(dataDir), PluginDir_(FolderOf(path)), Log_(std::move(log))
    {
        // The mode is checked before anything is loaded, so a wrong mode leaves nothing open.
        if (mode != MemberInterfaceMode && mode != PoliceInterfaceMode)
            throw EPluginError("device plug-in " + path +
                               ": device plug-ins are for the police and member card modes");
        if (!FileExists(path))
            Fail("the file is not there");
        // A name without a folder would be looked for on the library path.
        const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
        // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than at
        // the first call; RTLD_LOCAL keeps the plug-in's symbols out of later lookups.
        Handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (Handle_ == nullptr)
            Fail(std::string("cannot be loaded: ") + dlerror());
        // The host table is a member of TImpl and its strings point into TImpl's own members, so
        // they stay valid for as long as the plug-in is loaded.
        Host_.InterfaceVersion = NORVIK_DEVICE_INTERFACE_VERSION;
        Host_.DataDir = DataDir_.c_str();
        Host_.PluginDir = PluginDir_.c_str();
        // The callbacks are capture-less lambdas, which convert to plain function pointers; they
        // find this TImpl again through HostContext.
        Host_.HostContext = this;
        Host_.WriteLog = [](void *context, const char *line) {
            static_cast<TImpl *>(context)->Log_(Text(line));
        };
        // Only the last reported message is kept, and Made adds it to the failure text if the
        // factory then returns no table.
        Host_.ReportError = [](void *context, const char *message) {
            static_cast<TImpl *>(context)->Reported_ = Text(message);
        };
        if (mode == MemberInterfaceMode)
            MakeMember();
        else
            MakePolice();
    }

    ~TImpl()
    {
        // The wrappers go first, then each table's Destroy, and only then is the library closed,
        // since Destroy's code lives in the library.
        Member_.reset();
        Police_.reset();
        if (MemberTable_ != nullptr)
            MemberTable_->Destroy(MemberTable_->Context);
        if (PoliceTable_ != nullptr)
            PoliceTable_->Destroy(PoliceTable_->Context);
        if (Handle_ != nullptr)
            dlclose(Handle_);
    }

    const std::string &Path() const { return Path_; }
    // Null for the mode that was not chosen.
    TBaseMember *Member() const { return Member_.get(); }
    TBasePolice *Police() const { return Police_.get(); }

private:
    // The library is closed here before throwing, because the destructor does not run when the
    // constructor throws.
    [[noreturn]] void Fail(const std::string &what)
    {
        if (Handle_ != nullptr)
            dlclose(Handle_);
        Handle_ = nullptr;
        throw EPluginError("device plug-in " + Path_ + ": " + what);
    }

    template <class TFactory>
    TFactory Factory(const char *name, const char *kind)
    {
        // Clears any earlier dlerror state before the lookup.
        dlerror();
        void *symbol = dlsym(Handle_, name);
        if (symbol == nullptr)
            Fail(std::string("exports no ") + name + ": not a " + kind + " plug-in");
        return reinterpret_cast<TFactory>(symbol);
    }

    template <class TTable>
    const TTable *Made(const TTable *table, const char *factory)
    {
        if (table == nullptr)
            Fail(std::string(factory) + " made no device" +
                 (Reported_.empty() ? std::string() : ": " + Reported_));
        if (table->InterfaceVersion != NORVIK_DEVICE_INTERFACE_VERSION)
            // The rest of a table of another version cannot be read, not even
            // its Destroy.
            Fail("made for plug-in interface version " + std::to_string(table->InterfaceVersion) +
                 ", this service takes version " + std::to_string(NORVIK_DEVICE_INTERFACE_VERSION));
        return table;
    }

    template <class TTable>
    void CheckFunctions(const TTable *table,
                        std::initializer_list<std::pair<const char *, bool>> functions)
    {
        // Stops at the first missing function in the listed order, so the error names that one.
        for (const auto &[name, present] : functions) {
            if (present)
                continue;
            // A table that got this far has passed the version check, so its Destroy is called,
            // when present, to free the device before failing.
            if (table->Destroy != nullptr)
                table->Destroy(table->Context);
            Fail(std::string("the device has no ") + name + " function (a NULL in its table)");
        }
    }

    void MakeMember()
    {
        const auto create =
            Factory<NorvikCreateMemberDeviceFn>(NORVIK_CREATE_MEMBER_DEVICE, "member card device");
        const NorvikMemberDevice *table = Made(create(&Host_), NORVIK_CREATE_MEMBER_DEVICE);
        CheckFunctions(table, {{"ShowOptions", table->ShowOptions != nullptr},
                               {"OpenDevice", table->OpenDevice != nullptr},
                               {"CloseDevice", table->CloseDevice != nullptr},
                               {"Beep", table->Beep != nullptr},
                               {"WriteMemberCard", table->WriteMemberCard != nullptr},
                               {"ReadMemberCard", table->ReadMemberCard != nullptr},
                               {"Destroy", table->Destroy != nullptr}});
        // The table is stored only after every check has passed, so a stored table is always
        // complete and of this version.
        MemberTable_ = table;
        Member_ = std::make_unique<TPluginMember>(*table);
    }

    void MakePolice()
    {
        const auto create =
            Factory<NorvikCreatePoliceDeviceFn>(NORVIK_CREATE_POLICE_DEVICE, "police");
        const NorvikPoliceDevice *table = Made(create(&Host_), NORVIK_CREATE_POLICE_DEVICE);
        CheckFunctions(table, {{"ShowOptions", table->ShowOptions != nullptr},
                               {"GetGuest", table->GetGuest != nullptr},
                               {"Destroy", table->Destroy != nullptr}});
        PoliceTable_ = table;
        Police_ = std::make_unique<TPluginPolice>(*table);
    }

    std::string Path_;
    std::string DataDir_;
    std::string PluginDir_;
    TLog Log_;
    NorvikDeviceHost Host_{};
    std::string Reported_;
    void *Handle_ = nullptr;
    const NorvikMemberDevice *MemberTable_ = nullptr;
    const NorvikPoliceDevice *PoliceTable_ = nullptr;
    std::unique_ptr<TPluginMember> Member_;
    std::unique_ptr<TPluginPolice> Police_;
};

// All loading happens in TImpl's constructor, so a TDevicePlugin exists only with a made device;
// any failure surfaces as the exception from TImpl.
TDevicePlugin::TDevicePlugin(int mode, const std::string &path, const std::string &dataDir,
                             TLog log)
    : Impl_(std::make_unique<TImpl>(mode, path, dataDir, std::move(log)))
{
}

// Defined here, where TImpl is complete, as unique_ptr needs for its deleter.
TDevicePlugin::~TDevicePlugin() = default;

const std::string &TDevicePlugin::Path() const { return Impl_->Path(); }

TBaseMember *TDevicePlugin::Member() const { return Impl_->Member(); }

TBasePolice *TDevicePlugin::Police() const { return Impl_->Police(); }

// The host program is looked for beside the service's executable.
std::string TInterfaceDevice::HostProgram() { return ExecutableDir() + "NorvikDeviceHost"; }

TInterfaceDevice::TInterfaceDevice(int mode, const std::string &pluginPath,
                                   const std::string &dataDir, TLogFile &log,
                                   const TDeviceLimits &limits)
{
    const TInterfaceModeInfo *info = FindInterfaceMode(mode);
    // Unknown modes and the door lock mode get no device: no process is started and no slot is
    // set.
    if (info == nullptr || mode == DoorlockInterfaceMode)
        return;
    const bool member = mode == MemberInterfaceMode;
    const std::string device = member ? "member card device" : "police object";
    const std::string path = pluginPath.empty() ? ExecutableDir() + info->DevicePlugin : pluginPath;
    // Only the default plug-in may be absent: the service then runs without a device, and the
    // description says which answer each request gets. A plug-in named explicitly must exist.
    if (pluginPath.empty() && !FileExists(path)) {
        Description_ = "no " + device + ": " + path + " is not there; every request is answered " +
                       (member ? "500" : "<PoliceResponse></PoliceResponse>");
        return;
    }
    if (!FileExists(path))
        throw EPluginError("device plug-in " + path + ": the file is not there");
    // The plug-in runs in a separate host process, and the objects placed in the slots are built
    // on that process.
    Process_ = std::make_unique<TDeviceProcess>(HostProgram(), mode, path, dataDir, log, limits);
    if (member) {
        Member_ = std::make_unique<THostedMember>(*Process_);
        // The slot holds a raw pointer owned by this object; the destructor takes it out again.
        SetCurrentMember(Member_.get());
    } else {
        Police_ = std::make_unique<THostedPolice>(*Process_);
        SetCurrentPolice(Police_.get());
    }
    Description_ = device + " from " + path;
}

TInterfaceDevice::~TInterfaceDevice()
{
    // A slot is cleared only if it still holds this object's device, so a device installed by
    // someone else in the meantime is left in place.
    if (Member_ != nullptr && CurrentMember() == Member_.get())
        SetCurrentMember(nullptr);
    if (Police_ != nullptr && CurrentPolice() == Police_.get())
        SetCurrentPolice(nullptr);
}
