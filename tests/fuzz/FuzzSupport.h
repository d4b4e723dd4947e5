// What every fuzz target shares: a check that stops the run with a message
// (libFuzzer then keeps the input that broke it), and a folder on tmpfs for
// the targets that work on files, so that saves flushed to disk cost little.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestFolder.h"

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

inline std::filesystem::path FuzzFolderBase()
{
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error))
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// A fresh folder of the target's own, removed at the end of the run.
inline TTempDir &FuzzFolder()
{
    static TTempDir folder("norvik-fuzz", FuzzFolderBase());
    return folder;
}
