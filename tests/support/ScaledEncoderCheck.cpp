// Linked into every test program that runs on the scaled encoder library
// (SCALED in cmake/ProjectTesting.cmake). Before the first test the program
// checks that the libEN24_C1.so it loaded, if any, is the one in
// NORVIK_SCALED_ENCODER_DIR: a run path that lost that folder would put the
// program back on the shipped library, at the encoder's real pace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <link.h>

namespace {

namespace fs = std::filesystem;

// The files of every loaded libEN24_C1.so.
std::vector<std::string> LoadedEncoderLibraries()
{
    std::vector<std::string> found;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (fs::path(path).filename().string().rfind("libEN24_C1.so", 0) == 0)
                static_cast<std::vector<std::string> *>(data)->push_back(path);
            return 0;
        },
        &found);
    return found;
}

class ScaledEncoderCheck : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Ends the program: a failure here would mark every test skipped.
        const fs::path scaled = fs::canonical(NORVIK_SCALED_ENCODER_DIR);
        for (const std::string &library : LoadedEncoderLibraries()) {
            if (fs::canonical(library).parent_path() != scaled) {
                std::fprintf(stderr, "%s is loaded, not the library built for tests in %s\n",
                             library.c_str(), scaled.c_str());
                std::exit(EXIT_FAILURE);
            }
        }
    }
};

[[maybe_unused]] ::testing::Environment *const kCheck =
    ::testing::AddGlobalTestEnvironment(new ScaledEncoderCheck);

} // namespace
