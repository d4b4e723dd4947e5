// The day's log: one time-stamped line per call, in the file named after the
// day the service started, beside the executable; or, once kept daily, each
// line in the file of its own day, with files older than a number of days
// removed.
#pragma once

#include <functional>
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

    // The file the next line goes to.
    std::string FileName() const;

    // From now on each line goes to <dir>yyyymmdd.LOG of the day of its time
    // stamp, dir the folder of the start day's file; with keepDays above 0,
    // files of that name more than keepDays days older than the day a line
    // is written are removed as the first line of each day is written.
    void KeepDaily(int keepDays);

    // The clock of the time stamps; the local time unless a test sets its own.
    std::function<TDateTime()> Clock = Now;

    // Appends "yyyy-mm-dd hh:nn:ss " + message + CRLF, each line break of
    // the message followed by LogContinuationMark (TextUnit.h), so that only
    // the service's own lines begin with a stamp. Never fails to the caller;
    // lines from different threads never mix and none is lost. While a
    // TLogBlock of this log is open on the calling thread, the line (with
    // the time of this call) waits in the block instead.
    void WriteLog(std::string_view message);
    // The heading, then CRLF and a text from outside on the lines below it,
    // as a received request is logged: the text's first line unmarked like
    // the heading's, unless it could pass for a stamp; its other lines marked.
    void WriteLog(std::string_view heading, std::string_view text);

private:
    friend class TLogBlock;
    // The stamp of now, the message, CRLF: into the open block or the file.
    void WriteStamped(const std::string &message);
    // Appends the lines, one write each, with no line of another thread
    // between them.
    void Append(const std::vector<std::string> &lines);
    bool EndsInLineBreak(const std::string &fileName, off_t size) const;
    // The file of a line: the start day's, or the line's own day's.
    std::string FileOfLine(const std::string &line) const;
    // Removes the daily files older than KeepDays_ before the day of fileName.
    void RemoveOldFiles(const std::string &fileName) const;

    std::string FileName_;
    std::string Dir_;
    mutable std::mutex Lock_;
    bool Daily_ = false;
    int KeepDays_ = 0;
    std::string LastFile_;   // the file the last line went to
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
