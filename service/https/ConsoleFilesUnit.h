// The console's pages, styles and scripts, embedded in the program at build
// time from the files of service/https/console (cmake/EmbedFiles.cmake):
// nothing the console serves comes from outside the program.
#pragma once

#include <cstddef>
#include <string_view>

struct TConsoleFile {
    std::string_view Name;        // the file's name in the console folder, "console.js"
    std::string_view ContentType; // by its extension
    std::string_view Bytes;
};

// The file of that name; nullptr when there is none.
const TConsoleFile *FindConsoleFile(std::string_view name);
