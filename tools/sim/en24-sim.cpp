// en24-sim: a card encoder on a pseudo-terminal, run by hand or from a script.
//
//   en24-sim --link PATH [--listen URL] [--card HEX24] [--delay MS]
//
// Prints the link path on its first line once the encoder answers there
// (without --link a link in a folder of its own), with --listen the URL it
// serves on the second ("listening tcp://127.0.0.1:4001"; port 0 picks one),
// then reads commands on standard input, one per line. Over the network it
// prints a line when a client connects or goes and when an RFC 2217 client
// sets the line ("line 9600 8N1"). At the end of standard
// input it keeps running (so it can be started in the background with
// </dev/null) until SIGINT, SIGTERM or SIGHUP; it then removes the link and
// exits 0. SIGUSR1 puts the last card back on the encoder (the --card, last
// "put" or last new card; an all-zero record when there was none), SIGUSR2
// takes it off, SIGRTMIN lays a new blank card on it.
//
// Every card the simulator shows has the same serial until "new" (or
// SIGRTMIN) lays a new blank card (12 bytes FF) with a serial no earlier card
// of the run had, as an operator changing cards does: the service tells the
// next card of a key request for several keys (the key link's K#2) by its
// serial, so only a new card lets such a request go on.
//
// From a script, in the background:
//   en24-sim --link run/com1 --card 030D4168053F0115038CFF73 </dev/null &
//   kill -USR2 $!   # the guest takes the card away ... kill -TERM $! at the end
//   kill -RTMIN $!  # the operator lays the next blank card on
// or with commands through a FIFO (keep one writer open while it runs):
//   mkfifo cmds; en24-sim --link run/com1 <cmds & exec 3>cmds; echo "put ..." >&3
#include "EN24_NetworkPath.h"
#include "EncoderSimulator.h"
#include "HexBytes.h"
#include "NorvikCommandLine.h"
#include "SerialServer.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

namespace {

using en24sim::EncoderSimulator;
using en24sim::Fault;
using en24sim::ParseHex;
using en24sim::SerialServer;
using en24sim::ToHex;

constexpr const char *kUsage =
    "usage: en24-sim --link PATH [--listen URL] [--card HEX24] [--delay MS]\n"
    "A card encoder on a pseudo-terminal linked at PATH (EN24_COM1=PATH makes it COM1).\n"
    "--listen tcp://HOST:PORT or rfc2217://HOST:PORT also serves it on the network, one\n"
    "client at a time (raw TCP, or telnet with the COM port option); EN24_COM1=URL makes\n"
    "that COM1. Port 0 picks a free port. Without --link the link goes in a folder of its own.\n"
    "Commands on standard input, one per line:\n"
    "  put HEX24          a card holding this 12-byte record lies on the encoder\n"
    "  new                a new blank card (12 bytes FF) with a serial no earlier card had\n"
    "  unreadable [HEX2]  a card whose data cannot be read (reply status, default 02)\n"
    "  remove             no card on the encoder\n"
    "  show               the card on the encoder\n"
    "  frames             every frame received, and the counters\n"
    "  delay MS           reply delay in milliseconds\n"
    "  fault NAME         none, silence, noise, short, refuse-write or hang-up\n"
    "  drop               close the network client's connection\n"
    "  quit               remove the link and exit\n"
    "At the end of standard input it keeps running until SIGINT, SIGTERM or SIGHUP.\n"
    "SIGUSR1 puts the last card back on the encoder, SIGUSR2 takes it off, SIGRTMIN\n"
    "(kill -RTMIN PID) lays a new blank card on it as \"new\" does.\n"
    "Started in the background with </dev/null it answers until it is signalled.\n"
    "A value may also follow its option after an equals sign: --link=PATH.\n"
    "A command line the simulator does not take ends it with 64.\n";

bool ParseMs(std::string_view text, int &ms)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    return ec == std::errc{} && end == text.data() + text.size() && ms >= 0 && ms <= 60000;
}

bool ParseFault(const std::string &name, Fault &fault)
{
    static const std::pair<const char *, Fault> names[] = {
        {"none", Fault::None},
        {"silence", Fault::Silence},
        {"noise", Fault::NoiseBeforeSync},
        {"short", Fault::ShortReply},
        {"refuse-write", Fault::RefuseWrite},
        {"hang-up", Fault::HangUp},
    };
    for (const auto &[text, value] : names) {
        if (name == text) {
            fault = value;
            return true;
        }
    }
    return false;
}

