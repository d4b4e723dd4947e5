// The profile-file layer under Option.ini.
#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "IniFileUnit.h"
#include "StateTestSupport.h"

namespace {

// One read check: the file is written whole, ReadString is called with the section and key spelled
// as the caller gives them, and the result is compared with Expected.
struct TReadCase {
    const char *Name;
    const char *File;    // whole file content
    const char *Section; // as the caller names it
    const char *Key;
    const char *Expected; // with the default "<default>"
};

// The table fixes the parsing rules. Names match without regard to letter case or surrounding
// blanks. Only the first matching section, and the first matching key in it, count. A leading
// semicolon, even after blanks, makes a comment, but a hash does not. One matched pair of quotes
// is stripped. Text after '=' or after a header is never treated as a comment. An empty value
// comes back empty rather than as the default.
const TReadCase ReadCases[] = {
    {"plain value", "[S]\r\nKey=abc\r\n", "S", "Key", "abc"},
    {"section and key in other letter case", "[DOORLOCKOPTION]\r\nportname=COM3\r\n",
     "DoorlockOption", "PortName", "COM3"},
    {"blanks around names in file and call", "  [ S ]  \r\n  Key  =v\r\n", " S ", " Key ", "v"},
    {"blanks and tabs around value dropped", "[S]\r\nKey= \t v w \t \r\n", "S", "Key", "v w"},
    {"one pair of double quotes removed", "[S]\r\nKey=\"a b\"\r\n", "S", "Key", "a b"},
    {"one pair of single quotes removed", "[S]\r\nKey='x'\r\n", "S", "Key", "x"},
    {"unmatched quotes kept", "[S]\r\nKey=\"x'\r\n", "S", "Key", "\"x'"},
    {"empty value is empty, not the default", "[S]\r\nKey=\r\n", "S", "Key", ""},
    {"missing key", "[S]\r\nOther=1\r\n", "S", "Key", "<default>"},
    {"missing section", "[T]\r\nKey=1\r\n", "S", "Key", "<default>"},
    {"key of another section", "[T]\r\nKey=1\r\n[S]\r\n", "S", "Key", "<default>"},
    {"first of two sections", "[S]\r\nA=1\r\n[S]\r\nKey=2\r\n", "S", "Key", "<default>"},
    {"first of two keys", "[S]\r\nKey=1\r\nKEY=2\r\n", "S", "Key", "1"},
    {"semicolon comment ignored", "[S]\r\n;Key=1\r\n", "S", "Key", "<default>"},
    {"indented comment ignored", "[S]\r\n  ; Key=1\r\nKey=2\r\n", "S", "Key", "2"},
    {"hash is no comment", "[S]\r\n#Key=1\r\n", "S", "#Key", "1"},
    {"no comment after a value", "[S]\r\nKey=value ; x\r\n", "S", "Key", "value ; x"},
    {"lines before the first section ignored", "Key=0\r\n[S]\r\nKey=1\r\n", "S", "Key", "1"},
    {"text after the header ignored", "[S] trailing\r\nKey=1\r\n", "S", "Key", "1"},
    {"equals sign inside the value", "[S]\r\nKey=a=b\r\n", "S", "Key", "a=b"},
    {"LF line ends", "[S]\nKey=lf\n", "S", "Key", "lf"},
    {"last line without a line end", "[S]\r\nKey=end", "S", "Key", "end"},
    {"UTF-8 text as is", "[S]\r\nKey=允许开反锁\r\n", "S", "Key", "允许开反锁"},
};

// All cases share one folder, and each rewrites Option.ini before building a TIniFile on it, so no
// case sees the content of the one before.
TEST(IniFileRead, Cases)
{
    TTempDir dir;
    for (const TReadCase &c : ReadCases) {
        // SCOPED_TRACE puts the case's name into any failure message, so a failing row in the
        // table can be told apart.
        SCOPED_TRACE(c.Name);
        WriteWholeFile(dir / "Option.ini", c.File);
        const TIniFile ini(dir / "Option.ini");
        EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<default>"), c.Expected);
    }
}

// ReadSection gives the key and value pairs of the first section whose name matches, in file
// order. Keys that differ only in case both appear, a line without '=' gives an empty value, and
// comments and blank lines are skipped.
TEST(IniFileRead, WholeSectionInTheOrderOfTheFile)
{
    TTempDir dir;
    // The file holds an earlier section, a commented key, blanks around a name and value, a quoted
    // value, a second key differing only in case, a line without '=', a blank line, a key made of
    // digits and dots, and a later section of the same name in another case that must not be
    // merged in.
    WriteWholeFile(dir / "Option.ini",
                   "[Other]\r\nA=0\r\n[encoders]\r\n; Old=COM9\r\n  Front = COM1 \r\n"
                   "Back=\"tcp://10.0.0.7:4001\"\r\nfront=COM2\r\nNoValue\r\n\r\n"
                   "10.0.0.21=Desk2\r\n[Encoders]\r\nLater=COM3\r\n");
    const TIniFile ini(dir / "Option.ini");
    using TEntries = std::vector<std::pair<std::string, std::string>>;
    // Comments and blank lines left out, equal keys both, the first section only.
    EXPECT_EQ(ini.ReadSection("Encoders"), (TEntries{{"Front", "COM1"},
                                                     {"Back", "tcp://10.0.0.7:4001"},
                                                     {"front", "COM2"},
                                                     {"NoValue", ""},
                                                     {"10.0.0.21", "Desk2"}}));
    // An absent section and a file that does not exist both give an empty list rather than an
    // error.
    EXPECT_TRUE(ini.ReadSection("Workstations").empty());
    EXPECT_TRUE(TIniFile(dir / "missing.ini").ReadSection("Encoders").empty());
}

// Joins count copies of text end to end. For example, Repeated("ab", 3) gives "ababab", and a
// count of 0 gives "".
std::string Repeated(const std::string &text, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

// The limit counts characters, not bytes, so a three- or four-byte UTF-8 character counts once and
// is never split. In "mixed", 1500 copies of "a允" make 3000 characters. The first 2047 of them are
// 1023 whole pairs (2046 characters) followed by one more "a".
TEST(IniFileRead, LongValueCutAt2047Characters)
{
    const struct {
        const char *Name;
        std::string Value;
        std::string Expected;
    } cases[] = {
        {"one byte each", std::string(3000, 'a'), std::string(2047, 'a')},
        {"exactly 2047", std::string(2047, 'a'), std::string(2047, 'a')},
        {"three bytes each", Repeated("允", 3000), Repeated("允", 2047)},
        {"four bytes each", Repeated("😀", 2100), Repeated("😀", 2047)},
        {"mixed", Repeated("a允", 1500), Repeated("a允", 1023) + "a"},
    };
    TTempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each value sits alone in a one-key section, so only its length differs from case to
        // case.
        WriteWholeFile(dir / "Option.ini", "[S]\r\nKey=" + c.Value + "\r\n");
        EXPECT_EQ(TIniFile(dir / "Option.ini").ReadString("S", "Key", ""), c.Expected);
    }
}

// Every reader returns its own default when the file is not there, and reading must not create the
// file as a side effect.
TEST(IniFileRead, MissingFileGivesDefaultsAndIsNotCreated)
{
    TTempDir dir;
    const TIniFile ini(dir / "Option.ini");
    EXPECT_EQ(ini.ReadString("S", "Key", "def"), "def");
    EXPECT_EQ(ini.ReadInteger("S", "Key", 7), 7);
    EXPECT_TRUE(ini.ReadBool("S", "Key", true));
    EXPECT_FALSE(FileExists(dir / "Option.ini"));
}

// One integer parse: Text is the raw value after "Key=", and Expected is what ReadInteger returns
// when given 99 as the default.
struct TIntegerCase {
    const char *Text;
    int32_t Expected; // with the default 99
};

// Decimal with an optional sign and surrounding blanks is accepted, and so is hexadecimal after
// "0x", "0X" or "$". Anything else gives the default, including no digits, trailing junk, a blank
// after the sign, or a value that does not fit. Hex is read as 32 unsigned bits taken as signed,
// so "$FFFFFFFF" gives -1 while "$100000000", which needs 33 bits, gives 99. Decimal is
// range-checked as signed, so "2147483648", one past INT32_MAX, gives 99.
const TIntegerCase IntegerCases[] = {
    {"16", 16},
    {"0x10", 16},
    {"0X1f", 31},
    {"$10", 16},
    {"$ff", 255},
    {"-5", -5},
    {"+7", 7},
    {" 42 ", 42},
    {"0x", 99},
    {"$", 99},
    {"", 99},
    {"12abc", 99},
    {"yes", 99},
    {"1.5", 99},
    {"- 5", 99},
    {"2147483647", INT32_MAX},
    {"-2147483648", INT32_MIN},
    {"2147483648", 99},
    {"-2147483649", 99},
    {"$FFFFFFFF", -1},
    {"0x7FFFFFFF", INT32_MAX},
    {"$100000000", 99},
    {"0x1g", 99},
    {"0", 0},
};

TEST(IniFileRead, Integers)
{
    TTempDir dir;
    for (const TIntegerCase &c : IntegerCases) {
        // The value is shown in quotes so that blanks and the empty value are visible in a failure
        // message.
        SCOPED_TRACE(std::string("value \"") + c.Text + "\"");
        WriteWholeFile(dir / "Option.ini", std::string("[S]\r\nKey=") + c.Text + "\r\n");
        EXPECT_EQ(TIniFile(dir / "Option.ini").ReadInteger("S", "Key", 99), c.Expected);
    }
}

// One boolean read: Text is the stored value, and DefaultValue is what ReadBool is given.
struct TBoolCase {
    const char *Text;
    bool DefaultValue;
    bool Expected;
};

// ReadBool follows the integer rules. Any integer other than zero is true ("2", "-1"). Zero in any
// accepted form is false ("0", "0x0"). Text that is not an integer, the empty value included,
// gives the default back, so "yes" is true only when true was the default.
const TBoolCase BoolCases[] = {
    {"1", false, true},  {"0", true, false},    {"2", false, true},
    {"-1", false, true}, {"yes", false, false}, {"yes", true, true},
    {"", false, false},  {"", true, true},      {"0x0", true, false},
};

TEST(IniFileRead, Booleans)
{
    TTempDir dir;
    for (const TBoolCase &c : BoolCases) {
        SCOPED_TRACE(std::string("value \"") + c.Text + "\", default " +
                     (c.DefaultValue ? "true" : "false"));
        WriteWholeFile(dir / "Option.ini", std::string("[S]\r\nKey=") + c.Text + "\r\n");
        EXPECT_EQ(TIniFile(dir / "Option.ini").ReadBool("S", "Key", c.DefaultValue), c.Expected);
    }
}

// One single-key write: the file Before is set up (or left absent), WriteString is applied, and
// the whole file must then equal After byte for byte.
struct TWriteCase {
    const char *Name;
    const char *Before; // nullptr: no file
    const char *Section;
    const char *Key;
    const char *Value;
    const char *After;
};

// An existing key's line is rewritten as Name=value, keeping the file's spelling of section and
// key and dropping the old blanks. A new key goes right after the last key line of the first
// matching section, ahead of any comments and blank lines. A new section is appended at the end.
// Every line comes out with CRLF, and CR and LF are removed from the value so it stays on one
// line. Other lines are kept as they were.
const TWriteCase WriteCases[] = {
    {"no file: section and key made", nullptr, "DoorlockOption", "PortName", "COM1",
     "[DoorlockOption]\r\nPortName=COM1\r\n"},
    {"value replaced in place with the file's spellings",
     "[DOORLOCKOPTION]\r\nportName=COM1\r\nX=1\r\n", "DoorlockOption", "PortName", "COM2",
     "[DOORLOCKOPTION]\r\nportName=COM2\r\nX=1\r\n"},
    {"blanks around the old value go", "[S]\r\n  Key = old \r\n", "S", "Key", "new",
     "[S]\r\nKey=new\r\n"},
    {"new key after the section's last key", "[S]\r\nA=1\r\n;note\r\n\r\n[T]\r\nB=2\r\n", "S",
     "Key", "v", "[S]\r\nA=1\r\nKey=v\r\n;note\r\n\r\n[T]\r\nB=2\r\n"},
    {"new key in a section without keys", "[S]\r\n\r\n[T]\r\n", "S", "Key", "v",
     "[S]\r\nKey=v\r\n\r\n[T]\r\n"},
    {"new section at the end, no blank line before", "[T]\r\nB=2\r\n\r\n", "S", "Key", "v",
     "[T]\r\nB=2\r\n\r\n[S]\r\nKey=v\r\n"},
    {"file without a final line break gets one", "[T]\r\nB=2", "S", "Key", "v",
     "[T]\r\nB=2\r\n[S]\r\nKey=v\r\n"},
    {"comments, unknown keys and text before the first section kept",
     "; made by hand\r\ntop=1\r\n[S]\r\n# not a comment\r\nUnknown=x\r\nKey=1\r\n", "S", "Key", "2",
     "; made by hand\r\ntop=1\r\n[S]\r\n# not a comment\r\nUnknown=x\r\nKey=2\r\n"},
    {"only the first of two sections written", "[S]\r\nA=1\r\n[s]\r\nKey=1\r\n", "S", "Key", "2",
     "[S]\r\nA=1\r\nKey=2\r\n[s]\r\nKey=1\r\n"},
    {"only the first of two equal keys written", "[S]\r\nKey=1\r\nKEY=2\r\n", "S", "key", "3",
     "[S]\r\nKey=3\r\nKEY=2\r\n"},
    {"the same key before the first section left alone", "Key=0\r\n[S]\r\nA=1\r\n", "S", "Key", "2",
     "Key=0\r\n[S]\r\nA=1\r\nKey=2\r\n"},
    {"text after the header kept", "[S] ; door lock\r\nKey=1\r\n", "S", "Key", "2",
     "[S] ; door lock\r\nKey=2\r\n"},
    {"LF file comes out with CRLF", "[S]\nKey=1\nB=2\n", "S", "Key", "3",
     "[S]\r\nKey=3\r\nB=2\r\n"},
    {"empty value", "[S]\r\nKey=1\r\n", "S", "Key", "", "[S]\r\nKey=\r\n"},
    {"line break in a value cannot start a new line", "[S]\r\n", "S", "Key", "a\r\n[X]\r\nb",
     "[S]\r\nKey=a[X]b\r\n"},
};

TEST(IniFileWrite, Cases)
{
    TTempDir dir;
    for (const TWriteCase &c : WriteCases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir / "Option.ini";
        // This clears the previous case's file so that a nullptr Before really starts with no
        // file. Its result is ignored, so a missing file is fine.
        unlink(path.c_str());
        if (c.Before != nullptr)
            WriteWholeFile(path, c.Before);
        TIniFile(path).WriteString(c.Section, c.Key, c.Value);
        EXPECT_EQ(ReadWholeFile(path), c.After);
        // Only the file itself: no temporary file left behind.
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"Option.ini"});
    }
}

