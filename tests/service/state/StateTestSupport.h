// Small helpers shared by the state tests.
#pragma once

#include "TestFolder.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// A folder in memory where there is one: flushing to disk costs nothing
// there, for tests of many writes that are about locking, not disks.
inline std::filesystem::path MemoryFolder()
{
    std::error_code ignored;
    return std::filesystem::is_directory("/dev/shm", ignored)
               ? std::filesystem::path("/dev/shm")
               : std::filesystem::temp_directory_path();
}

inline bool FileExists(const std::string &path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

inline std::vector<std::string> FolderEntries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// Whether the folder, made read-only, still takes new files: it does for
// root, for whom permission bits do not stop writes.
inline bool ReadOnlyFolderStillWritable(const std::string &dir)
{
    return access(dir.c_str(), W_OK) == 0;
}

// Files of this process may grow to a set size only while it lives; writes
// past it fail with EFBIG. Works for root too, unlike permission bits.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        OldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &Old_);
        rlimit limit = Old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &Old_);
        std::signal(SIGXFSZ, OldHandler_);
    }

private:
    rlimit Old_{};
    void (*OldHandler_)(int);
};

// Counts how often a file of a folder is replaced by a rename over it, the
// last step of every save, from the kernel's notices of the folder: no hook
// in the code under test, and no timing.
class TFileReplacements {
public:
    TFileReplacements(const std::string &dir, std::string name) : Name_(std::move(name))
    {
        Fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The kernel merges a notice with the one queued before it when they
        // are equal: two replacements in a row would count once. Each comes
        // with the notice of its temporary file's name moving away, which
        // differs every time.
        if (Fd_ >= 0 && inotify_add_watch(Fd_, dir.c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0) {
            close(Fd_);
            Fd_ = -1;
        }
    }
    ~TFileReplacements()
    {
        if (Fd_ >= 0)
            close(Fd_);
    }
    TFileReplacements(const TFileReplacements &) = delete;
    TFileReplacements &operator=(const TFileReplacements &) = delete;

    bool Watching() const { return Fd_ >= 0; }

    // Replacements since the counter was made. A rename's notice is queued
    // before the rename returns, so a count taken after a save has them all.
    int Count()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = read(Fd_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (const char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && Name_ == event->name)
                    ++Count_;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return Count_;
    }

private:
    std::string Name_;
    int Fd_ = -1;
    int Count_ = 0;
};
