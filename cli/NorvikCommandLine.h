// The command line NorvikDoorLockd and the desktop program, en24, en24-sim
// and doorlock-client take alike, read with CLI11:
// - an option's value is the next argument or follows an equals sign:
//   "--port 8886" and "--port=8886" are the same;
// - -h or --help prints the program's usage on standard output and --version
//   "PROGRAM VERSION", both ending the program with 0;
// - a command line the program does not take is named on standard error in
//   one line and ends the program with kUsageExitCode.
// Each program names its options, and what is wrong with a value, itself.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace norvikcli {

// sysexits' EX_USAGE. Not 2: doorlock-client ends with 2 when the service
// closed the connection without an answer.
inline constexpr int kUsageExitCode = 64;

// A command line the program does not take; what() says what is wrong, as
// the program words it.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string &what, std::string optionWithoutValue = "")
        : std::runtime_error(what), OptionWithoutValue_(std::move(optionWithoutValue))
    {
    }
    // The option given without its value ("--port"), when that is what is
    // wrong, so that the program can say what the value is; empty otherwise.
    const std::string &OptionWithoutValue() const { return OptionWithoutValue_; }

private:
    std::string OptionWithoutValue_;
};

// Gives app -h/--help and --version, and keeps the arguments it does not know
// in remaining(), so that the program names them in its own words. Commands
// added to app after this call take -h/--help and keep unknown arguments
// too; --version, and app's other options, once they fall through to app
// (CLI::App::fallthrough).
void Prepare(CLI::App &app);

enum class Request {
    Run,     // the arguments were read into app's options
    Help,    // -h or --help was given
    Version, // --version was given
};

// Reads args (those after the program's name) into app's options. Throws
// UsageError for an option given without its value ("--port needs a value")
// or given twice ("--port is given twice"), and with CLI11's own words for
// anything else it refuses.
Request Parse(CLI::App &app, std::vector<std::string> args);

// "PROGRAM VERSION" and a line break, for --version.
std::string VersionLine(const std::string &program);

// "PROGRAM: WHAT (PROGRAM --help shows the usage)" and a line break.
std::string UsageErrorLine(const std::string &program, const std::string &what);

} // namespace norvikcli
