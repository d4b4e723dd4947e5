#include "IniFileUnit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t MaxValueLength = 2047;

using TLines = std::vector<std::string>;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// "[name]" with '[' as the first non-blank character; the name ends at the
// first ']' and anything after it is ignored.
bool SectionHeader(std::string_view line, std::string_view &name)
{
    line = Trim(line);
    if (line.empty() || line.front() != '[')
        return false;
    line.remove_prefix(1);
    const size_t close = line.find(']');
    name = Trim(close == std::string_view::npos ? line : line.substr(0, close));
    return true;
}

// A key line of a section: anything but a blank line or a ';' comment. A line
// without '=' is a key with no value.
bool KeyLine(std::string_view line, std::string_view &key, std::string_view &value)
{
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';')
        return false;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        key = trimmed;
        value = {};
    } else {
        key = Trim(line.substr(0, equals));
        value = line.substr(equals + 1);
    }
    return true;
}

enum class TReadResult { Read, Missing, Failed };

// identity, when given, receives the file's device and inode.
TReadResult ReadLines(const std::string &fileName, TLines &lines, struct stat *identity = nullptr)
{
    lines.clear();
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? TReadResult::Missing : TReadResult::Failed;
    if (identity != nullptr && fstat(fd, identity) != 0) {
        close(fd);
        return TReadResult::Failed;
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            return TReadResult::Failed;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    lines = SplitIniLines(content);
    return TReadResult::Read;
}

// Index of the first header of the section, or lines.size().
size_t FindSection(const TLines &lines, std::string_view section)
{
    std::string_view name;
    for (size_t i = 0; i < lines.size(); ++i)
        if (SectionHeader(lines[i], name) && SameName(name, section))
            return i;
    return lines.size();
}

// Index of the line after the section's last line.
size_t SectionEnd(const TLines &lines, size_t header)
{
    std::string_view name;
    size_t i = header + 1;
    while (i < lines.size() && !SectionHeader(lines[i], name))
        ++i;
    return i;
}

size_t FindKey(const TLines &lines, size_t header, size_t end, std::string_view wanted)
{
    std::string_view key, value;
    for (size_t i = header + 1; i < end; ++i)
        if (KeyLine(lines[i], key, value) && SameName(key, wanted))
            return i;
    return end;
}

std::string WithoutLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// Writes key=value into the file's lines as one write of the key makes it.
// The lines of a file written out with CRLF and read back are the same
// lines, so the writes of a set applied here one after another give what
// single writes of them, each rereading the file, would give.
void WriteKey(TLines &lines, const std::string &section, const std::string &key,
              const std::string &value)
{
    // A line break in a name or value would start a line of its own.
    const std::string sectionName = WithoutLineBreaks(Trim(section));
    const std::string keyName = WithoutLineBreaks(Trim(key));
    const std::string text = WithoutLineBreaks(value);

    const size_t header = FindSection(lines, sectionName);
    if (header == lines.size()) {
        lines.push_back("[" + sectionName + "]");
        lines.push_back(keyName + "=" + text);
        return;
    }
    const size_t end = SectionEnd(lines, header);
    const size_t found = FindKey(lines, header, end, keyName);
    std::string_view name, old;
    if (found != end) {
        KeyLine(lines[found], name, old);
        lines[found] = std::string(name) + "=" + text;
        return;
    }
    size_t after = header + 1;
    for (size_t i = header + 1; i < end; ++i)
        if (KeyLine(lines[i], name, old))
            after = i + 1;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after), keyName + "=" + text);
}

