/*
 * Gives a simulated encoder a COM port number: it makes a private temporary folder, runs the
 * simulator linked there as COMn, and points the EN24_COMn environment variable at that link. On
 * destruction the variable gets back its former value, or is unset if it had none, and the folder
 * is removed.
 */
#include "SimulatedComPort.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace en24sim {

ComPathVariable::ComPathVariable(int portNo, const std::string &path) : name_(Name(portNo))
{
    // The prior value is kept so that the destructor can restore it rather than simply unsetting
    // the variable.
    if (const char *value = std::getenv(name_.c_str()))
        former_ = value;
    if (::setenv(name_.c_str(), path.c_str(), 1) != 0)
        throw std::system_error(errno, std::generic_category(), "setenv " + name_);
}

ComPathVariable::~ComPathVariable()
{
    if (former_)
        ::setenv(name_.c_str(), former_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// For example, port 1 gives "EN24_COM1".
std::string ComPathVariable::Name(int portNo) { return "EN24_COM" + std::to_string(portNo); }

SimulatedComPort::TempFolder::TempFolder(int portNo)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("en24-com" + std::to_string(portNo) + "-XXXXXX"))
            .string();
    // mkdtemp replaces the trailing XXXXXX in the buffer itself and creates the folder, so pattern
    // then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path = pattern;
}

SimulatedComPort::TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, and any failure to remove the
    // folder is ignored.
    std::filesystem::remove_all(path, ignored);
}

SimulatedComPort::SimulatedComPort(int portNo)
    : portNo_(portNo), folder_(portNo), sim_(folder_.path + "/COM" + std::to_string(portNo)),
      variable_(portNo, sim_.LinkPath())
{
}

SimulatedComPort::~SimulatedComPort() = default;

} // namespace en24sim
