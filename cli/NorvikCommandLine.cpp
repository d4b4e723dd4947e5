/*
 * Turns a program's arguments into a Request through CLI11: Parse maps CLI11's help and version
 * exceptions to Help and Version, and its parse errors to UsageError, with Reworded recasting the
 * two argument-count messages in the program's own words.
 */
#include "NorvikCommandLine.h"

#include <algorithm>
#include <string_view>

#include <CLI/CLI.hpp>

#include "NorvikVersion.h"

namespace norvikcli {

namespace {

// CLI11 words an option given without its value "--port: 1 required TEXT
// missing" and one given twice "--port: At Most 1 required but received 2".
UsageError Reworded(const CLI::ArgumentMismatch &error)
{
    const std::string_view text = error.what();
    // Splits at the first ": ", so "--port: 1 required TEXT missing" gives the option "--port" and
    // the fault "1 required TEXT missing", hence "--port needs a value".
    const size_t colon = text.find(": ");
    if (colon == std::string_view::npos)
        return UsageError(std::string(text));
    const std::string option(text.substr(0, colon));
    const std::string_view fault = text.substr(colon + 2);
    if (fault.ends_with(" missing"))
        return UsageError(option + " needs a value", option);
    if (fault.starts_with("At Most "))
        return UsageError(option + " is given twice");
    return UsageError(std::string(text));
}

} // namespace

void Prepare(CLI::App &app)
{
    app.set_help_flag("-h,--help");
    app.set_version_flag("--version");
    // Unknown arguments are kept rather than refused, so Parse still returns Run and the caller
    // checks remaining().
    app.allow_extras();
}

Request Parse(CLI::App &app, std::vector<std::string> args)
{
    // CLI11 takes the arguments last one first.
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp &) {
        return Request::Help;
    } catch (const CLI::CallForAllHelp &) {
        return Request::Help;
    } catch (const CLI::CallForVersion &) {
        return Request::Version;
    } catch (const CLI::ArgumentMismatch &error) {
        // This handler must stay above the ParseError one, since ArgumentMismatch derives from
        // ParseError and would otherwise be caught there unreworded.
        throw Reworded(error);
    } catch (const CLI::ParseError &error) {
        throw UsageError(error.what());
    }
    return Request::Run;
}

std::string VersionLine(const std::string &program) { return program + " " NORVIK_VERSION "\n"; }

std::string UsageErrorLine(const std::string &program, const std::string &what)
{
    // For "en24" and "--port needs a value" this gives "en24: --port needs a value (en24 --help
    // shows the usage)".
    return program + ": " + what + " (" + program + " --help shows the usage)\n";
}

} // namespace norvikcli