// Each write goes to the file the one before it made, so the keys appear in call order. Integers
// come out in decimal with a minus sign where needed, and booleans as 1 and 0.
TEST(IniFileWrite, IntegersAndBooleansWrittenAsDecimal)
{
    TTempDir dir;
    TIniFile ini(dir / "Option.ini");
    ini.WriteInteger("S", "Negative", -42);
    ini.WriteInteger("S", "Big", INT32_MAX);
    ini.WriteBool("S", "Yes", true);
    ini.WriteBool("S", "No", false);
    EXPECT_EQ(ReadWholeFile(dir / "Option.ini"),
              "[S]\r\nNegative=-42\r\nBig=2147483647\r\nYes=1\r\nNo=0\r\n");
}

// The test sets the mode to 0640 and compares only the low twelve mode bits (07777) after the
// write, so the file type bits play no part.
TEST(IniFileWrite, KeepsTheFileMode)
{
    TTempDir dir;
    const std::string path = dir / "Option.ini";
    WriteWholeFile(path, "[S]\r\nKey=1\r\n");
    chmod(path.c_str(), 0640);
    TIniFile(path).WriteString("S", "Key", "2");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(IniFileWrite, KeepsTheFileOwner)
{
    // Changing a file's owner needs root, so the test is skipped for any other user. After the
    // write, the file keeps the uid and gid it was given and holds the new value.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    TTempDir dir;
    const std::string path = dir / "Option.ini";
    WriteWholeFile(path, "[S]\r\nKey=1\r\n");
    // The service's own user, say; root only edits the file for it.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    TIniFile(path).WriteString("S", "Key", "2");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(ReadWholeFile(path), "[S]\r\nKey=2\r\n");
}

// Option.ini is a relative symbolic link to real.ini. After the write, lstat must still report a
// link and the target must hold the new value, so the write goes through the link to its target
// instead of replacing the link itself.
TEST(IniFileWrite, LinkToTheFileStaysALink)
{
    TTempDir dir;
    WriteWholeFile(dir / "real.ini", "[S]\r\nKey=1\r\n");
    ASSERT_EQ(symlink("real.ini", (dir / "Option.ini").c_str()), 0);
    TIniFile(dir / "Option.ini").WriteString("S", "Key", "2");
    struct stat info {};
    ASSERT_EQ(lstat((dir / "Option.ini").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadWholeFile(dir / "real.ini"), "[S]\r\nKey=2\r\n");
}

// The error writing Key=value in [S] of path gives, then ": " and its
// reason; "" when the write succeeds.
std::string WriteError(const std::string &path, const std::string &value)
{
    // Only EIniFileError is caught, so any other exception leaves the helper and fails the test.
    // what() supplies the "Unable to write to <path>" part and Reason() supplies the cause.
    try {
        TIniFile(path).WriteString("S", "Key", value);
    } catch (const EIniFileError &error) {
        return error.what() + std::string(": ") + error.Reason();
    }
    return "";
}

// A regular file where the folder should be makes the read before the write fail with the system's
// "Not a directory" text, and the write reports it as a read failure.
TEST(IniFileWrite, FolderThatIsAFileCannotBeWritten)
{
    TTempDir dir;
    WriteWholeFile(dir / "folder", "a file where the folder should be");
    const std::string path = dir / "folder/Option.ini";
    EXPECT_EQ(WriteError(path, "v"),
              "Unable to write to " + path + ": the file cannot be read: Not a directory");
}

TEST(IniFileWrite, ReadOnlyFileCannotBeWrittenAndStaysAsItWas)
{
    TTempDir dir;
    const std::string path = dir / "Option.ini";
    WriteWholeFile(path, "[S]\r\nKey=1\r\n");
    // Read-only for everyone, root included; the folder itself is writable.
    chmod(path.c_str(), 0444);
    // The read-only case has its own reason, with no system error text. The listing check shows
    // that no temporary file was made.
    EXPECT_EQ(WriteError(path, "2"), "Unable to write to " + path + ": the file is read-only");
    EXPECT_EQ(ReadWholeFile(path), "[S]\r\nKey=1\r\n");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"Option.ini"});
}

