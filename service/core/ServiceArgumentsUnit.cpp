/*
 * Turns the service's command-line words into a TServiceArguments and builds the usage text. When
 * no folder is given, the data folder falls back to the executable's folder. Words are read left
 * to right, and the first bad one stops parsing with EArgumentError.
 */
#include "ServiceArgumentsUnit.h"

#include "ServiceStateUnit.h"

std::string TServiceArguments::DataFolder() const
{
    // An empty DataDir can only mean no --data-dir was given, because the parser refuses an empty
    // folder.
    return DataDir.empty() ? ExecutableDir() : DataDir;
}

TServiceArguments ParseServiceArguments(const std::vector<std::string> &args)
{
    TServiceArguments parsed;
    bool dataDirGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--check") {
            parsed.Check = true;
        } else if (arg == "--version") {
            parsed.Version = true;
        } else if (arg == "--help" || arg == "-h") {
            parsed.Help = true;
        } else if (arg == "--data-dir" || arg.rfind("--data-dir=", 0) == 0) {
            std::string dir;
            if (arg == "--data-dir") {
                if (i + 1 >= args.size())
                    throw EArgumentError("--data-dir needs a folder");
                // The separate form takes the next word as the folder and skips over it, so
                // "--data-dir --check" sets the folder to "--check".
                dir = args[++i];
            } else {
                dir = arg.substr(arg.find('=') + 1);
            }
            if (dir.empty())
                throw EArgumentError("--data-dir needs a folder");
            if (dataDirGiven)
                throw EArgumentError("--data-dir is given twice");
            dataDirGiven = true;
            // A trailing slash is added so file names can be joined straight on, as with
            // ExecutableDir: "/srv/d" becomes "/srv/d/".
            parsed.DataDir = dir.back() == '/' ? dir : dir + '/';
        } else {
            throw EArgumentError("unknown argument \"" + arg + "\"");
        }
    }
    return parsed;
}

std::string ServiceUsage(const std::string &program)
{
    return "usage: " + program +
           " [--data-dir DIR] [--check] [--version] [--help]\n"
           "  --data-dir DIR  keep Option.ini, Client.mdb and the log in DIR\n"
           "                  (default: the folder of the program itself)\n"
           "  --check         (NorvikDoorLockd only) check the folder, the options,\n"
           "                  Client.mdb and the encoder, one line each, and end:\n"
           "                  0 when a card can be issued, 1 when not\n"
           "  --version       print the version and end\n";
}
