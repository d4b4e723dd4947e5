/*
 * Reads the encoder layout from Option.ini and builds the running set from it. ReadEncoderConfig
 * validates [Encoders] and [Workstations] into a TEncoderConfig, giving each non-COM port a free
 * COM number that Environment and PutEncoderEnvironment publish as EN24_COM<n>; without [Encoders]
 * it falls back to the PortName encoder. TEncoderSet then creates one TEncoder, with its own
 * driver and turn, per configured port in the same order, so a config index is also an index into
 * the set. Choose and ForWorkstation map a request or address to one of them, and LockAll takes
 * all turns.
 */
#include "EncoderSetUnit.h"

#include <EN24_Rules.h>

#include <cstdlib>
#include <set>

#include "IniFileUnit.h"
#include "NorvikDoorLockUnit.h"
#include "OptionUnit.h"

namespace {

// The library opens COM1 to COM8.
constexpr int ComPorts = 8;

// ASCII letters only; other bytes compare as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// 1 to 8 for "COM1".."COM8" in any letter case, else 0.
int ComNumber(std::string_view port)
{
    // Exactly four characters, so "COM10" or "COM0" give 0, like any non-COM port.
    if (port.size() != 4 || !SameName(port.substr(0, 3), "COM") || port[3] < '1' || port[3] > '8')
        return 0;
    return port[3] - '0';
}

// A serial device server: "tcp://host:port" or "rfc2217://host:port".
bool NetworkPort(std::string_view port)
{
    // Written in small letters, as the library reads them.
    for (std::string_view scheme : {"tcp://", "rfc2217://"}) {
        if (port.substr(0, scheme.size()) != scheme)
            continue;
        const std::string_view address = port.substr(scheme.size());
        const size_t colon = address.rfind(':');
        return colon != std::string_view::npos && colon > 0 && colon + 1 < address.size();
    }
    return false;
}

EEncoderSetError LineError(const std::string &section, const std::string &key,
                           const std::string &value, const std::string &why)
{
    return EEncoderSetError("Option.ini: [" + section + "] " + key + "=" + value + ": " + why);
}

} // namespace

std::optional<size_t> TEncoderConfig::Find(std::string_view name) const
{
    // Only a Listed config has names to match; the PortName encoder's empty name is never found.
    for (size_t i = 0; i < Encoders.size(); ++i)
        if (Listed && SameName(Encoders[i].Name, name))
            return i;
    return std::nullopt;
}