TEST(IniFileWrite, UnreadableFileIsNotWrittenOver)
{
    TTempDir dir;
    const std::string path = dir / "Option.ini";
    WriteWholeFile(path, "[S]\r\nOther=1\r\n");
    // Mode 0200 leaves only write permission, so the file can be written but not read.
    chmod(path.c_str(), 0200);
    // Root reads regardless of permission bits, so for root the case cannot be set up.
    if (access(path.c_str(), R_OK) == 0)
        GTEST_SKIP() << "permission bits do not stop this user (root) from reading";
    // Writing would lose every key that could not be read.
    EXPECT_EQ(WriteError(path, "v"),
              "Unable to write to " + path + ": the file cannot be read: Permission denied");
    // Read permission is given back so that the test can read the file and confirm it was left
    // untouched.
    chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadWholeFile(path), "[S]\r\nOther=1\r\n");
}

// With the folder at 0555 the file itself stays writable, but no new entry can be made beside it.
// The error therefore carries only the system reason, with no "the file ..." prefix, and the
// content stays as it was.
TEST(IniFileWrite, ReadOnlyFolderCannotBeWrittenAndFileStaysAsItWas)
{
    TTempDir dir;
    const std::string path = dir / "Option.ini";
    WriteWholeFile(path, "[S]\r\nKey=1\r\n");
    chmod(dir.Path().c_str(), 0555);
    // ReadOnlyFolderStillWritable tells whether this user can still create entries despite the
    // folder's bits.
    if (ReadOnlyFolderStillWritable(dir.Path()))
        GTEST_SKIP() << "permission bits do not stop this user (root); "
                        "FolderThatIsAFileCannotBeWritten and the options' mid-save failure "
                        "cover the error path";
    EXPECT_EQ(WriteError(path, "2"), "Unable to write to " + path + ": Permission denied");
    EXPECT_EQ(ReadWholeFile(path), "[S]\r\nKey=1\r\n");
}

