#include "LogFileUnit.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The block open on this thread: its log and the lines it holds.
struct TOpenBlock {
    TLogFile *Log = nullptr;
    std::vector<std::string> Lines;
};
thread_local TOpenBlock OpenBlock;

} // namespace

TLogFile::TLogFile(std::string fileName) : FileName_(std::move(fileName)) {}

std::string TLogFile::FileNameFor(const std::string &dir, TDateTime startDay) {
    return dir + FormatDateTime("yyyymmdd", startDay) + ".LOG";
}

bool TLogFile::EndsInLineBreak(off_t size) const {
    const int fd = open(FileName_.c_str(), O_RDONLY | O_CLOEXEC);
    char last = '\n';
    if (fd >= 0) {
        if (pread(fd, &last, 1, size - 1) != 1)
            last = '\n'; // nothing to be done about a file that cannot be read
        close(fd);
    }
    return last == '\n';
}

void TLogFile::WriteLog(std::string_view message) {
    try {
        std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss ", Now());
        line.append(message);
        line += "\r\n";
        if (OpenBlock.Log == this) {
            OpenBlock.Lines.push_back(std::move(line));
            return;
        }
        Append({line});
    } catch (...) {
        // The log never fails its caller; the line is dropped.
    }
}

void TLogFile::Append(const std::vector<std::string> &lines) {
    // Held across open, write and close: a line from another thread
    // waits for these instead of being dropped or put between them.
    std::lock_guard<std::mutex> hold(Lock_);
    const int fd = open(FileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    for (std::string line : lines) {
        const off_t end = lseek(fd, 0, SEEK_END);
        // A run killed while it wrote a line may have left part of it: a
        // write that crosses a page of the file can stop part way. It is
        // ended before this run's first line, so that line stands apart.
        if (!EndLooked_ && end > 0 && !EndsInLineBreak(end))
            line.insert(0, "\r\n");
        // One write of the whole line, so other programs appending to the
        // file never split it.
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t put = write(fd, line.data() + done, line.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                break;
            done += static_cast<size_t>(put);
        }
        // A full disk may take only part of the line; the part would run into
        // the next line, so the line is taken back and dropped whole.
        if (done > 0 && done < line.size() && end >= 0 && ftruncate(fd, end) != 0) {
            // Nothing more can be done for it.
        }
        EndLooked_ = EndLooked_ || done == line.size();
    }
    close(fd);
}

TLogBlock::TLogBlock(TLogFile &log) : Log_(log) {
    if (OpenBlock.Log == nullptr) {
        OpenBlock.Log = &Log_;
        Outer_ = true;
    }
}

TLogBlock::~TLogBlock() {
    if (!Outer_)
        return;
    std::vector<std::string> lines;
    lines.swap(OpenBlock.Lines);
    OpenBlock.Log = nullptr;
    if (lines.empty())
        return;
    try {
        Log_.Append(lines);
    } catch (...) {
        // As for a single line: the log never fails its caller.
    }
}
