/*
 * Turns the service's command-line words into a TServiceArguments, or an EArgumentError whose text
 * names the option at fault and what it takes. ParseServiceArguments registers every flag and
 * option with CLI11 and returns at once for help or version. Only after that does it run its own
 * checks, in a fixed order: leftover words, empty values, history-only options, the --history and
 * --check clash, then card, date, folder, mode, client name and plug-in. ServiceUsage gives the
 * help text, and DataFolder picks the folder when no --data-dir was given.
 */
#include "ServiceArgumentsUnit.h"

#include <CLI/CLI.hpp>

#include <optional>

#include "InterfaceModeUnit.h"
#include "NorvikCommandLine.h"
#include "ServiceStateUnit.h"

namespace {

// What each option's value is, for "--data-dir needs a folder".
struct TValueOption {
    const char *Name;
    const char *Value;
};
// An option missing from this table falls back to "needs a value"; --new-client is one such
// option.
constexpr TValueOption ValueOptions[] = {
    {"--data-dir", "a folder"},  {"--mode", "doorlock, police or member"},
    {"--plugin", "a file"},      {"--room", "a lock number"},
    {"--card", "a card number"}, {"--since", "a date YYYY-MM-DD"},
};

std::string NeedsValue(const std::string &option)
{
    for (const TValueOption &o : ValueOptions)
        if (option == o.Name)
            return option + " needs " + o.Value;
    return option + " needs a value";
}

} // namespace

std::string TServiceArguments::DataFolder() const
{
    // An empty DataDir can only mean --data-dir was not given, because the parser rejects an empty
    // value. In that case the program's own folder is used.
    return DataDir.empty() ? ExecutableDir() : DataDir;
}