// Only names of the form "." plus the file's name plus "." plus sixteen hex digits are candidates,
// and a candidate is removed only if no lock is held on it. Of the six files here, exactly one
// qualifies, so the call returns 1.
TEST(IniFileWrite, TemporaryFilesOfSavesCutShortAreRemoved)
{
    TTempDir dir;
    const std::string path = dir / "Option.ini";
    WriteWholeFile(path, "[S]\r\nKey=1\r\n");
    struct {
        const char *name;
        bool locked; // a save in progress holds its file locked
        bool removed;
    } files[] = {
        {".Option.ini.0123456789abcdef", false, true},
        {".Option.ini.fedcba9876543210", true, false},
        {".Option.ini.0123456789abcde", false, false},  // one digit short
        {".Option.ini.0123456789abcdeg", false, false}, // not a hex digit
        {"Option.ini.0123456789abcdef", false, false},  // not hidden
        {".Other.ini.0123456789abcdef", false, false},  // another file's
    };
    // The descriptors stay open, so their locks are held for the whole call, and they are closed
    // only at the end.
    std::vector<int> locks;
    for (const auto &f : files) {
        WriteWholeFile(dir / f.name, "[S]\r\nKey=");
        if (f.locked) {
            // An exclusive flock on the temporary file stands for a save still in progress, which
            // must not be removed.
            locks.push_back(open((dir / f.name).c_str(), O_RDONLY));
            ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
        }
    }
    EXPECT_EQ(TIniFile::RemoveStaleTemporaryFiles(path), 1);
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(FileExists(dir / f.name), !f.removed);
    }
    // The real file is never touched by the clean-up.
    EXPECT_EQ(ReadWholeFile(path), "[S]\r\nKey=1\r\n");
    for (const int fd : locks)
        close(fd);
}

