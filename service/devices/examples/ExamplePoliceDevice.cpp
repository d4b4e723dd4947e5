// An example police object: a model for writing a plug-in, and a source of
// guests that a front office can fill by hand or from another program. It
// needs nothing of the service but NorvikDevicePlugin.h.
//
// Guests wait in the folder PoliceGuests in the service's folder, one file
// per guest (any name ending in .txt), one field per line in UTF-8:
//
//   RoomNo=101
//   EnterTime=2008-06-20 14:30:00
//   IdCardNo=A123
//   Name=王
//   Nationality=汉
//   GenderID=1
//   CountryCode=01
//   ProvinceCode=11
//   Address=北京
//   Birthday=1980-01-01
//
// A missing field is empty. Each request gets the guest of the file that
// comes first by name (so name the files by arrival, e.g.
// 20080620-1430-101.txt); once reported, the file moves into
// PoliceGuests/reported, and the next request gets the next guest. A file
// whose GenderID is not a whole number is moved into PoliceGuests/rejected
// and logged, as the service could not report it. With no file waiting, the
// answer holds no guest. A file is only taken once it is complete: write it
// under another name (e.g. ending in .tmp) and rename it to .txt.
#include "NorvikDevicePlugin.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Guest {
    std::string RoomNo, EnterTime, IdCardNo, Name, Nationality, GenderID, CountryCode, ProvinceCode,
        Address, Birthday;
};

bool IsWholeNumber(const std::string &text)
{
    const size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return text.size() > digits && text.size() - digits <= 9 &&
           std::all_of(text.begin() + static_cast<long>(digits), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

class PoliceObject {
public:
    explicit PoliceObject(const NorvikDeviceHost &host)
        : Host_(host), Folder_(fs::path(host.DataDir) / "PoliceGuests")
    {
    }

    // Makes the folders; false when they cannot be made.
    bool Prepare(std::string &why)
    {
        std::error_code error;
        for (const fs::path &folder : {Folder_, Folder_ / "reported", Folder_ / "rejected"}) {
            fs::create_directories(folder, error);
            if (error) {
                why = folder.string() + ": " + error.message();
                return false;
            }
        }
        return true;
    }

    void ShowOptions() { Log("公安: 待报的客人见" + Folder_.string()); }

    // The next waiting guest, or nullptr; valid until the next call.
    const Guest *GetGuest()
    {
        for (const fs::path &file : WaitingFiles()) {
            Guest guest = ReadGuest(file);
            if (!IsWholeNumber(guest.GenderID)) {
                MoveInto(file, "rejected");
                Log("公安: " + file.filename().string() + "的GenderID不是整数, 已移入rejected");
                continue;
            }
            if (!MoveInto(file, "reported")) {
                // Reporting it again and again would flood the police.
                Log("公安: " + file.filename().string() + "无法移入reported, 不报");
                continue;
            }
            Current_ = guest;
            Log("公安: 报告客人" + guest.Name + ", 房间" + guest.RoomNo);
            return &Current_;
        }
        return nullptr;
    }

private:
    void Log(const std::string &line) { Host_.WriteLog(Host_.HostContext, line.c_str()); }

    std::vector<fs::path> WaitingFiles() const
    {
        std::vector<fs::path> files;
        std::error_code error;
        for (const fs::directory_entry &entry : fs::directory_iterator(Folder_, error))
            if (entry.is_regular_file(error) && entry.path().extension() == ".txt")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    static Guest ReadGuest(const fs::path &file)
    {
        Guest guest;
        const std::pair<const char *, std::string *> fields[] = {
            {"RoomNo", &guest.RoomNo},           {"EnterTime", &guest.EnterTime},
            {"IdCardNo", &guest.IdCardNo},       {"Name", &guest.Name},
            {"Nationality", &guest.Nationality}, {"GenderID", &guest.GenderID},
            {"CountryCode", &guest.CountryCode}, {"ProvinceCode", &guest.ProvinceCode},
            {"Address", &guest.Address},         {"Birthday", &guest.Birthday}};
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t equals = line.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string key = line.substr(0, equals);
            for (const auto &[name, value] : fields)
                if (key == name)
                    *value = line.substr(equals + 1);
        }
        return guest;
    }

    bool MoveInto(const fs::path &file, const char *folder) const
    {
        std::error_code error;
        fs::rename(file, Folder_ / folder / file.filename(), error);
        return !error;
    }

    NorvikDeviceHost Host_;
    fs::path Folder_;
    Guest Current_;
};

// What the factory makes: the object and the table the service calls. The
// table's context is this object.
struct Plugin {
    PoliceObject Police;
    NorvikPoliceDevice Table;
    NorvikGuest Reported;
};

Plugin &Of(void *context) { return *static_cast<Plugin *>(context); }

void ShowOptions(void *context) { Of(context).Police.ShowOptions(); }

const NorvikGuest *GetGuest(void *context)
{
    Plugin &plugin = Of(context);
    const Guest *guest = plugin.Police.GetGuest();
    if (guest == nullptr)
        return nullptr;
    plugin.Reported = {guest->RoomNo.c_str(),      guest->EnterTime.c_str(),
                       guest->IdCardNo.c_str(),    guest->Name.c_str(),
                       guest->Nationality.c_str(), guest->GenderID.c_str(),
                       guest->CountryCode.c_str(), guest->ProvinceCode.c_str(),
                       guest->Address.c_str(),     guest->Birthday.c_str()};
    return &plugin.Reported;
}

void Destroy(void *context) { delete static_cast<Plugin *>(context); }

} // namespace

extern "C" __attribute__((visibility("default"))) const NorvikPoliceDevice *
NorvikCreatePoliceDevice(const NorvikDeviceHost *host)
{
    if (host->InterfaceVersion != NORVIK_DEVICE_INTERFACE_VERSION) {
        host->ReportError(host->HostContext,
                          "the service speaks another plug-in interface version");
        return nullptr;
    }
    Plugin *plugin = new Plugin{PoliceObject(*host), {}, {}};
    std::string why;
    if (!plugin->Police.Prepare(why)) {
        host->ReportError(host->HostContext, ("cannot make the guest folders: " + why).c_str());
        delete plugin;
        return nullptr;
    }
    plugin->Table = {NORVIK_DEVICE_INTERFACE_VERSION, plugin, ShowOptions, GetGuest, Destroy};
    return &plugin->Table;
}