bool WriteAll(int fd, const std::string &content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t put = write(fd, content.data() + done, content.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// Temporary files are named ".<file>." + this many hex digits.
constexpr size_t SuffixLength = 16;

std::string RandomSuffix()
{
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> hold(lock);
    char text[SuffixLength + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

std::string SystemReason(int error) { return std::strerror(error); }

// "<dir>" and ".<name>." of the temporary files that replace <path>.
void TemporaryNameParts(const std::string &fileName, std::string &dir, std::string &prefix)
{
    const size_t slash = fileName.rfind('/');
    dir = slash == std::string::npos ? "./" : fileName.substr(0, slash + 1);
    prefix = "." + (slash == std::string::npos ? fileName : fileName.substr(slash + 1)) + ".";
}

bool IsTemporaryName(const std::string &name, const std::string &prefix)
{
    if (name.size() != prefix.size() + SuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Replaces the file with content: a new file beside it, flushed to disk,
// renamed over the old one, then the folder flushed so the rename lasts.
// Returns why it could not, or the empty text; written receives the new
// file's device and inode.
std::string ReplaceFile(const std::string &path, const std::string &content, struct stat &written)
{
    // A link to the file stays a link: its target is the file replaced.
    std::string fileName = path;
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char *target = realpath(path.c_str(), nullptr);
        if (target == nullptr)
            return SystemReason(errno);
        fileName = target;
        std::free(target);
    }
    std::string dir, prefix;
    TemporaryNameParts(fileName, dir, prefix);

    struct stat old {};
    const bool hadFile = stat(fileName.c_str(), &old) == 0;
    // A read-only file (no write permission for anyone, or none for this
    // user) is not replaced behind its back: the rename below needs only the
    // folder's permission.
    if (hadFile &&
        ((old.st_mode & 0222) == 0 || faccessat(AT_FDCWD, fileName.c_str(), W_OK, AT_EACCESS) != 0))
        return "the file is read-only";

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = dir + prefix + RandomSuffix();
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return SystemReason(errno);
        // Held while the file is written, so a service starting beside this
        // one leaves it alone; a file removed before the lock was taken is
        // given up for another name.
        struct stat own {};
        if (fd >= 0 && (flock(fd, LOCK_EX) != 0 || fstat(fd, &own) != 0 || own.st_nlink == 0)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return "no temporary file could be made";
    std::string reason;
    const auto fail = [&reason](bool ok) {
        if (!ok && reason.empty())
            reason = SystemReason(errno);
        return ok;
    };
    bool ok = fail(WriteAll(fd, content));
    if (ok && hadFile) {
        // The file keeps its mode, and its owner where this user may give it
        // away (root may, others may not and need not).
        ok = fail(fchown(fd, old.st_uid, old.st_gid) == 0 || errno == EPERM) &&
             fail(fchmod(fd, old.st_mode & 07777) == 0);
    }
    if (ok)
        ok = fail(fsync(fd) == 0);
    if (ok)
        ok = fail(fstat(fd, &written) == 0);
    // Renamed while still locked: once its lock is free, nothing may be left
    // under the temporary name that a starting service should keep.
    if (ok)
        ok = fail(rename(temp.c_str(), fileName.c_str()) == 0);
    close(fd); // after fsync a failed close loses nothing
    if (!ok) {
        unlink(temp.c_str());
        return reason;
    }
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        // Some file systems refuse fsync on a folder; the file itself is safe.
        fsync(dirFd);
        close(dirFd);
    }
    return {};
}

// Writes of this process are made one at a time, so that two objects saving
// into the same file from different threads never lose each other's keys.
std::mutex &WriteLock()
{
    static auto *lock = new std::mutex; // never freed, as KeptTexts
    return *lock;
}

// The text of a file that TIniFileKeeper keeps, as this process last read
// or wrote it, and the inode it had then. Guarded by WriteLock.
struct TKeptText {
    std::function<void(const std::string &)> Report;
    bool Known = false; // false while the file was missing or unreadable
    dev_t Device = 0;
    ino_t Inode = 0;
    TLines Lines;
};

// Never freed: a keeper in an object of static life may end after this
// function's own statics would have.
std::map<std::string, TKeptText> &KeptTexts()
{
    static auto *kept = new std::map<std::string, TKeptText>;
    return *kept;
}

bool ParseInteger(std::string text, int32_t &result)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = "$" + text.substr(2);
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const bool hex = at < text.size() && text[at] == '$';
    if (hex)
        ++at;
    if (at == text.size())
        return false;
    const int64_t limit = hex ? 0xFFFFFFFFLL : (negative ? 2147483648LL : 2147483647LL);
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * (hex ? 16 : 10) + digit;
        if (value > limit)
            return false;
    }
    if (hex)
        // Eight hex digits are the 32-bit pattern: $FFFFFFFF is -1.
        value = static_cast<int32_t>(static_cast<uint32_t>(value));
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    result = static_cast<int32_t>(value);
    return true;
}

// The value of a key line as the profile functions give it back: trimmed of
// blanks and tabs, then of one pair of outer quotes, at most MaxValueLength
// characters.
std::string KeyValue(std::string_view value)
{
    value = Trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value.remove_prefix(1);
        value.remove_suffix(1);
    }
    // The cut falls where the next character would begin, never inside one.
    size_t characters = 0;
    for (size_t at = 0; at < value.size(); ++at)
        if ((static_cast<unsigned char>(value[at]) & 0xC0) != 0x80 &&
            ++characters > MaxValueLength) {
            value = value.substr(0, at);
            break;
        }
    return std::string(value);
}

} // namespace

std::vector<std::string> SplitIniLines(const std::string &content)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        const size_t next = end == std::string::npos ? content.size() : end + 1;
        if (end == std::string::npos)
            end = content.size();
        if (end > start && content[end - 1] == '\r')
            --end;
        lines.emplace_back(content, start, end - start);
        start = next;
    }
    return lines;
}

void TIniWrites::WriteString(const std::string &section, const std::string &key,
                             const std::string &value)
{
    Keys_.push_back({section, key, value});
}