// Several keys written as a set: the file is read once and replaced once.

struct TKeyWrite {
    // One WriteString call, applied in the same way through TIniFile and through TIniWrites.
    const char *Section;
    const char *Key;
    const char *Value;
};

// One set met by every file of the table below: keys that are there, keys
// named in other letter cases, a section the set itself makes and then
// writes again, a key written twice, an empty value and a line break.
const TKeyWrite SetWrites[] = {
    {"DoorlockOption", "PortName", "COM2"},   {"DOORLOCKOPTION", "hotelid", "12"},
    {"DoorLockOption", "CurrentCardNo", "7"}, {"SysOption", "DoorlockPortNo", "9000"},
    {"sysoption", "Password", "pw"},          {"DoorlockOption", "PortName", "COM3"},
    {"DoorlockOption", "LLock", ""},          {" Encoders ", " Front ", "a\r\nb"},
};

// One starting state for the set. Every entry of SetWrites is applied to each such state.
struct TSetFileCase {
    const char *Name;
    const char *Before; // nullptr: no file
};

// The cases cover states where keys must be replaced, added, or placed in a section or file that
// does not exist yet. They include odd line endings such as a stray CR before CRLF, and lines
// without '='. Whatever a single write does with each of these, the set must do the same.
const TSetFileCase SetFileCases[] = {
    {"missing file", nullptr},
    {"empty file", ""},
    {"existing keys", "[DoorlockOption]\r\nPortName=COM1\r\nHotelID=1\r\nCurrentCardNo=1\r\n"
                      "[SysOption]\r\nDoorlockPortNo=8886\r\n"},
    {"keys in other spellings and cases",
     "[doorlockoption]\r\nPORTNAME = COM1\r\nhotelID=1\r\n[SYSOPTION]\r\npassword=x\r\n"},
    {"missing keys", "[DoorlockOption]\r\nOther=1\r\n[SysOption]\r\nScanPortNo=8881\r\n"},
    {"missing sections", "[Rooms]\r\n206=0,02,006\r\n"},
    {"duplicate sections",
     "[DoorlockOption]\r\nPortName=COM1\r\n[DoorLockOption]\r\nCurrentCardNo=5\r\nHotelID=2\r\n"},
    {"duplicate keys",
     "[DoorlockOption]\r\nPortName=COM1\r\nportname=COM5\r\nLLock=1\r\nLLOCK=0\r\n"},
    {"no final line break", "[DoorlockOption]\r\nPortName=COM1"},
    {"a header without a line break", "[SysOption]"},
    {"comments, blank lines, unknown keys and text before the first section",
     "; made by hand\r\ntop=1\r\n[DoorlockOption]\r\n; PortName=COM9\r\n# HotelID=3\r\n"
     "Unknown=x\r\n\r\n[SysOption]\r\n;end\r\n\r\n"},
    {"LF line ends", "[DoorlockOption]\nPortName=COM1\nHotelID=1\n"},
    {"CR before CRLF", "[DoorlockOption]\r\r\nPortName=COM1\r\r\nX=\r\r\n"},
    {"key lines without '='", "[DoorlockOption]\r\nPortName\r\nHotelID\r\n"},
};

