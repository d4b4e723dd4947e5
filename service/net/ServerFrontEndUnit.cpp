#include "ServerFrontEndUnit.h"

#include <exception>

std::string CaughtExceptionText()
{
    try {
        throw;
    } catch (const std::exception &error) {
        return error.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}
