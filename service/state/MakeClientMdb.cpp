// make-client-mdb <path>: makes a fresh Client.mdb with both tables. An
// existing file is left as it is. It takes no options, so that a mistyped
// option never becomes a database file of that name (./-x makes one).
#include <cstdio>
#include <cstring>
#include <exception>

#include <sys/stat.h>

#include "ClientMdb.h"
#include "NorvikVersion.h"

namespace {

constexpr const char *kUsage =
    "usage: make-client-mdb PATH\n"
    "Makes a fresh Client.mdb at PATH with its tables; an existing file is left as it is.\n";

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("make-client-mdb " NORVIK_VERSION);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    struct stat existing {};
    if (stat(argv[1], &existing) == 0)
        return 0;
    try {
        CreateClientMdb(argv[1]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "make-client-mdb: %s\n", error.what());
        return 1;
    }
    return 0;
}