// Two folders get the same starting file. One receives SetWrites as a row of single WriteString
// calls, each reading and replacing the file. The other collects them in a TIniWrites and applies
// them with one Write. The final bytes must match, which ties the set's meaning to the singles
// done in order. The set's folder must also hold nothing but Option.ini.
TEST(IniFileWriteSet, SameBytesAsTheSingleWritesOneAfterAnother)
{
    for (const TSetFileCase &c : SetFileCases) {
        SCOPED_TRACE(c.Name);
        TTempDir singleDir, setDir;
        const std::string single = singleDir / "Option.ini", set = setDir / "Option.ini";
        if (c.Before != nullptr) {
            WriteWholeFile(single, c.Before);
            WriteWholeFile(set, c.Before);
        }
        TIniWrites writes;
        for (const TKeyWrite &w : SetWrites) {
            TIniFile(single).WriteString(w.Section, w.Key, w.Value);
            writes.WriteString(w.Section, w.Key, w.Value);
        }
        TIniFile(set).Write(writes);
        EXPECT_EQ(ReadWholeFile(set), ReadWholeFile(single));
        EXPECT_EQ(FolderEntries(setDir.Path()), std::vector<std::string>{"Option.ini"});
    }
}

// Writing "s"/"KEY" after "S"/"Key" addresses the same key, so it stays where the first write put
// it, after A=1 and ahead of the comment, and takes the last value. Section T, made by the set,
// gets both of its keys in call order, even though the second call spells it "t".
TEST(IniFileWriteSet, KeyWrittenTwiceKeepsItsPlaceAndTheLastValue)
{
    TTempDir dir;
    const std::string path = dir / "Option.ini";
    WriteWholeFile(path, "[S]\r\nA=1\r\n; note\r\n");
    TIniWrites writes;
    writes.WriteString("S", "Key", "first");
    writes.WriteInteger("T", "Number", -3);
    writes.WriteString("s", "KEY", "last");
    writes.WriteBool("t", "Flag", true);
    TIniFile(path).Write(writes);
    EXPECT_EQ(ReadWholeFile(path),
              "[S]\r\nA=1\r\nKey=last\r\n; note\r\n[T]\r\nNumber=-3\r\nFlag=1\r\n");
}

// TFileReplacements counts replacements of Option.ini in the folder, and Watching() false would
// make the count meaningless, hence the ASSERT. The eight writes of the set give one replacement,
// and the two single writes that follow add one each, so 1 + 2 = 3.
TEST(IniFileWriteSet, ReplacesTheFileOnce)
{
    TTempDir dir;
    const std::string path = dir / "Option.ini";
    WriteWholeFile(path, "[S]\r\nA=1\r\n");
    TFileReplacements replacements(dir.Path(), "Option.ini");
    ASSERT_TRUE(replacements.Watching());
    TIniWrites writes;
    for (const TKeyWrite &w : SetWrites)
        writes.WriteString(w.Section, w.Key, w.Value);
    TIniFile(path).Write(writes);
    EXPECT_EQ(replacements.Count(), 1);
    // The counter sees single writes too: one replacement each.
    TIniFile(path).WriteString("S", "A", "2");
    TIniFile(path).WriteString("S", "B", "3");
    EXPECT_EQ(replacements.Count(), 3);
}

// An empty TIniWrites neither creates a missing file nor rewrites an existing one. The LF file
// without a final line break keeps its exact bytes, where any rewrite would turn it into CRLF with
// a final break, and no replacement is counted.
TEST(IniFileWriteSet, NothingToWriteLeavesTheFileAlone)
{
    TTempDir dir;
    TFileReplacements replacements(dir.Path(), "Option.ini");
    ASSERT_TRUE(replacements.Watching());
    TIniFile(dir / "Option.ini").Write(TIniWrites());
    EXPECT_FALSE(FileExists(dir / "Option.ini"));
    WriteWholeFile(dir / "Option.ini", "[S]\nA=1");
    TIniFile(dir / "Option.ini").Write(TIniWrites());
    EXPECT_EQ(ReadWholeFile(dir / "Option.ini"), "[S]\nA=1");
    EXPECT_EQ(replacements.Count(), 0);
}

// The error of a write, as the log shows it; "" when the write succeeds.
std::string ErrorOf(const std::function<void()> &write)
{
    // Same as WriteError, but it takes any write, so both a set and a single write can be checked
    // the same way.
    try {
        write();
    } catch (const EIniFileError &error) {
        return error.what() + std::string(": ") + error.Reason();
    }
    return "";
}

