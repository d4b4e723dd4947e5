// The day's log: one time-stamped line per call, in the file named after the
// day the service started, beside the executable.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "DateTimeUnit.h"

class TLogFile {
public:
    // Stores the path; touches no file.
    explicit TLogFile(std::string fileName);

    // <dir>yyyymmdd.LOG for the given start day; dir ends with a separator.
    static std::string FileNameFor(const std::string &dir, TDateTime startDay);

    const std::string &FileName() const { return FileName_; }

    // Appends "yyyy-mm-dd hh:nn:ss " + message + CRLF. Never fails to the
    // caller; lines from different threads never mix and none is lost.
    // While a TLogBlock of this log is open on the calling thread, the line
    // (with the time of this call) waits in the block instead.
    void WriteLog(std::string_view message);

private:
    friend class TLogBlock;
    // Appends the lines, one write each, with no line of another thread
    // between them.
    void Append(const std::vector<std::string> &lines);
    bool EndsInLineBreak(off_t size) const;

    std::string FileName_;
    std::mutex Lock_;
    bool EndLooked_ = false; // whether the first write looked at the file's end
};

// Keeps the lines that this thread writes to the log while it lives and
// appends them in one piece when it goes, so that the lines of one request
// stand together while requests on other encoders are served beside it.
// Blocks do not nest: an inner block on the same thread changes nothing.
class TLogBlock {
public:
    explicit TLogBlock(TLogFile &log);
    ~TLogBlock();
    TLogBlock(const TLogBlock &) = delete;
    TLogBlock &operator=(const TLogBlock &) = delete;

private:
    TLogFile &Log_;
    bool Outer_ = false;
};