std::optional<size_t> TEncoderConfig::ForClient(const TNetAddress &client) const
{
    for (const auto &[range, encoder] : Workstations)
        if (range.Contains(client))
            return encoder;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> TEncoderConfig::Environment() const
{
    std::vector<std::pair<std::string, std::string>> variables;
    if (!Listed)
        return variables;
    for (const TEncoderPort &encoder : Encoders)
        if (ComNumber(encoder.Port) == 0)
            variables.emplace_back("EN24_COM" + std::to_string(encoder.PortNo), encoder.Port);
    return variables;
}

TEncoderConfig ReadEncoderConfig(const std::string &iniFile)
{
    const TIniFile ini(iniFile);
    TEncoderConfig config;
    const auto listed = ini.ReadSection("Encoders");
    const auto workstations = ini.ReadSection("Workstations");
    // [Workstations] without [Encoders] would name encoders that cannot exist, so it is an error
    // rather than being ignored.
    if (listed.empty()) {
        if (!workstations.empty())
            throw EEncoderSetError("Option.ini: [Workstations] names encoders, but there is no "
                                   "[Encoders] to list them");
        return PortNameEncoderConfig(iniFile);
    }

    // Set before the loop because Find, used below for the duplicate-name check, matches nothing
    // unless Listed.
    config.Listed = true;
    if (listed.size() > ComPorts)
        throw EEncoderSetError("Option.ini: [Encoders] lists " + std::to_string(listed.size()) +
                               " encoders; the library reaches at most " +
                               std::to_string(ComPorts) + " (COM1 to COM8)");
    std::set<int> comTaken;
    std::vector<size_t> others; // ports that take a free COM number
    for (const auto &[name, port] : listed) {
        if (name.empty())
            throw LineError("Encoders", name, port, "the encoder has no name");
        if (config.Find(name))
            throw LineError("Encoders", name, port, "an encoder of this name is listed before");
        if (port.empty())
            throw LineError("Encoders", name, port, "no port is given");
        const int comNo = ComNumber(port);
        for (const TEncoderPort &before : config.Encoders)
            if (comNo != 0 ? before.PortNo == comNo : before.Port == port)
                throw LineError("Encoders", name, port,
                                "encoder " + before.Name + " is on this port already");
        if (comNo == 0 && port.front() != '/' && !NetworkPort(port))
            throw LineError("Encoders", name, port,
                            "the port must be COM1 to COM8, a device path such as /dev/ttyUSB0, "
                            "or tcp://host:port or rfc2217://host:port");
        if (comNo != 0)
            comTaken.insert(comNo);
        else
            others.push_back(config.Encoders.size());
        config.Encoders.push_back({name, port, comNo});
    }
    // Device paths and network ports take the COM numbers no COMn line uses;
    // there are enough, since there are at most eight encoders.
    int next = 1;
    // Numbers are handed out after all lines are read, so a COM line later in the file is still
    // avoided: Front=COM1, Desk2=/dev/ttyUSB0, Back=COM2 gives Desk2 number 3.
    for (size_t index : others) {
        while (comTaken.count(next) > 0)
            ++next;
        config.Encoders[index].PortNo = next++;
    }

    for (const auto &[client, name] : workstations) {
        const std::optional<TAddressRange> range = TAddressRange::Parse(client);
        if (!range)
            throw LineError("Workstations", client, name,
                            "not an IPv4 or IPv6 address or address/bits range");
        // Encoder names in [Workstations] match [Encoders] regardless of letter case.
        const std::optional<size_t> encoder = config.Find(name);
        if (!encoder)
            throw LineError("Workstations", client, name, "[Encoders] lists no encoder " + name);
        config.Workstations.emplace_back(*range, *encoder);
    }
    return config;
}

TEncoderConfig PortNameEncoderConfig(const std::string &iniFile)
{
    TOption option(iniFile);
    option.Load();
    TEncoderConfig config;
    // Listed stays false and the name empty; the number is whatever TOption derives from PortName.
    config.Encoders.push_back({"", option.PortName, option.GetPortNo()});
    return config;
}

void PutEncoderEnvironment(const TEncoderConfig &config)
{
    for (const auto &[name, value] : config.Environment())
        setenv(name.c_str(), value.c_str(), 1);
}

std::string EncoderDevice(const TEncoderPort &encoder)
{
    // A port name outside COM1..COM8 gives 0, which the library opens as COM1.
    const int portNo = encoder.PortNo == 0 ? 1 : encoder.PortNo;
    return "COM" + std::to_string(portNo) + " = " + EncoderDevicePath(encoder);
}

std::string EncoderDevicePath(const TEncoderPort &encoder)
{
    // Only a listed encoder on a non-COM port returns its own text; the PortName encoder is always
    // reported through the library's path for its number.
    if (!encoder.Name.empty() && ComNumber(encoder.Port) == 0)
        return encoder.Port;
    return en24::PortPath(encoder.PortNo == 0 ? 1 : encoder.PortNo);
}

TEncoder::TEncoder(size_t index, TEncoderPort port, std::unique_ptr<TNorvikDoorLock> driver)
    : Index_(index), Port_(std::move(port)), Driver_(std::move(driver))
{
}

TEncoder::~TEncoder() = default;

TEncoderSet::TEncoderSet(const TEncoderConfig &config, TOption &option, TLogFile &log,
                         TRecordStore &store)
    : Config_(config)
{
    for (size_t i = 0; i < Config_.Encoders.size(); ++i) {
        const TEncoderPort &port = Config_.Encoders[i];
        // The PortName encoder reads PortName at each open, as it always has.
        auto driver = Config_.Listed ? std::make_unique<TNorvikDoorLock>(option, log, store,
                                                                         port.Port, port.PortNo)
                                     : std::make_unique<TNorvikDoorLock>(option, log, store);
        // Encoders_ is filled in config order, which Find, Choose and ForWorkstation rely on when
        // indexing it with a config index.
        Encoders_.push_back(std::make_unique<TEncoder>(i, port, std::move(driver)));
    }
}

TEncoder *TEncoderSet::Find(std::string_view name)
{
    const std::optional<size_t> index = Config_.Find(name);
    return index ? Encoders_[*index].get() : nullptr;
}

TEncoder *TEncoderSet::Choose(const TEncoderAsk &ask)
{
    if (!Config_.Listed)
        return &Default();
    // A named encoder that does not exist gives nullptr, with no fallback; an unknown workstation
    // name falls through to the client's address.
    if (!ask.Named.empty())
        return Find(ask.Named);
    if (!ask.Workstation.empty())
        if (TEncoder *encoder = Find(ask.Workstation))
            return encoder;
    const std::optional<size_t> index = Config_.ForClient(ask.Client);
    return index ? Encoders_[*index].get() : &Default();
}

TEncoder *TEncoderSet::ForWorkstation(const TNetAddress &address)
{
    const std::optional<size_t> index = Config_.ForClient(address);
    // Unlike Choose, no default: nullptr when no range holds the address.
    return index ? Encoders_[*index].get() : nullptr;
}

TEncoderLocks TEncoderSet::LockAll()
{
    TEncoderLocks locks;
    // Turns are taken in index order, so two LockAll callers cannot deadlock by each holding part
    // of the set while waiting for the rest.
    for (const auto &encoder : Encoders_)
        locks.emplace_back(encoder->Turn());
    return locks;
}