TEST(IniFileWriteSet, FailedSetLeavesTheFileAsItWasWithTheSingleWritesError)
{
    // The set's first key fits in place, its second needs more room.
    const std::string before = "; by hand\r\n[DoorlockOption]\r\nPortName=COM1\r\n";
    // Each case breaks writing in one way. The whole set and the single write of SetWrites[1] must
    // then fail with the same message, and afterwards the folder listing and the file's content
    // must be as they were.
    const struct {
        const char *Name;
        // Makes Option.ini in the folder unwritable; returns its path.
        std::function<std::string(const TTempDir &)> Break;
        // Files may grow no larger than the file before the writes.
        bool LimitFileSize;
        const char *Reason;
    } cases[] = {
        {"read-only file",
         [&](const TTempDir &dir) {
             WriteWholeFile(dir / "Option.ini", before);
             chmod((dir / "Option.ini").c_str(), 0444);
             return dir / "Option.ini";
         },
         false, "the file is read-only"},
        {"folder that is a file",
         [](const TTempDir &dir) {
             WriteWholeFile(dir / "folder", "");
             return dir / "folder/Option.ini";
         },
         false, "the file cannot be read: Not a directory"},
        {"disk full while the new file is written",
         [&](const TTempDir &dir) {
             WriteWholeFile(dir / "Option.ini", before);
             return dir / "Option.ini";
         },
         true, "File too large"},
    };
    TIniWrites writes;
    for (const TKeyWrite &w : SetWrites)
        writes.WriteString(w.Section, w.Key, w.Value);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string path = c.Break(dir);
        // Both listings are sorted before they are compared, so only the set of names matters.
        std::vector<std::string> entries = FolderEntries(dir.Path());
        std::sort(entries.begin(), entries.end());
        const std::string contentBefore = FileExists(path) ? ReadWholeFile(path) : "<none>";
        std::string setError, singleError;
        {
            // The limit lives in a scope of its own, so it covers only the two writes and is
            // lifted before the file is read back and the folder is listed.
            std::optional<TFileSizeLimit> limit;
            if (c.LimitFileSize)
                limit.emplace(before.size());
            // The set runs first. Because it must leave the file unchanged, the single write meets
            // the same starting file.
            setError = ErrorOf([&] { TIniFile(path).Write(writes); });
            singleError = ErrorOf([&] {
                TIniFile(path).WriteString(SetWrites[1].Section, SetWrites[1].Key,
                                           SetWrites[1].Value);
            });
        }
        EXPECT_EQ(setError, "Unable to write to " + path + ": " + c.Reason);
        EXPECT_EQ(setError, singleError);
        EXPECT_EQ(FileExists(path) ? ReadWholeFile(path) : "<none>", contentBefore);
        // No temporary file left behind.
        std::vector<std::string> entriesAfter = FolderEntries(dir.Path());
        std::sort(entriesAfter.begin(), entriesAfter.end());
        EXPECT_EQ(entriesAfter, entries);
    }
}

} // namespace

namespace {

// What happens to a kept file between the keeper's reading and a write.
struct TKeptFileCase {
    // One thing done to the kept file between the keeper's reading and the write, with the file
    // expected afterwards and the reason expected in the report.
    const char *Name;
    std::function<void(const std::string &path)> Meanwhile;
    const char *Expected;    // the file after writing [DoorLockOption] CurrentCardNo=8
    const char *ReportedWhy; // in the one reported line; nullptr: nothing reported
};

// The text the keeper reads at its start: a comment line, then two sections holding four keys in
// all.
const char *const KeptFile = "; the hotel's options\r\n"
                             "[SysOption]\r\nDoorlockPortNo=9886\r\nAllowedClients=10.0.0.5\r\n"
                             "[DoorLockOption]\r\nHotelID=7\r\nCurrentCardNo=5\r\n";

} // namespace

