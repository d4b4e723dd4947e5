/*
 * Gives a put-out request its default handling, closing its connection, and turns the exception
 * being handled into log text.
 */
#include "ServerFrontEndUnit.h"

#include <exception>

#include "ServerConnectionUnit.h"

void TServerRequest::PutOut(TServerConnection &connection)
{
    connection.Close({TCloseReason::TKind::FrontEnd, "queue full"});
}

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
