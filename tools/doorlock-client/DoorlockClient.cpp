/*
 * Turns a command line into one XML request, sends it over TCP to the service's door-lock,
 * member-card or police interface, and reports the answer with an exit code. RunDoorlockClient
 * reads the arguments through ReadCommandLine into a CommandLine, then dispatches: issue, read,
 * erase, write-member, read-member and police build their request with the request builders, while
 * raw reads one from a file or standard input. Each command ends in Exchange, which calls Send to
 * write the request ending in a 0x00 byte and collect the answer up to the first 0x00. Exchange
 * then parses the answer as a PoliceResponse, or else as a DoorResponse. Any UsageError thrown
 * inside RunDoorlockClient's try block becomes the usage message and kExitUsage.
 */
#include "DoorlockClient.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <pugixml.hpp>

#include "XmlEscapeUnit.h"

namespace doorlockclient {

namespace {

// Printed to out for --help, and to err when no argument at all is given.
constexpr const char *kUsage = R"(usage: doorlock-client COMMAND [OPTIONS]

Commands:
  issue --building B --floor FF --room RRR --checkout "YYYY-MM-DD hh:mm"
        [--checkin "YYYY-MM-DD hh:mm"] [--copy] [--guest NAME] [--register ID]
        [--request-id ID]          write a guest card (check-in: now)
  read                             read the card on the encoder
  erase                            erase the card on the encoder
  raw FILE                         send the request in FILE as it is ("-": standard input);
                                   a closing 0x00 is added when it has none

Member card interface (NorvikDoorLockd --mode member, default port 8883):
  write-member --card-no N [--text2 T] [--text3 T] [--text4 T] [--channel C]
        [--request-id ID]          write member card N on the reader
  read-member [--read-flag F] [--channel C]
                                   read the member card on the reader (ReadFlag: 0)
  Channel: -1 the hotel's own member card (the default), 11 the alliance card.

Police interface (NorvikDoorLockd --mode police, default port 8885):
  police                           ask for the guest to report

Options of every command:
  --host HOST      the service's machine (default 127.0.0.1)
  --port PORT      its DoorlockPortNo (default 8886), MemberPortNo (8883) or
                   PolicePortNo (8885)
  --timeout S      seconds to wait for the answer (default 60)
  --help, --version
A value may also follow its option after an equals sign: --port=8883.

Check-out years: a card keeps the year in four bits. A service with
CardYears=2000-2015 in Option.ini (the default) writes check-outs of 2000 to 2015
only; one with CardYears=rolling writes later years too. The client cannot tell
which the service uses: it sends every check-out and says so when one is refused.
Exit codes: 0 answer 200, or a guest reported; 1 answer 500, or no guest to report;
2 the connection closed without an answer; 3 the service could not be reached;
4 an answer the client does not know; 64 a bad command line.
)";

// Default ports passed to Exchange when --port is absent: issue, read, erase and raw use
// kDoorlockPort, the member commands kMemberPort, police kPolicePort.
constexpr const char *kDoorlockPort = "8886";
constexpr const char *kMemberPort = "8883";
constexpr const char *kPolicePort = "8885";

using norvikcli::UsageError;

// Builds one element with AppendXmlElement; the request builders below join these in a fixed
// order.
std::string Element(const char *name, const std::string &value)
{
    std::string element;
    AppendXmlElement(element, name, value);
    return element;
}

// "yyyy-MM-dd hh:mm" or "yyyy-MM-dd hh:mm:ss": the date and the time of day.
std::pair<std::string, std::string> SplitDateTime(const std::string &name, const std::string &text)
{
    // The pattern is chosen by length alone: a 16-character text is checked against the minutes
    // form and any other length against the seconds form. A 17- or 18-character text fails the
    // length test, so the loop never indexes past the pattern.
    const char *pattern = text.size() == 16 ? "dddd-dd-dd dd:dd" : "dddd-dd-dd dd:dd:dd";
    bool fits = text.size() == 16 || text.size() == 19;
    for (size_t i = 0; fits && i < text.size(); ++i)
        fits = pattern[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
    if (!fits)
        throw UsageError("--" + name + " must read \"YYYY-MM-DD hh:mm\" (or hh:mm:ss), got \"" +
                         text + "\"");
    // The date is the first 10 characters; substr(11) skips the space at index 10, so the time
    // keeps its seconds when given ("hh:mm:ss" stays 8 characters).
    return {text.substr(0, 10), text.substr(11)};
}

// Local time in the 19-character seconds form that SplitDateTime accepts; Issue uses it as the
// default check-in. The 20-byte buffer holds those 19 characters plus the terminator.
std::string NowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[20];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Option values keyed by name without dashes. The flag --copy is stored with an empty value, so
// Has, not the value, tells whether it was given.
struct Options {
    std::map<std::string, std::string> values;
    bool Has(const std::string &name) const { return values.count(name) != 0; }
    std::string Get(const std::string &name, const std::string &fallback) const
    {
        const auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    // Throws UsageError naming the option, so for example a missing --building in issue ends with
    // the usage exit code.
    std::string Required(const std::string &name) const
    {
        const auto it = values.find(name);
        if (it == values.end())
            throw UsageError("--" + name + " is missing");
        return it->second;
    }
};

// The commands and the options each takes beyond those of every command.
struct Command {
    const char *name;
    std::vector<const char *> options;
};
// The names here are also the keys under which ReadCommandLine stores values in Options.
const Command kCommands[] = {
    {"issue",
     {"building", "floor", "room", "checkin", "checkout", "copy", "guest", "register",
      "request-id"}},
    {"read", {}},
    {"erase", {}},
    {"write-member", {"card-no", "text2", "text3", "text4", "channel", "request-id"}},
    {"read-member", {"read-flag", "channel", "request-id"}},
    {"police", {}},
    {"raw", {}},
};
// Registered on the main app; because each subcommand falls through to it, these may also follow
// the command.
constexpr const char *kEveryCommandsOptions[] = {"host", "port", "timeout"};

// The command line as the client reads it: the command, its options by name
// (--copy, the only flag, with an empty value) and raw's file.
struct CommandLine {
    // Stays Run unless parsing asks for help or version; in those cases the other fields are left
    // empty.
    norvikcli::Request request = norvikcli::Request::Run;
    std::string command;
    Options options;
    std::optional<std::string> file;
};

// Builds a CLI11 app with one subcommand per kCommands entry and records every option under its
// bare name in named. After parsing it copies the options that were given into Options.
// require_subcommand(0, 1) allows no command at all, so a missing command reaches this function's
// own message.
CommandLine ReadCommandLine(const std::vector<std::string> &args)
{
    CLI::App app("", "doorlock-client");
    norvikcli::Prepare(app);
    app.require_subcommand(0, 1);
    // Every option, by its name without the dashes.
    std::vector<std::pair<std::string, CLI::Option *>> named;
    for (const char *name : kEveryCommandsOptions)
        named.emplace_back(name, app.add_option(std::string("--") + name));
    CommandLine line;
    std::string file;
    CLI::Option *fileOption = nullptr;
    for (const Command &command : kCommands) {
        CLI::App *sub = app.add_subcommand(command.name);
        // Lets --host, --port and --timeout, which belong to the main app, appear after the
        // command.
        sub->fallthrough();
        for (const char *name : command.options) {
            const std::string dashed = std::string("--") + name;
            CLI::Option *added =
                std::string_view(name) == "copy" ? sub->add_flag(dashed) : sub->add_option(dashed);
            // --copy given twice is refused as an option is.
            added->multi_option_policy(CLI::MultiOptionPolicy::Throw);
            // Names shared by several commands (channel, request-id) get one entry per command.
            // Only the one parsed subcommand can have options with count above zero, so the copy
            // loop below sets each name at most once.
            named.emplace_back(name, added);
        }
        if (std::string_view(command.name) == "raw")
            fileOption = sub->add_option("file", file);
    }
    line.request = norvikcli::Parse(app, args);
    // Help or version returns before any command is required.
    if (line.request != norvikcli::Request::Run)
        return line;
    // When no subcommand matched, the first leftover argument is reported as the unknown command:
    // "doorlock-client foo" gives unknown command "foo".
    const std::vector<std::string> extras = app.remaining();
    if (app.get_subcommands().empty())
        throw UsageError(extras.empty() ? "a command is missing"
                                        : "unknown command \"" + extras.front() + "\"");
    line.command = app.get_subcommands().front()->get_name();
    if (!extras.empty()) {
        const std::string &extra = extras.front();
        // An option the chosen command does not take is named without its value: "read
        // --card-no=5" gives "this command takes no --card-no". A bare "--" is too short and is
        // reported as an unexpected argument.
        if (extra.rfind("--", 0) == 0 && extra.size() > 2)
            throw UsageError("this command takes no " + extra.substr(0, extra.find('=')));
        throw UsageError("unexpected argument \"" + extra + "\"");
    }
    for (const auto &[name, option] : named) {
        if (option->count() > 0)
            line.options.values[name] = name == "copy" ? "" : option->results().front();
    }
    if (fileOption->count() > 0)
        line.file = file;
    return line;
}

// from_chars must consume the whole text and the value must be at least 1. "60s", "", "0" and "-5"
// are refused, and so is a number too large for int, which reports an error code.
int TimeoutSeconds(const Options &options)
{
    const std::string text = options.Get("timeout", "60");
    int seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || seconds < 1)
        throw UsageError("--timeout must be a whole number of seconds, 1 or more");
    return seconds;
}

// What an answer means for the request that was sent.
std::string Meaning(const std::string &type, const TAnswer &answer)
{
    const bool done = answer.ResultCode == "200";
    if (type == "IssueCard")
        return done ? "card written, card number " + answer.CardNo
                    : "no card written (card number " + answer.CardNo +
                          " was taken for the attempt); the service's log says why";
    if (type == "ReadCard")
        return done ? "card read, card number " + answer.CardNo
                    : "no card read: no card on the encoder, or one it cannot read";
    if (type == "EraseCard")
        return done ? "card erased" : "the card was not erased";
    if (type == "WriteMemberCard")
        return done ? "member card written, card number " + answer.CardNo
                    : "member card " + answer.CardNo +
                          " not written: no card on the reader, no member card device, or the "
                          "device refused it";
    if (type == "ReadMemberCard")
        return done ? "member card read, card number " + answer.CardNo + ", holder " +
                          answer.GuestName + ", expires " + answer.ExpireDate + ", score " +
                          answer.Score
                    : "no member card read: no card on the reader, a card of another channel, "
                      "or no member card device";
    return done ? "done" : "failed";
}

// An empty field list means no guest and gives kExitFailed. Otherwise each field is printed in the
// order it appeared in the answer.
int PoliceOutcome(const TGuestFields &guest, std::ostream &out)
{
    if (guest.empty()) {
        out << "no guest to report\n";
        return kExitFailed;
    }
    out << "guest reported:\n";
    for (const auto &[name, value] : guest)
        out << "  " << name << ": " << value << '\n';
    return kExitDone;
}

// Each 100 ms poll timeout in Send calls waiting, so the spinner turns about ten times a second
// and shows whole elapsed seconds. The line is cleared only if it was drawn at all.
int Exchange(const Options &options, const std::string &defaultPort, const std::string &request,
             std::ostream &out, std::ostream &err, bool spinner)
{
    static constexpr char kTurns[] = {'|', '/', '-', '\\'};
    size_t turn = 0;
    const auto waiting = [&](double seconds) {
        if (spinner)
            err << '\r' << kTurns[turn++ % 4] << " waiting for the answer, "
                << static_cast<int>(seconds) << " s" << std::flush;
    };
    const TReply reply = Send(options.Get("host", "127.0.0.1"), options.Get("port", defaultPort),
                              request, TimeoutSeconds(options), waiting);
    if (spinner && turn > 0)
        err << "\r\033[K" << std::flush;
    // Checked in this order: no connection gives exit 3; a connection without a terminated answer
    // gives exit 2, after printing any partial text.
    if (!reply.Connected) {
        err << "doorlock-client: " << reply.ConnectError << '\n';
        return kExitNoConnection;
    }
    if (!reply.Answered) {
        if (!reply.Text.empty())
            out << "incomplete answer: " << reply.Text << '\n';
        err << "doorlock-client: no answer: the service closed the connection (or the time-out "
               "passed) without one. A request the service cannot read gets none: check the "
               "type, the eleven fields of IssueCard and their date and time texts\n";
        return kExitNoAnswer;
    }
    out << reply.Text << '\n';
    // The police answer is tried first, because a PoliceResponse is not a DoorResponse and would
    // otherwise count as unknown.
    if (const std::optional<TGuestFields> guest = ParsePoliceAnswer(reply.Text))
        return PoliceOutcome(*guest, out);
    const std::optional<TAnswer> answer = ParseAnswer(reply.Text);
    // A DoorResponse whose code is neither 200 nor 500 counts as unknown, exit 4.
    if (!answer || (answer->ResultCode != "200" && answer->ResultCode != "500")) {
        err << "doorlock-client: this is not an answer of the service\n";
        return kExitUnknownAnswer;
    }
    pugi::xml_document document;
    // The type is read back from the request that was sent, so raw requests get a meaning too. If
    // the request cannot be parsed, the type is empty and the meaning falls to "done" or "failed".
    document.load_string(request.c_str());
    const std::string type = document.first_child().attribute("type").value();
    out << answer->ResultCode << " " << answer->ResultMessage << ": " << Meaning(type, *answer)
        << '\n';
    return answer->ResultCode == "200" ? kExitDone : kExitFailed;
}

// Check-in defaults to the current local time and --copy to false.
int Issue(const Options &options, std::ostream &out, std::ostream &err, bool spinner)
{
    TIssueCard card;
    card.BuildingCode = options.Required("building");
    card.FloorCode = options.Required("floor");
    card.RoomNo = options.Required("room");
    card.CheckOut = options.Required("checkout");
    card.CheckIn = options.Get("checkin", NowText());
    card.IsCopy = options.Has("copy");
    card.GuestName = options.Get("guest", "");
    card.RegisterId = options.Get("register", "");
    card.RequestId = options.Get("request-id", "");
    // IssueCardRequest validates both date texts before stoi runs below. The first four characters
    // are therefore digits, and a bad check-out ends as a UsageError rather than a stoi exception.
    const std::string request = IssueCardRequest(card);
    const int exitCode = Exchange(options, kDoorlockPort, request, out, err, spinner);
    // Which years a card takes is the service's CardYears setting, which no
    // request reveals: a refusal is explained, never foretold.
    const int year = std::stoi(card.CheckOut.substr(0, 4));
    // Example: a check-out year of 2016 answered with 500 adds the CardYears explanation; a year
    // like 1999 gets the second note instead.
    if (exitCode == kExitFailed && year > 2015)
        err << "doorlock-client: the check-out is in " << year
            << ": a service with CardYears=2000-2015 (the default) refuses check-outs after 2015, "
               "one "
               "with CardYears=rolling takes them; the client cannot tell which the service uses "
               "(its "
               "log names the refusal)\n";
    if (exitCode == kExitFailed && year < 2000)
        err << "doorlock-client: the check-out is in " << year
            << ": no card holds a year before 2000, whatever the service's CardYears\n";
    return exitCode;
}

// Text2 to Text4 are always sent, empty if not given; Channel is left out of the request when
// empty.
int WriteMember(const Options &options, std::ostream &out, std::ostream &err, bool spinner)
{
    TMemberCardWrite card;
    card.CardNo = options.Required("card-no");
    card.Text2 = options.Get("text2", "");
    card.Text3 = options.Get("text3", "");
    card.Text4 = options.Get("text4", "");
    card.Channel = options.Get("channel", "");
    card.RequestId = options.Get("request-id", "");
    return Exchange(options, kMemberPort, WriteMemberCardRequest(card), out, err, spinner);
}

// ReadFlag defaults to "0"; Channel is left out when not given.
int ReadMember(const Options &options, std::ostream &out, std::ostream &err, bool spinner)
{
    return Exchange(options, kMemberPort,
                    ReadMemberCardRequest(options.Get("read-flag", "0"), options.Get("channel", ""),
                                          options.Get("request-id", "")),
                    out, err, spinner);
}

} // namespace

// Both date texts are validated first, so a bad one throws before any element is built. Eleven
// elements follow in a fixed order, empty optional ones included, and IsCopy is written as "True"
// or "False".
std::string IssueCardRequest(const TIssueCard &card)
{
    const auto [inDate, inTime] = SplitDateTime("checkin", card.CheckIn);
    const auto [outDate, outTime] = SplitDateTime("checkout", card.CheckOut);
    return "<DoorRequest type=\"IssueCard\">" + Element("RequestID", card.RequestId) +
           Element("RegisterId", card.RegisterId) + Element("RoomBuildingCode", card.BuildingCode) +
           Element("RoomFloorCode", card.FloorCode) + Element("RoomNo", card.RoomNo) +
           Element("GuestName", card.GuestName) + Element("CheckInDate", inDate) +
           Element("CheckInTime", inTime) + Element("CheckOutDate", outDate) +
           Element("CheckOutTime", outTime) + Element("IsCopy", card.IsCopy ? "True" : "False") +
           "</DoorRequest>";
}

// A self-closing request carrying only the type, with the type passed through XmlEscaped.
std::string PlainRequest(const std::string &type)
{
    return "<DoorRequest type=\"" + XmlEscaped(type) + "\"/>";
}

std::string WriteMemberCardRequest(const TMemberCardWrite &card)
{
    return "<MemberRequest type=\"WriteMemberCard\">" + Element("RequestID", card.RequestId) +
           Element("CardNo", card.CardNo) + Element("Text2", card.Text2) +
           Element("Text3", card.Text3) + Element("Text4", card.Text4) +
           (card.Channel.empty() ? std::string() : Element("Channel", card.Channel)) +
           "</MemberRequest>";
}

std::string ReadMemberCardRequest(const std::string &readFlag, const std::string &channel,
                                  const std::string &requestId)
{
    return "<MemberRequest type=\"ReadMemberCard\">" + Element("RequestID", requestId) +
           Element("ReadFlag", readFlag) +
           (channel.empty() ? std::string() : Element("Channel", channel)) + "</MemberRequest>";
}

std::string PoliceRequest() { return "<PoliceRequest/>"; }

// The root must be DoorResponse, or there is no answer. pugixml's child_value gives an empty
// string for a missing child, so absent fields become empty rather than failing.
std::optional<TAnswer> ParseAnswer(const std::string &text)
{
    pugi::xml_document document;
    if (!document.load_string(text.c_str()))
        return std::nullopt;
    const pugi::xml_node root = document.child("DoorResponse");
    if (!root)
        return std::nullopt;
    return TAnswer{root.child_value("ResultCode"), root.child_value("ResultMessage"),
                   root.child_value("CardNo"),     root.child_value("ExpireDate"),
                   root.child_value("GuestName"),  root.child_value("Score"),
                   root.child_value("Password")};
}

// A response without a Guest child yields an empty list, which PoliceOutcome reports as no guest.
// Each child of Guest becomes one name and text pair, in document order.
std::optional<TGuestFields> ParsePoliceAnswer(const std::string &text)
{
    pugi::xml_document document;
    if (!document.load_string(text.c_str()))
        return std::nullopt;
    const pugi::xml_node root = document.child("PoliceResponse");
    if (!root)
        return std::nullopt;
    TGuestFields fields;
    for (const pugi::xml_node &field : root.child("Guest").children())
        fields.emplace_back(field.name(), field.child_value());
    return fields;
}

// Tries each resolved address until one connects. After a failed connect, failure holds that
// attempt's errno text for the message.
TReply Send(const std::string &host, const std::string &port, const std::string &request,
            int timeoutSeconds, const std::function<void(double)> &waiting)
{
    TReply reply;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses); error != 0) {
        reply.ConnectError = "cannot find " + host + ":" + port + ": " + gai_strerror(error);
        return reply;
    }
    int fd = -1;
    std::string failure;
    for (const addrinfo *a = addresses; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            failure = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(addresses);
    if (fd < 0) {
        reply.ConnectError = "cannot connect to " + host + ":" + port + ": " + failure +
                             " (is the service running, and is this the port of its interface?)";
        return reply;
    }
    reply.Connected = true;
    std::string bytes = request;
    // The service reads up to a 0x00 byte, so one is added unless the request already ends with
    // one. MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE.
    if (bytes.empty() || bytes.back() != '\0')
        bytes.push_back('\0');
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the service closed early: whatever it wrote is read below
        sent += static_cast<size_t>(n);
    }
    // The deadline counts from the end of sending. Each poll waits at most 100 ms, so the spinner
    // callback runs even when the remaining time is long.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(timeoutSeconds);
    while (!reply.Answered) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        pollfd descriptor{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (poll(&descriptor, 1, static_cast<int>(std::min<long long>(left, 100))) == 0) {
            waiting(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        // Bytes after the first 0x00 in a chunk are dropped. If the peer closes or the deadline
        // passes before the terminator arrives, Answered stays false and Text keeps what did
        // arrive.
        const char *end =
            static_cast<const char *>(std::memchr(buffer, '\0', static_cast<size_t>(n)));
        reply.Text.append(buffer, end != nullptr ? static_cast<size_t>(end - buffer)
                                                 : static_cast<size_t>(n));
        reply.Answered = end != nullptr;
    }
    close(fd);
    return reply;
}

// No arguments prints the usage to err with kExitUsage; help and version print to out with
// kExitDone.
int RunDoorlockClient(const std::vector<std::string> &args, std::istream &in, std::ostream &out,
                      std::ostream &err, bool spinner)
{
    try {
        if (args.empty()) {
            err << kUsage;
            return kExitUsage;
        }
        const CommandLine line = ReadCommandLine(args);
        if (line.request == norvikcli::Request::Help) {
            out << kUsage;
            return kExitDone;
        }
        if (line.request == norvikcli::Request::Version) {
            out << norvikcli::VersionLine("doorlock-client");
            return kExitDone;
        }
        const std::string &command = line.command;
        const Options &options = line.options;
        if (command == "issue")
            return Issue(options, out, err, spinner);
        if (command == "read" || command == "erase")
            return Exchange(options, kDoorlockPort,
                            PlainRequest(command == "read" ? "ReadCard" : "EraseCard"), out, err,
                            spinner);
        if (command == "write-member")
            return WriteMember(options, out, err, spinner);
        if (command == "read-member")
            return ReadMember(options, out, err, spinner);
        if (command == "police")
            return Exchange(options, kPolicePort, PoliceRequest(), out, err, spinner);
        // raw
        if (!line.file)
            throw UsageError("raw needs a file, or - for standard input");
        std::string request;
        if (*line.file == "-") {
            request.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            std::ifstream file(*line.file, std::ios::binary);
            if (!file)
                throw UsageError("cannot read " + *line.file);
            request.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return Exchange(options, kDoorlockPort, request, out, err, spinner);
    } catch (const UsageError &e) {
        err << norvikcli::UsageErrorLine("doorlock-client", e.what());
        return kExitUsage;
    }
}

} // namespace doorlockclient