// A TIniFileKeeper made on the path holds its text, then Meanwhile changes the file and
// CurrentCardNo is written. If the file is gone, or a different file now sits at the path, the
// write puts back the kept text with the new value and reports exactly one line naming the path,
// the reason and "written back whole". If the same file was edited in place, its new content is
// used as is and nothing is reported.
TEST(IniFileKeeper, FileLostMeanwhileComesBackWholeAndOneEditedInPlaceKeepsItsEdit)
{
    const TKeptFileCase cases[] = {
        {"left alone", [](const std::string &) {},
         "; the hotel's "
         "options\r\n[SysOption]\r\nDoorlockPortNo=9886\r\nAllowedClients=10.0.0.5\r\n"
         "[DoorLockOption]\r\nHotelID=7\r\nCurrentCardNo=8\r\n",
         nullptr},
        {"deleted", [](const std::string &path) { ASSERT_EQ(unlink(path.c_str()), 0); },
         "; the hotel's "
         "options\r\n[SysOption]\r\nDoorlockPortNo=9886\r\nAllowedClients=10.0.0.5\r\n"
         "[DoorLockOption]\r\nHotelID=7\r\nCurrentCardNo=8\r\n",
         "was missing"},
        {"replaced by another file (renamed over it)",
         [](const std::string &path) {
             // The new file is written under another name and renamed over the path, so the path
             // names a different file whose content still looks like a valid options file.
             WriteWholeFile(path + ".new", "[DoorlockOption]\r\nCurrentCardNo=6\r\n");
             ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
         },
         "; the hotel's "
         "options\r\n[SysOption]\r\nDoorlockPortNo=9886\r\nAllowedClients=10.0.0.5\r\n"
         "[DoorLockOption]\r\nHotelID=7\r\nCurrentCardNo=8\r\n",
         "had been replaced by another file"},
        {"edited in place: the hotel's change stays, only the key is written",
         [](const std::string &path) {
             // Truncating and rewriting keeps the inode, as editors that save in place do.
             WriteWholeFile(path, "[SysOption]\r\nDoorlockPortNo=9887\r\n"
                                  "[DoorLockOption]\r\nCurrentCardNo=5\r\n");
         },
         "[SysOption]\r\nDoorlockPortNo=9887\r\n[DoorLockOption]\r\nCurrentCardNo=8\r\n", nullptr},
    };
    for (const TKeptFileCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string path = dir / "Option.ini";
        WriteWholeFile(path, KeptFile);
        std::vector<std::string> reported;
        // Each line the keeper reports is collected, so the tests can check how many lines there
        // were and what they said.
        TIniFileKeeper keeper(path, [&](const std::string &line) { reported.push_back(line); });
        c.Meanwhile(path);
        TIniFile(path).WriteInteger("DoorLockOption", "CurrentCardNo", 8);
        EXPECT_EQ(ReadWholeFile(path), c.Expected);
        if (c.ReportedWhy == nullptr) {
            EXPECT_TRUE(reported.empty());
            continue;
        }
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported[0].find(path), std::string::npos) << reported[0];
        EXPECT_NE(reported[0].find(c.ReportedWhy), std::string::npos) << reported[0];
        EXPECT_NE(reported[0].find("written back whole"), std::string::npos) << reported[0];
    }
}

// The keeper's text follows every save. After two saves it holds HotelID=8 and CurrentCardNo=6.
// Deleting the file and then saving CurrentCardNo=7 brings back the comment, SysOption and
// HotelID=8 along with the new value, with a single report.
TEST(IniFileKeeper, KeptTextFollowsEverySaveAndTheFileLostAfterThemComesBackWithThemAll)
{
    TTempDir dir;
    const std::string path = dir / "Option.ini";
    WriteWholeFile(path, KeptFile);
    int reports = 0;
    TIniFileKeeper keeper(path, [&](const std::string &) { ++reports; });
    TIniFile ini(path);
    // Its own saves replace the file (a new inode each time): never taken for a lost file.
    ini.WriteString("DoorLockOption", "HotelID", "8");
    ini.WriteInteger("DoorLockOption", "CurrentCardNo", 6);
    EXPECT_EQ(reports, 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ini.WriteInteger("DoorLockOption", "CurrentCardNo", 7);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(
        ReadWholeFile(path),
        "; the hotel's options\r\n[SysOption]\r\nDoorlockPortNo=9886\r\nAllowedClients=10.0.0.5\r\n"
        "[DoorLockOption]\r\nHotelID=8\r\nCurrentCardNo=7\r\n");
    // The file written back is the one kept from then on.
    ini.WriteInteger("DoorLockOption", "CurrentCardNo", 9);
    EXPECT_EQ(reports, 1);
}

// With no file at the start, the first save makes it with the key alone and reports nothing. That
// file is kept from then on. After it is deleted, the next save restores CurrentCardNo=2 under the
// file's own [DoorLockOption] spelling and adds HotelID there, even though the call spells the
// section "DoorlockOption", with one report.
TEST(IniFileKeeper, FileMissingAtTheStartIsMadeByTheFirstSaveAsBefore)
{
    TTempDir dir;
    const std::string path = dir / "Option.ini";
    int reports = 0;
    TIniFileKeeper keeper(path, [&](const std::string &) { ++reports; });
    TIniFile(path).WriteInteger("DoorLockOption", "CurrentCardNo", 2);
    EXPECT_EQ(ReadWholeFile(path), "[DoorLockOption]\r\nCurrentCardNo=2\r\n");
    EXPECT_EQ(reports, 0);
    // Made now, it is kept from then on.
    ASSERT_EQ(unlink(path.c_str()), 0);
    TIniFile(path).WriteString("DoorlockOption", "HotelID", "7");
    EXPECT_EQ(ReadWholeFile(path), "[DoorLockOption]\r\nCurrentCardNo=2\r\nHotelID=7\r\n");
    EXPECT_EQ(reports, 1);
}

// The keeper lives only inside the inner block. Once it is destroyed, nothing holds the text, so a
// deleted file is made again with just the key that was written.
TEST(IniFileKeeper, WithoutAKeeperALostFileIsMadeWithTheKeysAlone)
{
    TTempDir dir;
    const std::string path = dir / "Option.ini";
    WriteWholeFile(path, KeptFile);
    {
        TIniFileKeeper gone(path, [](const std::string &) {});
    }
    ASSERT_EQ(unlink(path.c_str()), 0);
    TIniFile(path).WriteInteger("DoorLockOption", "CurrentCardNo", 8);
    EXPECT_EQ(ReadWholeFile(path), "[DoorLockOption]\r\nCurrentCardNo=8\r\n");
}
