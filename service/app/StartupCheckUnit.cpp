/*
 * Runs the service's start-up checks against the data folder Dir_ and the interface mode Mode_,
 * each check giving a list of results that are Ok, Warning or Fault with a text. TStartupCheck
 * keeps only those two values, and each of its methods loads Option.ini again for itself.
 * CheckSettings and CheckListeners look at files, options, devices and ports without using them.
 * CheckEncoders opens each encoder and reads a card, and CheckSharedStore connects to the shared
 * store. ReportStartup prints the folder and ports in use, then sends only the warnings and faults
 * to the error stream and the log, each prefixed by CheckLine.
 */
#include "StartupCheckUnit.h"

#include <EN24_C1.h>
#include <EN24_NetworkPath.h>
#include <EN24_Rules.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EncoderSetUnit.h"
#include "IniFileUnit.h"
#include "InterfaceModeUnit.h"
#include "KeyLinkOptionUnit.h"
#include "KeyLinkSessionUnit.h"
#include "ListenerOptionUnit.h"
#include "ListenerSetUpUnit.h"
#include "LogFileUnit.h"
#include "NorvikDoorLockUnit.h"
#include "NorvikVersion.h"
#include "OptionNameCheckUnit.h"
#include "OptionUnit.h"
#include "SharedStoreConnectionUnit.h"
#include "SharedStoreUnit.h"
#include "SysOptionUnit.h"
#include "XmlListenerUnit.h"

