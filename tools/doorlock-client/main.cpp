/*
 * Passes the command line without the program name, plus the standard streams, to
 * RunDoorlockClient and returns its exit code.
 */
#include <iostream>

#include <unistd.h>

#include "DoorlockClient.h"

int main(int argc, char **argv)
{
    // The spinner only where a person watches.
    return doorlockclient::RunDoorlockClient(std::vector<std::string>(argv + 1, argv + argc),
                                             std::cin, std::cout, std::cerr,
                                             isatty(STDERR_FILENO) == 1);
}