TServiceArguments ParseServiceArguments(const std::vector<std::string> &args)
{
    TServiceArguments parsed;
    CLI::App app;
    norvikcli::Prepare(app);
    app.add_flag("--check", parsed.Check);
    app.add_flag("--history", parsed.History);
    app.add_flag("--hash-password", parsed.HashPassword);
    // These are read as plain text first, so the card, date, folder and mode can be checked and
    // converted after parsing, each with its own message.
    std::string dataDir, mode, card, since;
    CLI::Option *roomOption = app.add_option("--room", parsed.HistoryFilter.LockNo);
    CLI::Option *cardOption = app.add_option("--card", card);
    CLI::Option *sinceOption = app.add_option("--since", since);
    CLI::Option *failedOption = app.add_flag("--failed", parsed.HistoryFilter.FailedOnly);
    CLI::Option *dataDirOption = app.add_option("--data-dir", dataDir);
    CLI::Option *modeOption = app.add_option("--mode", mode);
    CLI::Option *pluginOption = app.add_option("--plugin", parsed.Plugin);
    CLI::Option *newClientOption = app.add_option("--new-client", parsed.NewClient);
    try {
        // Help and version return before any of the checks below, so a bad --mode value beside
        // --help still yields help.
        switch (norvikcli::Parse(app, args)) {
        case norvikcli::Request::Help:
            parsed.Help = true;
            return parsed;
        case norvikcli::Request::Version:
            parsed.Version = true;
            return parsed;
        case norvikcli::Request::Run:
            break;
        }
    } catch (const norvikcli::UsageError &error) {
        // A usage error that names an option lacking its value is reworded through NeedsValue:
        // "--room" alone gives "--room needs a lock number". Any other usage error passes on the
        // library's text.
        if (!error.OptionWithoutValue().empty())
            throw EArgumentError(NeedsValue(error.OptionWithoutValue()));
        throw EArgumentError(error.what());
    }
    // Words no option took are refused, and only the first of them is named.
    if (!app.remaining().empty())
        throw EArgumentError("unknown argument \"" + app.remaining().front() + "\"");
    // "--data-dir ''" gives no folder either.
    for (const CLI::Option *option : {dataDirOption, modeOption, pluginOption, roomOption,
                                      cardOption, sinceOption, newClientOption})
        if (option->count() > 0 && option->results().front().empty())
            throw EArgumentError(NeedsValue(option->get_name()));
    // Filters are accepted only with --history; "--room 102003" alone throws "--room is for
    // --history".
    for (const CLI::Option *option : {roomOption, cardOption, sinceOption, failedOption})
        if (option->count() > 0 && !parsed.History)
            throw EArgumentError(option->get_name() + " is for --history");
    // This is checked after the filters, so "--check --room 1" reports the room option first.
    if (parsed.History && parsed.Check)
        throw EArgumentError("--history and --check are two runs of their own");
    // An empty optional from ReadHistoryCardNo means the text is not a card number.
    if (!card.empty()) {
        parsed.HistoryFilter.CardNo = ReadHistoryCardNo(card);
        if (!parsed.HistoryFilter.CardNo)
            throw EArgumentError("--card " + card + ": a card number is decimal digits");
    }
    if (!since.empty()) {
        const std::optional<TDateTime> day = ReadHistoryDay(since);
        if (!day)
            throw EArgumentError("--since " + since + ": the date is YYYY-MM-DD, e.g. 2026-12-01");
        parsed.HistoryFilter.Since = *day;
    }
    // A trailing '/' is added once: "data" becomes "data/" and "data/" stays, matching the dir
    // form TDoorlockService expects.
    if (!dataDir.empty())
        parsed.DataDir = dataDir.back() == '/' ? dataDir : dataDir + '/';
    if (!mode.empty()) {
        const TInterfaceModeInfo *info = FindInterfaceMode(mode);
        if (info == nullptr)
            throw EArgumentError("--mode " + mode + ": the modes are doorlock, police and member");
        parsed.Mode = info->Mode;
    }
    // The name becomes a key of Option.ini.
    if (parsed.NewClient.find_first_of("=[]; \t\r\n") != std::string::npos)
        throw EArgumentError("--new-client " + parsed.NewClient +
                             ": a client's name has no blanks, '=', ';', '[' or ']'");
    // This is checked after --mode is read, so the order of the two on the command line does not
    // matter.
    if (!parsed.Plugin.empty() && parsed.Mode == DoorlockInterfaceMode)
        throw EArgumentError("--plugin is for --mode police and --mode member");
    return parsed;
}

std::string ServiceUsage(const std::string &program)
{
    // Shows two usage forms, the normal run and the --history run with its filters, followed by
    // one entry per option.
    return "usage: " + program +
           " [--data-dir DIR] [--mode MODE] [--plugin FILE] [--check] [--version]\n"
           "       " +
           program +
           " --history [--data-dir DIR] [--room LOCKNUMBER] [--card N] [--since YYYY-MM-DD]"
           " [--failed]\n"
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
           "  --history       (NorvikDoorLockd only) print the card history, oldest\n"
           "                  first, from Client.mdb or the SharedStore, and end\n"
           "                  (needs CardHistory=1 in [DoorlockOption])\n"
           "    --room LOCKNUMBER  only the room of this lock number (building +\n"
           "                  floor + room, e.g. 102003)\n"
           "    --card N      only the card of this number\n"
           "    --since YYYY-MM-DD  only from that day on\n"
           "    --failed      only operations not done (failed or refused)\n"
           "  --new-client NAME  (NorvikDoorLockd only) make a token for the HTTPS\n"
           "                  API client NAME, print it once with the line to add\n"
           "                  to Option.ini's [HttpClients], and end\n"
           "  --hash-password (NorvikDoorLockd only) read the administrator password\n"
           "                  from the standard input and print its hashed form as\n"
           "                  the Password line of Option.ini's [SysOption], and end\n"
           "  --version       print the version and end\n"
           "  --help          print this text and end\n"
           "A value may also follow its option after an equals sign: --data-dir=DIR.\n"
           "A command line the program does not take ends it with 64.\n";
}