namespace {

TCheckResult Ok(std::string text) { return {TCheckLevel::Ok, std::move(text)}; }
TCheckResult Warning(std::string text) { return {TCheckLevel::Warning, std::move(text)}; }
TCheckResult Fault(std::string text) { return {TCheckLevel::Fault, std::move(text)}; }

// stat fails for a path that a closed folder hides, so such a path counts as not there too.
bool Exists(const std::string &path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Empty when a file can be made or replaced in the folder; else the reason.
std::string FolderWriteFault(const std::string &dir)
{
    // Making or renaming an entry in a folder needs both write and search permission on it. access
    // tests with the process's real user and group.
    return access(dir.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
}

// Empty when the file can be appended to (or made, when it is not there yet).
std::string AppendFault(const std::string &file, const std::string &dir)
{
    // A missing file is made by the first append, so the folder's permissions decide instead.
    if (!Exists(file))
        return FolderWriteFault(dir);
    return access(file.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// An encoder as the lines name it: "COM1 = DEVICE" for the PortName
// encoder, "NAME on COM2 = DEVICE" for those of [Encoders].
std::string EncoderText(const TEncoderPort &encoder)
{
    // Name is empty only for the single PortName encoder, so that encoder gets no "NAME on "
    // prefix.
    return (encoder.Name.empty() ? "" : encoder.Name + " on ") + EncoderDevice(encoder);
}

// "encoder on COM1 = DEVICE", or "encoder NAME on COM2 = DEVICE".
std::string EncoderLine(const TEncoderPort &encoder)
{
    return (encoder.Name.empty() ? "encoder on " : "encoder ") + EncoderText(encoder);
}

std::string UserName(uid_t uid)
{
    const passwd *user = getpwuid(uid);
    // With no passwd entry the number itself is shown, e.g. uid 1001 gives "1001".
    return user != nullptr ? user->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    const group *found = getgrgid(gid);
    return found != nullptr ? found->gr_name : std::to_string(gid);
}

// "crw--w----", as ls shows it.
std::string ModeText(mode_t mode)
{
    // Any type other than a character device, folder or link shows '-'. The loop then walks the
    // nine permission bits from owner read (bit 8) down to other execute (bit 0), and (8 - bit) %
    // 3 picks r, w or x. Mode 020620 gives "crw--w----". Set-id and sticky bits are not shown.
    std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char letters[] = "rwx";
    for (int bit = 8; bit >= 0; --bit)
        text += (mode & (1u << bit)) != 0 ? letters[(8 - bit) % 3] : '-';
    return text;
}

// Empty when this process's user may read and write the encoder's device
// (or it is a serial server, or not there: the library says that); else
// whose the device is and how to let the service's user open it. A device
// made by a program run as root (a simulator's pseudo-terminal, a serial
// adapter without a udev rule) is the usual case.
std::string DeviceAccessFault(const TEncoderPort &encoder)
{
    const std::string path = EncoderDevicePath(encoder);
    // A serial server has no device file whose owner could be checked.
    if (en24::IsNetworkPath(path.c_str()))
        return {};
    const std::string user = UserName(geteuid());
    struct stat info {};
    // Only EACCES means a folder on the path is closed. Other errors, such as ENOENT for a missing
    // device, are left for the library to report when the port is opened.
    if (stat(path.c_str(), &info) != 0) {
        if (errno != EACCES)
            return {};
        return "a folder on the way to " + path + " is closed to the service's user " + user +
               ": give that user search (x) permission on it";
    }
    // A failure other than EACCES, e.g. a read-only file system, is not a permission matter and
    // gives no advice.
    if (access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    char resolved[PATH_MAX];
    // stat followed any symbolic link, so the owner and mode are the target's. realpath names that
    // target, so that the chown advice changes the device node and not the link. When realpath
    // fails, the path as given is shown.
    const std::string device = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    const std::string group = GroupName(info.st_gid);
    // When the group may both read and write, joining the group is enough. crw-rw---- root dialout
    // gives "usermod -aG dialout USER"; crw------- gives the chown advice.
    const bool groupMay = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    return device + " belongs to " + UserName(info.st_uid) + ", group " + group + " (" +
           ModeText(info.st_mode) + "), and the service's user " + user +
           " may not read and write it: " +
           (groupMay ? "usermod -aG " + group + " " + user + " (then start the service again)"
                     : "chown " + user + " " + device);
}

// Opens the port, reads the card once and closes it again.
TCheckResult CheckEncoder(const TEncoderPort &encoder)
{
    const std::string port = EncoderLine(encoder);
    // A handle below 1 is the library's error code. Only for the access and open errors is the
    // device's ownership looked at for a reason.
    const int32_t handle = ::OpenPort(encoder.PortNo, 9600);
    if (handle < 1) {
        std::string text =
            port + ": " + en24::ResultMeaning(handle) + " (result " + std::to_string(handle) + ")";
        if (handle == EN24_ERR_ACCESS || handle == EN24_ERR_OPEN)
            if (const std::string fault = DeviceAccessFault(encoder); !fault.empty())
                text += ": " + fault;
        return Fault(text);
    }
    // The buffer is zeroed, so the read text is terminated even when ReadCard fills fewer bytes.
    // The port is closed before the result is judged, so every path leaves it closed.
    char readText[41] = {};
    const int32_t result = ::ReadCard(handle, readText);
    ::ClosePort(handle);
    if (result != 1)
        return Fault(port + ": " + en24::ResultMeaning(result) + " (result " +
                     std::to_string(result) + ")");
    return Ok(port + " answered" +
              (en24::ReadTextHasCard(readText) ? ", a card lies on it" : ", no card on it"));
}

// The Client.mdb the service would open: read and write, with its tables.
std::string DatabaseFault(const std::string &file)
{
    sqlite3 *connection = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file fails here instead of being made as an empty
    // database.
    int result = sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr);
    // The holder closes the connection on every return, including after a failed open.
    // sqlite3_open_v2 may hand back a handle even when it fails.
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> hold(connection, sqlite3_close_v2);
    if (result != SQLITE_OK)
        return connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(result);
    for (const char *table : {"T_Room", "T_IssueCardRecord"}) {
        // "where 0" reads no table rows. The statement still fails when the table is missing or
        // cannot be read, which is all that is tested.
        const std::string sql = std::string("select count(*) from ") + table + " where 0";
        if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqlite3_errmsg(connection);
    }
    return {};
}

// The key link's keys: the service does not start while they do not read.
TCheckResult CheckKeyLink(const TKeyLinkOption &option, const TSysOption &sysOption)
{
    try {
        // KeyLinkSetUp throws runtime_error for a key link key that does not read.
        const TKeyLinkSetUp setUp = KeyLinkSetUp(option);
        // Port 0 is left out of the clash test, so both ports set to 0 pass here.
        if (setUp.Port != 0 && setUp.Port == sysOption.DoorlockPortNo)
            return Fault("KeyLinkPortNo " + option.PortNo +
                         " is DoorlockPortNo too: the service does not start until they differ");
        return Ok("key link port " + option.PortNo + ", rooms " +
                  std::to_string(setUp.Rooms.ListedRooms()) + " listed in [Rooms]" +
                  (setUp.Rooms.HasRule() ? ", other rooms by KeyLinkRoomDigits=" + option.RoomDigits
                                         : ", no other room"));
    } catch (const std::runtime_error &error) {
        return Fault(std::string(error.what()) + ": the service does not start until it is mended");
    }
}

// Option.ini must be writable: the card counter is saved there.
TCheckResult CheckOptionFile(const std::string &iniFile, const std::string &dir)
{
    // The folder is tested first: without write permission there, the counter cannot be saved even
    // when the file itself is writable.
    if (const std::string fault = FolderWriteFault(dir); !fault.empty())
        return Fault(iniFile + " cannot be written (" + fault +
                     "): the card counter cannot be saved, so no card can be written");
    // A missing file is only a warning, because the defaults still let the service run.
    if (!Exists(iniFile))
        return Warning(iniFile + " is not there: every option has its default");
    struct stat info {};
    if (stat(iniFile.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return Fault(iniFile + " cannot be read (a folder): every option would have its default");
    if (access(iniFile.c_str(), R_OK) != 0)
        return Fault(iniFile + " cannot be read (" + std::strerror(errno) +
                     "): every option would have its default");
    return Ok(iniFile + " can be written");
}

TCheckResult CheckHotelId(const std::string &hotelIdText)
{
    if (hotelIdText.empty())
        return Fault("HotelID is empty: no card can be written until HotelID is set");
    try {
        // HotelIdToInt throws EConvertError for text that is not a number. A number outside 0 to
        // kMaxHotelId is refused separately.
        const int32_t hotelId = HotelIdToInt(hotelIdText);
        if (hotelId < 0 || hotelId > en24::kMaxHotelId)
            return Fault("HotelID " + hotelIdText + " is not 0 to " +
                         std::to_string(en24::kMaxHotelId) + ": the encoder refuses it");
        return Ok("HotelID " + hotelIdText);
    } catch (const EConvertError &) {
        return Fault("HotelID " + Quoted(hotelIdText) +
                     " is not a number: no card can be written until it is");
    }
}

// Which years the cards can carry, and whether today's stays are among them.
TCheckResult CheckCardYears(const TOption &option)
{
    // An unrecognised CardYears gives no rule; an empty one gives no warning but is treated like
    // 2000-2015 below.
    const std::optional<en24::CardYears> rule = en24::ParseCardYears(option.CardYears);
    const std::string guide = ": see operations.md, \"Card years\"";
    if (!option.CardYears.empty() && !rule)
        return Warning("CardYears=" + option.CardYears +
                       " in [DoorlockOption] is neither 2000-2015 nor rolling: 2000-2015 is used" +
                       guide);
    // Comparing an empty optional with Rolling is false, so an empty or unreadable value falls
    // through to the 2000-2015 test.
    if (rule == en24::CardYears::Rolling)
        return Ok("card years rolling: the calendar year modulo 16");
    // Under the 2000-2015 rule, any calendar year after 2015, e.g. 2016, is outside what cards can
    // carry.
    if (DecodeDateTime(Now()).Year > 2015)
        return Warning("card years 2000-2015 (CardYears is not rolling): cards for today's stays "
                       "will be refused" +
                       guide);
    return Ok("card years 2000-2015");
}

// Which file each day's lines go to, and how long they are kept.
TCheckResult CheckLogFiles(const TSysOption &sysOption)
{
    // Empty, "start-day" and whatever DailyLogFiles accepts are the known values; any other value
    // warns and works as start-day.
    if (!sysOption.LogFiles.empty() && sysOption.LogFiles != "start-day" &&
        !sysOption.DailyLogFiles())
        return Warning("LogFiles=" + sysOption.LogFiles +
                       " in [SysOption] is neither daily nor start-day: every line goes to the "
                       "start day's file");
    if (!sysOption.DailyLogFiles())
        return Ok("log files: the start day's");
    // A LogKeepDays of 0 or below keeps every file.
    if (sysOption.LogKeepDays <= 0)
        return Ok("log files daily, every file kept");
    return Ok("log files daily, kept " + std::to_string(sysOption.LogKeepDays) + " days");
}

} // namespace

TStartupCheck::TStartupCheck(std::string dir, int mode) : Dir_(std::move(dir)), Mode_(mode) {}

std::vector<TCheckResult> TStartupCheck::CheckSettings() const
{
    std::vector<TCheckResult> results;
    struct stat info {};
    // Without the folder none of the other checks has anything to read, so this one fault is the
    // whole answer.
    if (stat(Dir_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        results.push_back(Fault("folder " + Dir_ + " is not there: no log, options or Client.mdb"));
        return results;
    }
    results.push_back(Ok("folder " + Dir_));

    // The name of the file for today's lines.
    const std::string logFile = TLogFile::FileNameFor(Dir_, Now());
    if (const std::string fault = AppendFault(logFile, Dir_); fault.empty())
        results.push_back(Ok("log " + logFile + " can be written"));
    else
        results.push_back(
            Warning("log " + logFile + " cannot be written (" + fault + "): nothing is logged"));

    const std::string iniFile = Dir_ + "Option.ini";
    // Both option objects load the same file. TOption holds the door lock options, TSysOption the
    // system options used below.
    TOption option(iniFile);
    option.Load();
    TSysOption sysOption(iniFile);
    sysOption.Load();
    // The police and member card modes only read Option.ini and use no
    // encoder, card counter or hotel id.
    const bool doorlock = Mode_ == DoorlockInterfaceMode;
    // HotelID, CardYears and the file's writability matter only when cards are written.
    if (doorlock) {
        results.push_back(CheckOptionFile(iniFile, Dir_));
        results.push_back(CheckHotelId(option.HotelID));
        results.push_back(CheckCardYears(option));
    }

    // Each number option with the value the service uses for it.
    struct TNumberOption {
        const char *Section;
        const char *Key;
        int64_t Used;
    };
    // Used is the value after loading, which is the default when the text did not parse.
    const TNumberOption numberOptions[] = {
        {"SysOption", "DoorlockPortNo", sysOption.DoorlockPortNo},
        {"SysOption", "PolicePortNo", sysOption.PolicePortNo},
        {"SysOption", "MemberPortNo", sysOption.MemberPortNo},
        {"SysOption", "ScanPortNo", sysOption.ScanPortNo},
        {"DoorlockOption", "CurrentCardNo", option.CurrentCardNo},
        {"DoorlockOption", "LLock", option.LLock},
        {"DoorlockOption", "DelayMinutes", sysOption.DelayMinutes},
        {"DoorlockOption", "DelayMinutes2", sysOption.DelayMinutes2},
        {"DoorlockOption", "UseNativeDoorlockDb", sysOption.UseNativeDoorlockDb},
        {"DoorlockOption", "SaveDoorlockRecord", sysOption.SaveDoorlockRecord},
        {"DoorlockOption", "CardHistory", sysOption.CardHistory},
        {"DoorlockOption", "LogClientAndLockNo", sysOption.LogClientAndLockNo},
        {"SysOption", "LogKeepDays", sysOption.LogKeepDays},
    };
    const TIniFile ini(iniFile);
    bool allNumbers = true;
    for (const TNumberOption &number : numberOptions) {
        // A value that reads as a number gives it whatever the default; any
        // other value gives the default.
        if (ini.ReadInteger(number.Section, number.Key, 0) ==
            ini.ReadInteger(number.Section, number.Key, 1))
            continue;
        const std::string text = ini.ReadString(number.Section, number.Key, "");
        // A missing key returns each default, "" and "-"; a key that is there but empty returns ""
        // both times and is reported as not a number.
        if (text.empty() && ini.ReadString(number.Section, number.Key, "-") == "-")
            continue; // not in the file
        allNumbers = false;
        results.push_back(Warning(std::string(number.Key) + "=" + text + " in [" + number.Section +
                                  "] is not a number: " + std::to_string(number.Used) +
                                  " is used"));
    }
    if (allNumbers)
        results.push_back(Ok("number options"));
    // Each name UnknownOptionNames gives is a fault.
    for (const std::string &unknown : UnknownOptionNames(iniFile))
        results.push_back(Fault(unknown));
    // A start-day setting that is fine is left out of the list; a daily setting is always shown,
    // so its keep days can be seen.
    if (const TCheckResult logFiles = CheckLogFiles(sysOption);
        logFiles.Level != TCheckLevel::Ok || sysOption.DailyLogFiles())
        results.push_back(logFiles);

    if (!doorlock)
        return results;
    try {
        // ReadEncoderConfig throws EEncoderSetError for [Encoders] or [Workstations] that cannot
        // be used. Listed is false when the single PortName encoder is used.
        const TEncoderConfig encoders = ReadEncoderConfig(iniFile);
        for (const TEncoderPort &encoder : encoders.Encoders) {
            // A device the service's user cannot open is the fault shown first. PortNo 0 without
            // Listed means PortName was not COM1 to COM8, and the encoder is looked for elsewhere.
            // The port is not opened here.
            if (const std::string fault = DeviceAccessFault(encoder); !fault.empty())
                results.push_back(Fault(EncoderLine(encoder) + ": " + fault));
            else if (!encoders.Listed && encoder.PortNo == 0)
                results.push_back(Warning("PortName " + Quoted(option.PortName) +
                                          " is not COM1 to COM8: the encoder is looked for on " +
                                          EncoderText(encoder)));
            else if (!encoders.Listed)
                results.push_back(Ok("encoder port " + EncoderText(encoder)));
            else
                results.push_back(Ok(EncoderLine(encoder)));
        }
    } catch (const EEncoderSetError &error) {
        results.push_back(Fault(std::string(error.what()) + ": the service does not start"));
    }

    TKeyLinkOption keyLink(iniFile);
    keyLink.Load();
    if (keyLink.Enabled())
        results.push_back(CheckKeyLink(keyLink, sysOption));

    // With a shared store, Client.mdb is neither opened nor checked.
    if (!sysOption.SharedStore.empty()) {
        results.push_back(Ok("card counter, rooms and issue records in the shared store "
                             "(SharedStore); Client.mdb is not used"));
        return results;
    }
    const std::string databaseFile = Dir_ + "Client.mdb";
    const std::string fault = DatabaseFault(databaseFile);
    if (fault.empty()) {
        results.push_back(Ok(databaseFile + " opens with its tables"));
        return results;
    }
    // Cards are written without it: its operations log their failure and go
    // on, and the card counter is in Option.ini.
    std::string text = databaseFile + " cannot be opened (" + fault + "): cards are issued";
    if (sysOption.SaveDoorlockRecord != 0)
        text += ", but not recorded (SaveDoorlockRecord)";
    if (sysOption.UseNativeDoorlockDb != 0)
        text += std::string(sysOption.SaveDoorlockRecord != 0 ? " and" : ", but") +
                " a copy card starts DelayMinutes before now, not at its room's last check-in "
                "(UseNativeDoorlockDb)";
    if (sysOption.CardHistory)
        text += std::string(sysOption.SaveDoorlockRecord != 0 || sysOption.UseNativeDoorlockDb != 0
                                ? " and"
                                : ", but") +
                " no card operation is kept in the card history (CardHistory)";
    // With none of the three options set, the database is not needed, and the text says so.
    if (sysOption.SaveDoorlockRecord == 0 && sysOption.UseNativeDoorlockDb == 0 &&
        !sysOption.CardHistory)
        text += " (it is used only with SaveDoorlockRecord or UseNativeDoorlockDb)";
    results.push_back(Warning(text + "; make-client-mdb " + databaseFile + " makes a fresh one"));
    return results;
}

std::vector<TCheckResult> TStartupCheck::CheckListeners() const
{
    const std::string iniFile = Dir_ + "Option.ini";
    TSysOption sysOption(iniFile);
    sysOption.Load();
    TListenerOption listenerOption(iniFile);
    listenerOption.Load();
    std::vector<TCheckResult> results;
    // Read as start-up reads them; a key that does not read stops the start.
    std::optional<uint16_t> port;
    try {
        port = ListenPort(sysOption, Mode_);
    } catch (const std::runtime_error &error) {
        results.push_back(Fault(error.what()));
    }
    std::optional<TListenerSettings> settings;
    try {
        // Any key of the listener settings that does not read throws here and becomes a fault.
        settings = ReadListenerSettings(listenerOption, 1);
        results.push_back(
            Ok("listens on " +
               (settings->Address ? settings->Address->ToString() : std::string("every address")) +
               (listenerOption.AllowedClients.empty()
                    ? std::string(", for every client")
                    : ", for the clients of AllowedClients " + listenerOption.AllowedClients)));
    } catch (const std::runtime_error &error) {
        results.push_back(Fault(error.what()));
    }
    // Without the settings there is no address to try the ports on.
    if (!settings)
        return results;
    // Only loopback keeps other machines out when no client is named.
    if (settings->AllowedClients.empty() && !(settings->Address && settings->Address->IsLoopback()))
        results.push_back(Warning(
            "AllowedClients is empty and the service listens on " +
            (settings->Address ? settings->Address->ToString() : std::string("every address")) +
            ": any machine that reaches it may ask for cards; set AllowedClients in [SysOption] "
            "to the PMS's address (and ListenAddress to this machine's address on the PMS's "
            "network)"));
    // Whether each port can be listened on now: on a port another program
    // holds, or a ListenAddress the machine does not have, the service would
    // not start.
    const auto tryPort = [&](uint16_t number, const std::string &key) {
        // ListenTrial gives an empty text when the port could be listened on.
        if (const std::string fault = ListenTrial(settings->Address, number, key); !fault.empty())
            results.push_back(Fault(fault));
        else if (number == 0)
            results.push_back(Ok(key + " 0: a TCP port the system chooses"));
        else
            results.push_back(
                Ok("TCP port " + std::to_string(number) + " (" + key + ") can be listened on"));
    };
    // The key shown is the port option of the current mode.
    if (port)
        tryPort(*port, FindInterfaceMode(Mode_)->PortOption);
    TKeyLinkOption keyLink(iniFile);
    keyLink.Load();
    // The key link exists only in door lock mode and only when enabled.
    if (Mode_ != DoorlockInterfaceMode || !keyLink.Enabled())
        return results;
    std::optional<uint16_t> keyLinkPort;
    try {
        keyLinkPort = KeyLinkSetUp(keyLink).Port;
    } catch (const std::runtime_error &) {
        // CheckSettings names the key that does not read.
    }
    // A key link on the main port is CheckSettings's fault already.
    if (keyLinkPort && (!port || *keyLinkPort != *port || *keyLinkPort == 0))
        tryPort(*keyLinkPort, "KeyLinkPortNo");
    return results;
}

std::vector<TCheckResult> TStartupCheck::CheckSharedStore() const
{
    TOption option(Dir_ + "Option.ini");
    option.Load();
    TSysOption sysOption(Dir_ + "Option.ini");
    sysOption.Load();
    // Without SharedStore there is nothing to check and no result at all.
    if (sysOption.SharedStore.empty())
        return {};
    const std::string desk = DeskName(sysOption);
    try {
        // The constructor throws when the store cannot be reached, which the catch below turns
        // into one fault.
        TSharedStoreConnection connection(sysOption.SharedStore, desk, option.CurrentCardNo);
        std::vector<TCheckResult> results{Ok("shared store reached, as desk " + desk)};
        // The query takes this desk's LastSharedCardNo as its parameter. The second column comes
        // back as "t" when the store's counter is behind it, e.g. a store at 1200 against 1350.
        const auto counter =
            connection.Run(("select CurrentCardNo, " + SharedCounterBehind("CurrentCardNo") +
                            " from T_CardCounter")
                               .c_str(),
                           {std::to_string(option.LastSharedCardNo)});
        if (!counter.Rows.empty() && counter.Rows[0][1] == "t")
            results.push_back(
                Warning("the shared store's card counter is at " + counter.Rows[0][0] + ", below " +
                        std::to_string(option.LastSharedCardNo) +
                        " that this desk took last (LastSharedCardNo in Option.ini): the store was "
                        "restored from an older backup? This desk's next card raises it to " +
                        std::to_string(option.LastSharedCardNo) +
                        "; see operations.md, \"Restoring the store from a backup\""));
        return results;
    } catch (const std::exception &error) {
        return {Fault("shared store cannot be reached (" + std::string(error.what()) +
                      "): no card can be issued until it is")};
    }
}

std::vector<TCheckResult> TStartupCheck::CheckEncoders() const
{
    std::vector<TCheckResult> results;
    try {
        const TEncoderConfig encoders = ReadEncoderConfig(Dir_ + "Option.ini");
        // PutEncoderEnvironment is called before any port is opened by CheckEncoder.
        PutEncoderEnvironment(encoders);
        for (const TEncoderPort &encoder : encoders.Encoders)
            results.push_back(CheckEncoder(encoder));
    } catch (const EEncoderSetError &error) {
        results.push_back(Fault(std::string(error.what()) + ": no encoder is checked"));
    }
    return results;
}

std::string TStartupCheck::InUse() const
{
    TSysOption sysOption(Dir_ + "Option.ini");
    sysOption.Load();
    // The TCP port of the current mode.
    const std::string port = std::to_string(InterfacePortNo(sysOption, Mode_));
    if (Mode_ == PoliceInterfaceMode)
        return "folder " + Dir_ + ", TCP port " + port + ", police interface";
    if (Mode_ == MemberInterfaceMode)
        return "folder " + Dir_ + ", TCP port " + port + ", member card interface";
    std::string encoders;
    try {
        const TEncoderConfig config = ReadEncoderConfig(Dir_ + "Option.ini");
        for (const TEncoderPort &encoder : config.Encoders)
            encoders += (encoders.empty() ? "" : ", ") + EncoderText(encoder);
        // "encoders" for a list from [Encoders], "encoder" for the single PortName encoder.
        encoders = (config.Listed ? "encoders " : "encoder ") + encoders;
    } catch (const EEncoderSetError &) {
        encoders = "no encoder ([Encoders] or [Workstations] cannot be used)";
    }
    TKeyLinkOption keyLink(Dir_ + "Option.ini");
    keyLink.Load();
    return "folder " + Dir_ + ", TCP port " + port +
           (keyLink.Enabled() ? ", key link port " + keyLink.PortNo : std::string()) + ", " +
           encoders;
}

// Each prefix is padded to nine characters so the texts line up.
std::string CheckLine(const TCheckResult &result)
{
    switch (result.Level) {
    case TCheckLevel::Ok:
        return "OK       " + result.Text;
    case TCheckLevel::Warning:
        return "WARNING  " + result.Text;
    case TCheckLevel::Fault:
        break;
    }
    // Fault, or any level the switch does not name, gets the FAULT prefix.
    return "FAULT    " + result.Text;
}

void ReportStartup(const TStartupCheck &check, const std::string &program, std::ostream &err,
                   TLogFile &log, const std::vector<TCheckResult> &more)
{
    // NORVIK_VERSION is joined to the literal at compile time. The line in use goes only to err,
    // never to the log.
    err << program << " " NORVIK_VERSION ": " << check.InUse() << std::endl;
    std::vector<TCheckResult> results = check.CheckSettings();
    // The caller's results (e.g. from CheckListeners) follow those of CheckSettings in the report.
    results.insert(results.end(), more.begin(), more.end());
    for (const TCheckResult &result : results) {
        // Ok results are not reported; only warnings and faults reach err and the log.
        if (result.Level == TCheckLevel::Ok)
            continue;
        err << CheckLine(result) << std::endl;
        log.WriteLog(CheckLine(result));
    }
}
