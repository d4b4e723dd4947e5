#include "LogFileUnit.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TextUnit.h"

namespace {

// The block open on this thread: its log and the lines it holds.
struct TOpenBlock {
    TLogFile *Log = nullptr;
    std::vector<std::string> Lines;
};
thread_local TOpenBlock OpenBlock;

} // namespace

TLogFile::TLogFile(std::string fileName)
    : FileName_(std::move(fileName)), Dir_(FileName_.substr(0, FileName_.rfind('/') + 1))
{
}

std::string TLogFile::FileName() const
{
    std::lock_guard<std::mutex> hold(Lock_);
    return Daily_ ? FileNameFor(Dir_, Clock()) : FileName_;
}

void TLogFile::KeepDaily(int keepDays)
{
    std::lock_guard<std::mutex> hold(Lock_);
    Daily_ = true;
    KeepDays_ = keepDays;
}

std::string TLogFile::FileOfLine(const std::string &line) const
{
    if (!Daily_)
        return FileName_;
    // The stamp's "yyyy-mm-dd" names the day.
    return Dir_ + line.substr(0, 4) + line.substr(5, 2) + line.substr(8, 2) + ".LOG";
}

void TLogFile::RemoveOldFiles(const std::string &fileName) const
{
    if (KeepDays_ <= 0)
        return;
    // Names compare as their days do: yyyymmdd.LOG.
    const std::string day = fileName.substr(Dir_.size(), 8);
    const TDateTime oldest =
        EncodeDateTime(std::stoi(day.substr(0, 4)), std::stoi(day.substr(4, 2)),
                       std::stoi(day.substr(6, 2))) -
        KeepDays_;
    const std::string keepFrom = FormatDateTime("yyyymmdd", oldest) + ".LOG";
    std::error_code error;
    for (const auto &entry :
         std::filesystem::directory_iterator(Dir_.empty() ? "." : Dir_, error)) {
        const std::string name = entry.path().filename().string();
        const bool daily = name.size() == 12 && name.compare(8, 4, ".LOG") == 0 &&
                           name.find_first_not_of("0123456789") == 8;
        if (daily && name < keepFrom)
            std::filesystem::remove(entry.path(), error);
    }
}

std::string TLogFile::FileNameFor(const std::string &dir, TDateTime startDay)
{
    return dir + FormatDateTime("yyyymmdd", startDay) + ".LOG";
}

bool TLogFile::EndsInLineBreak(const std::string &fileName, off_t size) const
{
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    char last = '\n';
    if (fd >= 0) {
        if (pread(fd, &last, 1, size - 1) != 1)
            last = '\n'; // nothing to be done about a file that cannot be read
        close(fd);
    }
    return last == '\n';
}

void TLogFile::WriteLog(std::string_view message)
{
    try {
        WriteStamped(MarkedLogMessage(message));
    } catch (...) {
        // The log never fails its caller; the line is dropped.
    }
}

void TLogFile::WriteLog(std::string_view heading, std::string_view text)
{
    try {
        std::string message = MarkedLogMessage(heading);
        message += "\r\n";
        if (CouldPassForStamp(text))
            message.append(LogContinuationMark);
        message += MarkedLogMessage(text);
        WriteStamped(message);
    } catch (...) {
        // As above: the line is dropped.
    }
}

void TLogFile::WriteStamped(const std::string &message)
{
    std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss ", Clock());
    line += message;
    line += "\r\n";
    if (OpenBlock.Log == this) {
        OpenBlock.Lines.push_back(std::move(line));
        return;
    }
    Append({line});
}

namespace {

// The permissions of a new log file: the folder's, without execute, so that
// the log is no more open than the folder it is in.
mode_t FileModeOf(const std::string &dir)
{
    struct stat folder {};
    if (stat(dir.empty() ? "." : dir.c_str(), &folder) != 0)
        return 0666;
    return folder.st_mode & 0666;
}

} // namespace

void TLogFile::Append(const std::vector<std::string> &lines)
{
    // Held across open, write and close: a line from another thread
    // waits for these instead of being dropped or put between them.
    std::lock_guard<std::mutex> hold(Lock_);
    int fd = -1;
    std::string openFile;
    for (std::string line : lines) {
        const std::string fileName = FileOfLine(line);
        if (fileName != openFile) {
            if (fd >= 0)
                close(fd);
            if (Daily_ && fileName != LastFile_)
                RemoveOldFiles(fileName);
            openFile = fileName;
            LastFile_ = fileName;
            fd =
                open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, FileModeOf(Dir_));
        }
        if (fd < 0)
            continue;
        const off_t end = lseek(fd, 0, SEEK_END);
        // A run killed while it wrote a line may have left part of it: a
        // write that crosses a page of the file can stop part way. It is
        // ended before this run's first line, so that line stands apart.
        if (!EndLooked_ && end > 0 && !EndsInLineBreak(fileName, end))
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
    if (fd >= 0)
        close(fd);
}

TLogBlock::TLogBlock(TLogFile &log) : Log_(log)
{
    if (OpenBlock.Log == nullptr) {
        OpenBlock.Log = &Log_;
        Outer_ = true;
    }
}

TLogBlock::~TLogBlock()
{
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