// A new blank card, as an operator lays the next card of a key request on.
void PutNewCard(EncoderSimulator &sim, EncoderSimulator::Record &lastCard)
{
    const EncoderSimulator::Serial serial = sim.PutNewBlankCard();
    lastCard = en24sim::kBlankRecord;
    std::cout << "new card, serial " << ToHex(serial) << std::endl;
}

void ShowCard(const EncoderSimulator &sim)
{
    const auto card = sim.Card();
    if (card) {
        std::cout << "card " << ToHex(*card) << std::endl;
    } else {
        std::cout << "no readable card" << std::endl;
    }
}

// One line on standard output, whole, from any thread.
void PrintLine(const std::string &line)
{
    std::cout.flush();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Runs one command line; false when the program should end.
bool RunCommand(EncoderSimulator &sim, SerialServer *server, const std::string &line,
                EncoderSimulator::Record &lastCard)
{
    std::istringstream in(line);
    std::string command, argument;
    in >> command >> argument;
    if (command.empty())
        return true;
    if (command == "quit" || command == "exit")
        return false;
    if (command == "put") {
        EncoderSimulator::Record record{};
        if (!ParseHex(argument, record)) {
            std::cerr << "en24-sim: put needs 24 hex digits, got \"" << argument << "\""
                      << std::endl;
            return true;
        }
        lastCard = record;
        sim.PutCard(record);
        ShowCard(sim);
    } else if (command == "new") {
        PutNewCard(sim, lastCard);
        ShowCard(sim);
    } else if (command == "unreadable") {
        uint8_t status = 0x02;
        if (!argument.empty() && (!ParseHex(argument, {&status, 1}) || status == 0x01)) {
            std::cerr << "en24-sim: unreadable needs a status other than 01, as 2 hex digits"
                      << std::endl;
            return true;
        }
        sim.PutUnreadableCard(status);
        std::cout << "unreadable card, status " << ToHex({&status, 1}) << std::endl;
    } else if (command == "remove") {
        sim.RemoveCard();
        ShowCard(sim);
    } else if (command == "show") {
        ShowCard(sim);
    } else if (command == "frames") {
        const auto frames = sim.Frames();
        for (const auto &frame : frames)
            std::cout << ToHex(frame) << '\n';
        std::cout << "frames " << frames.size() << ", bad check bytes " << sim.BadCheckCount()
                  << ", overlaps " << sim.OverlapCount() << ", beeps " << sim.BeepCount()
                  << std::endl;
    } else if (command == "delay") {
        int ms = 0;
        if (!ParseMs(argument, ms)) {
            std::cerr << "en24-sim: delay needs milliseconds from 0 to 60000" << std::endl;
            return true;
        }
        sim.SetReplyDelay(std::chrono::milliseconds{ms});
        std::cout << "delay " << ms << " ms" << std::endl;
    } else if (command == "fault") {
        Fault fault = Fault::None;
        if (!ParseFault(argument, fault)) {
            std::cerr
                << "en24-sim: fault is one of none, silence, noise, short, refuse-write, hang-up"
                << std::endl;
            return true;
        }
        sim.SetFault(fault);
        std::cout << "fault " << argument << std::endl;
    } else if (command == "drop") {
        if (server == nullptr) {
            std::cerr << "en24-sim: drop needs --listen" << std::endl;
            return true;
        }
        if (!server->HasClient()) {
            std::cout << "no client" << std::endl;
            return true;
        }
        server->DropClient(); // "client gone: dropped" is printed by the server
    } else if (command == "help") {
        std::cout << kUsage << std::flush;
    } else {
        std::cerr << "en24-sim: unknown command \"" << command << "\" (try help)" << std::endl;
    }
    return true;
}

// The command line of the simulator.
struct Arguments {
    std::string link;
    std::optional<en24::NetworkAddress> listen;
    std::optional<EncoderSimulator::Record> card;
    int delayMs = -1; // none given
};

// Reads the command line (without the program's name) into arguments.
// Returns the exit code when the program ends here: after --help or
// --version, or on a command line it does not take.
std::optional<int> ReadArguments(const std::vector<std::string> &args, Arguments &arguments)
{
    CLI::App app("", "en24-sim");
    norvikcli::Prepare(app);
    std::string listen, card, delay;
    app.add_option("--link", arguments.link);
    app.add_option("--listen", listen);
    app.add_option("--card", card);
    CLI::Option *delayOption = app.add_option("--delay", delay);
    try {
        switch (norvikcli::Parse(app, args)) {
        case norvikcli::Request::Help:
            std::cout << kUsage;
            return 0;
        case norvikcli::Request::Version:
            std::cout << norvikcli::VersionLine("en24-sim");
            return 0;
        case norvikcli::Request::Run:
            break;
        }
        if (!app.remaining().empty())
            throw norvikcli::UsageError("unexpected argument \"" + app.remaining().front() + "\"");
        if (delayOption->count() > 0 && !ParseMs(delay, arguments.delayMs))
            throw norvikcli::UsageError("--delay needs milliseconds from 0 to 60000");
        if (!listen.empty()) {
            // Port 0 (a free port the system picks) is one to listen on, not one
            // to connect to, so the library's form does not have it.
            const bool anyPort = listen.ends_with(":0");
            arguments.listen = en24::ParseNetworkPath(
                anyPort ? listen.substr(0, listen.size() - 1) + "1" : listen);
            if (!arguments.listen)
                throw norvikcli::UsageError(
                    "--listen needs tcp://HOST:PORT or rfc2217://HOST:PORT, got \"" + listen +
                    "\"");
            if (anyPort)
                arguments.listen->port = "0";
        }
        if (!card.empty()) {
            arguments.card.emplace();
            if (!ParseHex(card, *arguments.card))
                throw norvikcli::UsageError("--card needs 24 hex digits");
        }
    } catch (const norvikcli::UsageError &error) {
        std::cerr << norvikcli::UsageErrorLine("en24-sim", error.what());
        return norvikcli::kUsageExitCode;
    }
    if (arguments.link.empty() && !arguments.listen) {
        std::cerr << kUsage;
        return norvikcli::kUsageExitCode;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    Arguments arguments;
    if (const std::optional<int> exitCode =
            ReadArguments(std::vector<std::string>(argv + 1, argv + argc), arguments))
        return *exitCode;
    std::string link = arguments.link;
    const std::optional<en24::NetworkAddress> &address = arguments.listen;
    EncoderSimulator::Record lastCard = arguments.card.value_or(EncoderSimulator::Record{});
    const bool hasCard = arguments.card.has_value();
    const int delayMs = arguments.delayMs;

    // Signals are taken through a descriptor; blocked before the answering
    // thread starts, so that thread inherits the mask and never sees them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGRTMIN})
        sigaddset(&signals, sig);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        return 1;
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("en24-sim: signalfd");
        return 1;
    }

    // Without --link the pseudo-terminal is linked in a folder of its own,
    // removed at the end.
    struct OwnFolder {
        std::string path;
        ~OwnFolder()
        {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path, ignored);
        }
    } ownFolder;
    if (link.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "en24-sim-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("en24-sim: mkdtemp");
            return 1;
        }
        ownFolder.path = pattern;
        link = pattern + "/line";
    }

    try {
        EncoderSimulator sim(link);
        if (hasCard)
            sim.PutCard(lastCard);
        if (delayMs >= 0)
            sim.SetReplyDelay(std::chrono::milliseconds{delayMs});
        std::unique_ptr<SerialServer> server;
        if (address) {
            const auto protocol = address->protocol == en24::NetworkProtocol::Rfc2217
                                      ? SerialServer::Protocol::Rfc2217
                                      : SerialServer::Protocol::RawTcp;
            server = std::make_unique<SerialServer>(sim.LinkPath(), protocol, address->host,
                                                    static_cast<uint16_t>(std::stoi(address->port)),
                                                    PrintLine);
        }
        std::cout << sim.LinkPath() << std::endl;
        if (server)
            std::cout << "listening " << server->Url() << std::endl;

        bool inputOpen = true;
        std::string pending;
        for (;;) {
            pollfd fds[2] = {{signalFd, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                std::perror("en24-sim: poll");
                return 1;
            }
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    if (info.ssi_signo == SIGUSR1) {
                        sim.PutCard(lastCard);
                        ShowCard(sim);
                    } else if (info.ssi_signo == SIGUSR2) {
                        sim.RemoveCard();
                        ShowCard(sim);
                    } else if (static_cast<int>(info.ssi_signo) == SIGRTMIN) {
                        PutNewCard(sim, lastCard);
                        ShowCard(sim);
                    } else {
                        return 0; // the simulator's destructor removes the link
                    }
                }
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[1024];
                const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    inputOpen = false; // keep answering until a signal ends the run
                    if (!pending.empty() && !RunCommand(sim, server.get(), pending, lastCard))
                        return 0;
                    pending.clear();
                    continue;
                }
                pending.append(buffer, static_cast<std::size_t>(n));
                std::size_t end;
                while ((end = pending.find('\n')) != std::string::npos) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (!RunCommand(sim, server.get(), line, lastCard))
                        return 0;
                }
            }
        }
    } catch (const std::exception &error) {
        std::cerr << "en24-sim: " << error.what() << std::endl;
        return 1;
    }
}