void TIniWrites::WriteInteger(const std::string &section, const std::string &key, int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniWrites::WriteBool(const std::string &section, const std::string &key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void TIniWrites::Append(const TIniWrites &more)
{
    Keys_.insert(Keys_.end(), more.Keys_.begin(), more.Keys_.end());
}

TIniFile::TIniFile(std::string fileName) : FileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string &section, const std::string &key,
                                 const std::string &defaultValue) const
{
    for (const auto &[name, value] : ReadSection(section))
        if (SameName(name, Trim(key)))
            return value;
    return defaultValue;
}

std::vector<std::pair<std::string, std::string>>
TIniFile::ReadSection(const std::string &section) const
{
    std::vector<std::pair<std::string, std::string>> entries;
    TLines lines;
    if (ReadLines(FileName_, lines) != TReadResult::Read)
        return entries;
    const size_t header = FindSection(lines, Trim(section));
    if (header == lines.size())
        return entries;
    const size_t end = SectionEnd(lines, header);
    std::string_view key, value;
    for (size_t i = header + 1; i < end; ++i)
        if (KeyLine(lines[i], key, value))
            entries.emplace_back(std::string(key), KeyValue(value));
    return entries;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> sections;
    TLines lines;
    if (ReadLines(FileName_, lines) != TReadResult::Read)
        return sections;
    std::string_view name;
    for (const auto &line : lines)
        if (SectionHeader(line, name) &&
            std::none_of(sections.begin(), sections.end(),
                         [&](const std::string &seen) { return SameName(seen, name); }))
            sections.emplace_back(name);
    return sections;
}

int32_t TIniFile::ReadInteger(const std::string &section, const std::string &key,
                              int32_t defaultValue) const
{
    int32_t value = 0;
    return ParseInteger(ReadString(section, key, ""), value) ? value : defaultValue;
}

bool TIniFile::ReadBool(const std::string &section, const std::string &key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string &section, const std::string &key,
                           const std::string &value)
{
    TIniWrites writes;
    writes.WriteString(section, key, value);
    Write(writes);
}

void TIniFile::Write(const TIniWrites &writes)
{
    if (writes.Empty())
        return;
    std::unique_lock<std::mutex> hold(WriteLock());
    TLines lines;
    struct stat found {};
    const TReadResult read = ReadLines(FileName_, lines, &found);
    if (read == TReadResult::Failed)
        // Writing over a file that cannot be read would lose its other keys.
        throw EIniFileError(FileName_, "the file cannot be read: " + SystemReason(errno));
    const auto keeper = KeptTexts().find(FileName_);
    TKeptText *kept = keeper == KeptTexts().end() ? nullptr : &keeper->second;
    // A file changed in place keeps its changes and gets only these keys; a
    // file gone, or another file put in its place, would otherwise come back
    // with these keys alone.
    std::string lost;
    if (kept != nullptr && kept->Known) {
        if (read == TReadResult::Missing)
            lost = "was missing";
        else if (found.st_dev != kept->Device || found.st_ino != kept->Inode)
            lost = "had been replaced by another file";
        if (!lost.empty())
            lines = kept->Lines;
    }
    for (const TIniWrites::TKeyValue &write : writes.Keys_)
        WriteKey(lines, write.Section, write.Key, write.Value);

    std::string content;
    for (const std::string &line : lines) {
        content += line;
        content += "\r\n";
    }
    struct stat written {};
    const std::string failure = ReplaceFile(FileName_, content, written);
    if (!failure.empty())
        throw EIniFileError(FileName_, failure);
    if (kept == nullptr)
        return;
    kept->Known = true;
    kept->Device = written.st_dev;
    kept->Inode = written.st_ino;
    kept->Lines = std::move(lines);
    if (lost.empty() || !kept->Report)
        return;
    // Told with the lock let go: the log is another file, another lock.
    const std::function<void(const std::string &)> report = kept->Report;
    hold.unlock();
    report(FileName_ + " " + lost +
           " at a save: written back whole, with every section and key "
           "the service runs with");
}

TIniFileKeeper::TIniFileKeeper(std::string fileName,
                               std::function<void(const std::string &)> report)
    : FileName_(std::move(fileName))
{
    std::lock_guard<std::mutex> hold(WriteLock());
    TKeptText &kept = KeptTexts()[FileName_];
    kept = TKeptText{};
    kept.Report = std::move(report);
    struct stat found {};
    if (ReadLines(FileName_, kept.Lines, &found) == TReadResult::Read) {
        kept.Known = true;
        kept.Device = found.st_dev;
        kept.Inode = found.st_ino;
    }
}

TIniFileKeeper::~TIniFileKeeper()
{
    std::lock_guard<std::mutex> hold(WriteLock());
    KeptTexts().erase(FileName_);
}

void TIniFile::WriteInteger(const std::string &section, const std::string &key, int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string &section, const std::string &key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

int TIniFile::RemoveStaleTemporaryFiles(const std::string &fileName)
{
    std::string dir, prefix;
    TemporaryNameParts(fileName, dir, prefix);
    DIR *folder = opendir(dir.c_str());
    if (folder == nullptr)
        return 0;
    int removed = 0;
    while (const dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryName(name, prefix))
            continue;
        const std::string path = dir + name;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // The lock is free only when the process that made the file is gone.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(path.c_str()) == 0)
            ++removed;
        close(fd);
    }
    closedir(folder);
    return removed;
}
