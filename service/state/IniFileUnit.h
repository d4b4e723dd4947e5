// Profile (INI) files as Option.ini has always been read and written:
// sections and keys matched without regard to letter case, the first of two
// equal sections or keys used, a value replaced where it stands, a new key
// added after the last key of its section, a new section added at the end,
// every other line kept, CRLF line ends.
//
// Nothing is cached: every call reads the file afresh. Reading never creates
// the file. Every write replaces the whole file at once (a temporary file in
// the same folder, flushed to disk, renamed over the old one), so a crash or
// a full disk never leaves half a file behind. Several keys written together
// (TIniWrites) cost one such replacement, and are all written or none.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A key could not be written; the text is "Unable to write to <path>", the
// reason (the system's words: "No space left on device") comes apart for the log.
class EIniFileError : public std::runtime_error {
public:
    EIniFileError(const std::string &fileName, std::string reason)
        : std::runtime_error("Unable to write to " + fileName), Reason_(std::move(reason))
    {
    }
    const std::string &Reason() const { return Reason_; }

private:
    std::string Reason_;
};

// The lines of a profile file's text, a CRLF or LF ending each (the last
// line may lack its ending).
std::vector<std::string> SplitIniLines(const std::string &content);

// Keys to write into a profile file together with TIniFile::Write, in the
// order given.
class TIniWrites {
public:
    void WriteString(const std::string &section, const std::string &key, const std::string &value);
    void WriteInteger(const std::string &section, const std::string &key, int32_t value);
    void WriteBool(const std::string &section, const std::string &key, bool value);
    // The keys of more, after these.
    void Append(const TIniWrites &more);

    bool Empty() const { return Keys_.empty(); }

private:
    friend class TIniFile;
    struct TKeyValue {
        std::string Section;
        std::string Key;
        std::string Value;
    };
    std::vector<TKeyValue> Keys_;
};

class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    const std::string &FileName() const { return FileName_; }

    // The value trimmed of blanks and tabs, then of one pair of outer quotes
    // ('"' or '\''), at most 2047 characters (not bytes: Chinese text is not
    // cut to a third). A missing file, section or key gives defaultValue;
    // "key=" gives the empty text.
    std::string ReadString(const std::string &section, const std::string &key,
                           const std::string &defaultValue) const;
    // Decimal with an optional sign, or hexadecimal after "$" or "0x"/"0X"
    // (up to FFFFFFFF, read as the 32-bit pattern). Anything else, the empty
    // text included, gives defaultValue.
    int32_t ReadInteger(const std::string &section, const std::string &key,
                        int32_t defaultValue) const;
    // An integer with the default 1 or 0; any nonzero number is true.
    bool ReadBool(const std::string &section, const std::string &key, bool defaultValue) const;
    // Every key of the section with its value (read as ReadString reads it),
    // in the order of the file, two equal keys both; nothing when the file or
    // the section is missing. For sections whose keys are names the user
    // chooses ([Encoders], [Rooms]).
    std::vector<std::pair<std::string, std::string>> ReadSection(const std::string &section) const;
    // The names of the file's sections as the file spells them, in its order,
    // each once (a second section of a name is never read).
    std::vector<std::string> ReadSections() const;

    // Throw EIniFileError when the file cannot be written.
    void WriteString(const std::string &section, const std::string &key, const std::string &value);
    void WriteInteger(const std::string &section, const std::string &key, int32_t value);
    void WriteBool(const std::string &section, const std::string &key, bool value);
    // Writes every key of writes, each line as the single writes above would
    // make it one after another, with one replacement of the file: the file
    // is read once and replaced once. Throws EIniFileError like them, and
    // then the file is as it was, none of the keys written. Nothing to write
    // leaves the file alone (a missing file is not created).
    void Write(const TIniWrites &writes);

    // Removes the temporary files that a save left behind when the process
    // was killed during it (".Option.ini.<16 hex digits>" beside the file).
    // A save still running in another process keeps its file. Returns how
    // many were removed.
    static int RemoveStaleTemporaryFiles(const std::string &fileName);

private:
    std::string FileName_;
};

// While it lives, this process's writes into the file never leave it with
// less than the text it had when the keeper was made, plus every key written
// since. A write that finds the file as the last read or write left it
// (the same inode), even if edited in place meanwhile, changes only its keys
// in the file as it is now. A write that finds the file missing, or another
// file in its place (another inode), writes the kept text with its keys
// instead, and tells report one line naming the file and why. Made by the
// service after it loaded its options.
class TIniFileKeeper {
public:
    TIniFileKeeper(std::string fileName, std::function<void(const std::string &)> report);
    ~TIniFileKeeper();
    TIniFileKeeper(const TIniFileKeeper &) = delete;
    TIniFileKeeper &operator=(const TIniFileKeeper &) = delete;

private:
    std::string FileName_;
};
