#include "ServiceArgumentsUnit.h"

#include "InterfaceModeUnit.h"
#include "ServiceStateUnit.h"

namespace {

// The value of "--name VALUE" or "--name=VALUE" at args[i]; i moves past it.
std::string OptionValue(const std::vector<std::string> &args, size_t &i, const std::string &name,
                        const char *what)
{
    const std::string &arg = args[i];
    std::string value;
    if (arg == name) {
        if (i + 1 >= args.size())
            throw EArgumentError(name + " needs " + what);
        value = args[++i];
    } else {
        value = arg.substr(name.size() + 1);
    }
    if (value.empty())
        throw EArgumentError(name + " needs " + what);
    return value;
}

bool IsOption(const std::string &arg, const std::string &name)
{
    return arg == name || arg.rfind(name + "=", 0) == 0;
}

} // namespace

std::string TServiceArguments::DataFolder() const
{
    return DataDir.empty() ? ExecutableDir() : DataDir;
}

TServiceArguments ParseServiceArguments(const std::vector<std::string> &args)
{
    TServiceArguments parsed;
    bool dataDirGiven = false;
    bool modeGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--check") {
            parsed.Check = true;
        } else if (arg == "--version") {
            parsed.Version = true;
        } else if (arg == "--help" || arg == "-h") {
            parsed.Help = true;
        } else if (IsOption(arg, "--data-dir")) {
            const std::string dir = OptionValue(args, i, "--data-dir", "a folder");
            if (dataDirGiven)
                throw EArgumentError("--data-dir is given twice");
            dataDirGiven = true;
            parsed.DataDir = dir.back() == '/' ? dir : dir + '/';
        } else if (IsOption(arg, "--mode")) {
            const std::string name = OptionValue(args, i, "--mode", "doorlock, police or member");
            const TInterfaceModeInfo *mode = FindInterfaceMode(name);
            if (mode == nullptr)
                throw EArgumentError("--mode " + name + ": the modes are doorlock, police and member");
            if (modeGiven)
                throw EArgumentError("--mode is given twice");
            modeGiven = true;
            parsed.Mode = mode->Mode;
        } else if (IsOption(arg, "--plugin")) {
            if (!parsed.Plugin.empty())
                throw EArgumentError("--plugin is given twice");
            parsed.Plugin = OptionValue(args, i, "--plugin", "a file");
        } else {
            throw EArgumentError("unknown argument \"" + arg + "\"");
        }
    }
    if (!parsed.Plugin.empty() && parsed.Mode == DoorlockInterfaceMode)
        throw EArgumentError("--plugin is for --mode police and --mode member");
    return parsed;
}

std::string ServiceUsage(const std::string &program)
{
    return "usage: " + program +
           " [--data-dir DIR] [--mode MODE] [--plugin FILE] [--check] [--version]\n"
           "  --data-dir DIR  keep Option.ini, Client.mdb and the log in DIR\n"
           "                  (default: the folder of the program itself)\n"
           "  --mode MODE     the interface served: doorlock (the default, port\n"
           "                  DoorlockPortNo), police (PolicePortNo) or member\n"
           "                  (MemberPortNo)\n"
           "  --plugin FILE   the device plug-in of the police or member mode\n"
           "                  (default: NorvikPoliceDevice.so or NorvikMemberDevice.so\n"
           "                  beside the program, when it is there)\n"
           "  --check         (NorvikDoorLockd only) check the folder, the options,\n"
           "                  Client.mdb and the encoder, one line each, and end:\n"
           "                  0 when a card can be issued, 1 when not\n"
           "  --version       print the version and end\n";
}
