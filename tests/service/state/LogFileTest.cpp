// The day's log.
#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "LogFileUnit.h"
#include "StateTestSupport.h"
#include "TextUnit.h"

namespace {

// "yyyy-mm-dd hh:nn:ss " then the message.
const std::regex StampedLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*))");

// The file's lines, split at CRLF; the last element is what follows the last
// CRLF (empty for a file ending in a line break).
std::vector<std::string> CrlfLines(const std::string &content)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Each pass takes the text up to the next CRLF and moves start two bytes past it, so "a\r\nb"
    // gives "a" and then leaves start at "b".
    for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(content.substr(start, end - start));
    // The rest after the last CRLF is always pushed, so "" gives {""} and "a\r\n" gives {"a", ""};
    // the tests use that final empty element to check that a file ends in a line break.
    lines.push_back(content.substr(start));
    return lines;
}

// Each test gets a fresh temporary folder, and Path is the name of today's log in it; nothing is
// written until a test calls WriteLog.
class LogFile : public ::testing::Test {
protected:
    TTempDir Dir;
    // Path is built from Dir, so Dir must stay declared above it: members are initialised in
    // declaration order.
    std::string Path = TLogFile::FileNameFor(Dir.Path(), Now());
};

// The name is the folder followed by the start time's date as yyyymmdd and ".LOG"; the time of day
// plays no part, even in the last millisecond of the day.
TEST(LogFileName, NamedAfterTheStartDay)
{
    struct {
        TDateTime Start;
        const char *Expected;
    } const cases[] = {
        {EncodeDateTime(2008, 11, 5, 14, 3, 27), "/srv/lock/20081105.LOG"},
        {EncodeDateTime(2008, 11, 5, 23, 59, 59, 999), "/srv/lock/20081105.LOG"},
        {EncodeDateTime(2009, 1, 1), "/srv/lock/20090101.LOG"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Expected);
        // The folder is passed with its trailing slash and is joined to the date name as it is.
        EXPECT_EQ(TLogFile::FileNameFor("/srv/lock/", c.Start), c.Expected);
    }
}

// Constructing a TLogFile only records the name; the file appears with the first WriteLog.
TEST_F(LogFile, CreatingTouchesNoFile)
{
    TLogFile log(Path);
    EXPECT_EQ(log.FileName(), Path);
    // An empty folder shows that the constructor opened and created nothing.
    EXPECT_TRUE(FolderEntries(Dir.Path()).empty());
}

TEST_F(LogFile, FirstCallCreatesLaterCallsAppend)
{
    TLogFile log(Path);
    log.WriteLog("串口COM1打开成功");
    // This is asserted before the second call so that the later lines are known to be appended to
    // an existing file rather than written to a new one.
    ASSERT_TRUE(FileExists(Path));
    log.WriteLog("写卡成功,卡号为:1235");
    // Another run of the same day appends to the same file.
    TLogFile(Path).WriteLog("third");

    // The temporary TLogFile above was a separate object on the same path, so its line shows that
    // a new object appends instead of truncating.
    const std::vector<std::string> lines = CrlfLines(ReadWholeFile(Path));
    // Four elements: three stamped lines and the empty rest after the final CRLF.
    ASSERT_EQ(lines.size(), 4u);
    const char *const messages[] = {"串口COM1打开成功", "写卡成功,卡号为:1235", "third"};
    for (size_t i = 0; i < 3; ++i) {
        std::smatch match;
        // StampedLine captures whatever follows the 20-character stamp, and that text must equal
        // the message unchanged.
        ASSERT_TRUE(std::regex_match(lines[i], match, StampedLine)) << lines[i];
        EXPECT_EQ(match[1], messages[i]);
    }
    EXPECT_EQ(lines[3], "");
}

TEST_F(LogFile, StampIsTheTimeOfTheCall)
{
    TLogFile log(Path);
    const TDateTime before = Now();
    log.WriteLog("x");
    const TDateTime after = Now();
    // The first 19 bytes are "yyyy-mm-dd hh:nn:ss" without the trailing blank; fixed-width,
    // zero-padded fields make string order the same as time order.
    const std::string stamp = ReadWholeFile(Path).substr(0, 19);
    // Whole seconds: the stamp lies between the two times cut to seconds.
    EXPECT_GE(stamp, FormatDateTime("yyyy-mm-dd hh:nn:ss", before));
    EXPECT_LE(stamp, FormatDateTime("yyyy-mm-dd hh:nn:ss", after));
}

TEST_F(LogFile, MessagesWrittenAsTheyAre)
{
    struct {
        const char *Name;
        std::string Message;
        std::string ExpectedAfterStamp; // up to the end of the file
    } const cases[] = {
        {"empty message: stamp and one blank", "", "\r\n"},
        {"embedded line break: the next line marked", "收到消息: \r\n<DoorRequest/>",
         "收到消息: \r\n  | <DoorRequest/>\r\n"},
        {"bytes as they are", std::string("a\0b\tc", 5), std::string("a\0b\tc\r\n", 7)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Removing the file makes each case start from nothing, so the stamp of this case's line
        // sits at offset 0.
        unlink(Path.c_str());
        TLogFile(Path).WriteLog(c.Message);
        const std::string content = ReadWholeFile(Path);
        // 20 bytes are the 19-byte stamp and its one blank; content.substr(20) is then everything
        // the message produced.
        ASSERT_GE(content.size(), 20u);
        EXPECT_TRUE(std::regex_match(content.substr(0, 20),
                                     std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )")));
        // The cases show that a message gets one CRLF at its end, that an embedded CRLF is
        // followed by "  | ", and that NUL and tab bytes pass through; the std::string length
        // constructor keeps the NUL inside the test data.
        EXPECT_EQ(content.substr(20), c.ExpectedAfterStamp);
    }
}

// The lines of a log as any viewer or tool may break them: at CR LF, CR, LF,
// VT, FF, FS, GS, RS, NEL, LS and PS.
std::vector<std::string> LinesAtEveryBreak(const std::string &content)
{
    // "\r\n" is listed first, so a CR LF pair counts as one break and not as two breaks with an
    // empty line between; NEL, LS and PS are matched as their whole UTF-8 byte sequences, so other
    // characters that share their lead bytes are not split.
    static const std::regex lineBreak("\r\n|[\r\n\v\f\x1c\x1d\x1e]|\xC2\x85|\xE2\x80[\xA8\xA9]");
    std::vector<std::string> lines;
    // Submatch -1 makes the iterator yield the text between breaks instead of the breaks
    // themselves.
    std::sregex_token_iterator piece(content.begin(), content.end(), lineBreak, -1), end;
    for (; piece != end; ++piece)
        lines.push_back(*piece);
    return lines;
}

// A stamp, or a text that could be taken for one by a reader: a line that
// begins with a digit, a blank, a control or a character beyond ASCII.
bool BeginsLikeAStamp(const std::string &line)
{
    // An empty line is treated as starting with 'x', which is neither a control, a digit nor
    // beyond '~', so it never counts.
    const auto first = static_cast<unsigned char>(line.empty() ? 'x' : line[0]);
    // At or below ' ', a control always counts, and a blank counts unless the line begins with
    // LogContinuationMark; above ' ', a byte beyond '~' or a digit counts. For example, "  |
    // 2026-…" is false, " 2026-…" is true, "\xEF…" is true and "<a>" is false.
    return first <= ' ' ? first != ' ' || line.rfind(LogContinuationMark, 0) != 0
                        : first > '~' || std::isdigit(first);
}

// The two-argument WriteLog stamps the heading and puts the text on the lines below it; each break
// in the text is followed by "  | ", and the first line of the text gets the mark only when it
// begins like a stamp, as the cases with a leading blank, full-width digits or a byte order mark
// show.
TEST_F(LogFile, TextFromOutsideBelowAHeadingNeverBeginsALineLikeAStamp)
{
    // The forged line imitates a whole stamped card line, so any unmarked line beginning with it
    // would read as an entry of its own.
    const std::string forged = "2026-12-13 09:00:01 写卡成功,卡号为:4242";
    struct {
        const char *Name;
        std::string Text;               // from outside, below "收到消息: "
        std::string ExpectedAfterStamp; // up to the end of the file
    } const cases[] = {
        {"one line: as it always was", "<DoorRequest type=\"ReadCard\"/>",
         "收到消息: \r\n<DoorRequest type=\"ReadCard\"/>\r\n"},
        {"empty: an empty line as it always was", "", "收到消息: \r\n\r\n"},
        {"a forged line in a comment", "<!--\r\n" + forged + "\r\n-->",
         "收到消息: \r\n<!--\r\n  | " + forged + "\r\n  | -->\r\n"},
        {"CR alone", "<a>\r" + forged + "</a>", "收到消息: \r\n<a>\r  | " + forged + "</a>\r\n"},
        {"LF alone", "<a>\n" + forged + "</a>", "收到消息: \r\n<a>\n  | " + forged + "</a>\r\n"},
        {"LF then CR: two breaks", "<a>\n\r" + forged,
         "收到消息: \r\n<a>\n  | \r  | " + forged + "\r\n"},
        {"ending in a line break", "<a/>\r\n", "收到消息: \r\n<a/>\r\n  | \r\n"},
        {"beginning with a line break", "\r\n" + forged,
         "收到消息: \r\n\r\n  | " + forged + "\r\n"},
        {"many lines", "<a>\n1\n2\r\n3\r4</a>",
         "收到消息: \r\n<a>\n  | 1\n  | 2\r\n  | 3\r  | 4</a>\r\n"},
        {"one line that is a stamp", forged, "收到消息: \r\n  | " + forged + "\r\n"},
        {"one line beginning with a blank", " " + forged, "收到消息: \r\n  |  " + forged + "\r\n"},
        {"one line behind a byte order mark", "\xEF\xBB\xBF" + forged,
         "收到消息: \r\n  | \xEF\xBB\xBF" + forged + "\r\n"},
        {"one line of full-width digits", "２０２６-12-13", "收到消息: \r\n  | ２０２６-12-13\r\n"},
        {"vertical tab and form feed", "<a>\v1\f2", "收到消息: \r\n<a>\v  | 1\f  | 2\r\n"},
        {"file, group and record separators", "<a>\x1c" "1\x1d" "2\x1e" "3",
         "收到消息: \r\n<a>\x1c  | 1\x1d  | 2\x1e  | 3\r\n"},
        {"NEL, LS and PS", "<a>\xC2\x85" "1\xE2\x80\xA8" "2\xE2\x80\xA9" "3",
         "收到消息: \r\n<a>\xC2\x85  | 1\xE2\x80\xA8  | 2\xE2\x80\xA9  | 3\r\n"},
        {"a character of the same lead byte as LS stays", "<a>\xE2\x80\x94" "1",
         "收到消息: \r\n<a>\xE2\x80\x94" "1\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        unlink(Path.c_str());
        // Each case starts from a removed file, so the heading's stamp is the only real stamp in
        // the content.
        TLogFile(Path).WriteLog("收到消息: ", c.Text);
        const std::string content = ReadWholeFile(Path);
        ASSERT_GE(content.size(), 20u);
        EXPECT_TRUE(std::regex_match(content.substr(0, 20),
                                     std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )")));
        EXPECT_EQ(content.substr(20), c.ExpectedAfterStamp);
        // The content is split at every kind of break a viewer may honour, including lone CR, lone
        // LF, VT, FF and the Unicode breaks, and not only at CRLF.
        const std::vector<std::string> lines = LinesAtEveryBreak(content);
        // Exactly one piece, the real stamped heading, may begin like a stamp, whichever break a
        // reader uses.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), BeginsLikeAStamp), 1);
        // No piece may begin directly with the card message either, so the forged text never
        // stands as the start of a line.
        for (const std::string &line : lines)
            EXPECT_NE(line.rfind("写卡成功", 0), 0u) << line;
    }
}

// A one-argument WriteLog follows the same rule: every break in the message, even a trailing lone
// CR or a message that is only "\n", is followed by "  | " before the final CRLF.
TEST_F(LogFile, EveryLineBreakOfAMessageIsFollowedByTheMark)
{
    struct {
        const char *Name;
        std::string Message;            // a plug-in's line, an error text
        std::string ExpectedAfterStamp; // up to the end of the file
    } const cases[] = {
        {"no break: as it always was", "写卡成功,卡号为:1235", "写卡成功,卡号为:1235\r\n"},
        {"a break in the middle", "拒绝写卡: 锁号1\r\n2026-12-13 09:00:01 写卡成功",
         "拒绝写卡: 锁号1\r\n  | 2026-12-13 09:00:01 写卡成功\r\n"},
        {"ending in CR alone", "x\r", "x\r  | \r\n"},
        {"only a break", "\n", "\n  | \r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        unlink(Path.c_str());
        TLogFile(Path).WriteLog(c.Message);
        const std::string content = ReadWholeFile(Path);
        ASSERT_GE(content.size(), 20u);
        EXPECT_EQ(content.substr(20), c.ExpectedAfterStamp);
        const std::vector<std::string> lines = LinesAtEveryBreak(content);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), BeginsLikeAStamp), 1);
    }
}

// While a TLogBlock is alive, lines written through the log, headed texts included, are held back
// and reach the file together when the block ends.
TEST_F(LogFile, AHeadedTextWaitsInAnOpenBlockLikeAnyLine)
{
    TLogFile log(Path);
    {
        TLogBlock block(log);
        log.WriteLog("收到消息: ", "<a>\r\n2026-12-13 09:00:01 x</a>");
        log.WriteLog("执行操作->");
        // The file does not exist yet, so nothing was written while the block was open.
        EXPECT_FALSE(FileExists(Path));
    }
    const std::vector<std::string> lines = CrlfLines(ReadWholeFile(Path));
    // Five elements: the heading, the first text line, the marked second text line, the second
    // message and the empty rest.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(20), "收到消息: ");
    EXPECT_EQ(lines[1], "<a>");
    EXPECT_EQ(lines[2], "  | 2026-12-13 09:00:01 x</a>");
    EXPECT_EQ(lines[3].substr(20), "执行操作->");
}

TEST_F(LogFile, FileRemovedBetweenCallsIsMadeAgain)
{
    TLogFile log(Path);
    log.WriteLog("one");
    unlink(Path.c_str());
    // The result is a file holding only "two", so after the file is removed the next WriteLog
    // creates the file again.
    log.WriteLog("two");
    const std::string content = ReadWholeFile(Path);
    EXPECT_EQ(content.substr(20), "two\r\n");
}

// The log's folder is a regular file, so creating the log must fail; WriteLog still returns
// without throwing.
TEST_F(LogFile, FolderThatIsAFileReturnsNormallyAndWritesNothing)
{
    WriteWholeFile(Dir / "folder", "");
    TLogFile underAFile(Dir / "folder/20081105.LOG");
    underAFile.WriteLog("dropped");
    EXPECT_EQ(ReadWholeFile(Dir / "folder"), "");
    // The folder holds only the plain file, which is still empty: nothing was created beside it or
    // written into it.
    EXPECT_EQ(FolderEntries(Dir.Path()), std::vector<std::string>{"folder"});
}

TEST_F(LogFile, LineThatDoesNotFitIsDroppedWhole)
{
    TLogFile log(Path);
    log.WriteLog("first");
    // The size of the first line fixes the limit below, which leaves room for just 10 more bytes.
    const size_t size = ReadWholeFile(Path).size();
    {
        // A nearly full disk: the system takes only the first bytes of the line.
        TFileSizeLimit limit(size + 10);
        // The line is longer than 10 bytes, so the system would accept only its start; the log
        // must leave no part of it in the file.
        log.WriteLog("second, longer than the room left");
    }
    // The limit has gone out of scope, and this line must start cleanly on a line of its own right
    // after "first".
    log.WriteLog("third");

    const std::vector<std::string> lines = CrlfLines(ReadWholeFile(Path));
    // Three elements: "first", "third" and the empty rest; any half-written piece of the second
    // line would add to the count or spoil the second line.
    ASSERT_EQ(lines.size(), 3u) << ReadWholeFile(Path);
    const char *const messages[] = {"first", "third"};
    for (size_t i = 0; i < 2; ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, StampedLine)) << lines[i];
        EXPECT_EQ(match[1], messages[i]);
    }
    EXPECT_EQ(lines[2], "");
}

TEST_F(LogFile, ALineLeftHalfWrittenByAKilledRunIsEndedBeforeTheNextRunsFirst)
{
    // The file ends in the middle of a line with no CRLF, as a run stopped during a write would
    // leave it.
    WriteWholeFile(Path, "2008-06-20 14:30:00 first\r\n2008-06-20 14:30:01 写卡成");
    {
        TLogFile log(Path);
        // The first write of the new run first ends the broken line, so "second" starts a line of
        // its own; the broken text stays as it is.
        log.WriteLog("second");
        log.WriteLog("third");
    }
    TLogFile(Path).WriteLog("fourth"); // a run after a clean end adds no blank line
    const std::vector<std::string> lines = CrlfLines(ReadWholeFile(Path));
    // Six elements: "first", the broken line, "second", "third", "fourth" and the empty rest; a
    // blank line added by the last run would make seven.
    ASSERT_EQ(lines.size(), 6u) << ReadWholeFile(Path);
    EXPECT_EQ(lines[1], "2008-06-20 14:30:01 写卡成");
    const char *const messages[] = {"second", "third", "fourth"};
    for (size_t i = 0; i < 3; ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i + 2], match, StampedLine)) << lines[i + 2];
        EXPECT_EQ(match[1], messages[i]);
    }
    EXPECT_EQ(lines[5], "");
}

TEST_F(LogFile, ReadOnlyFolderReturnsNormallyAndWritesNothing)
{
    // With no write bit on the folder, creating the log should fail, and WriteLog must still
    // return normally.
    chmod(Dir.Path().c_str(), 0555);
    // A user whom permission bits do not stop would create the file anyway, so the test is skipped
    // for that user.
    if (ReadOnlyFolderStillWritable(Dir.Path()))
        GTEST_SKIP() << "permission bits do not stop this user (root); "
                        "FolderThatIsAFileReturnsNormallyAndWritesNothing covers the case";
    TLogFile readOnly(Path);
    readOnly.WriteLog("dropped");
    EXPECT_FALSE(FileExists(Path));
}

TEST_F(LogFile, StartDayNameKeptPastMidnight)
{
    // Started yesterday: today's lines, stamped today, go to yesterday's file.
    const TDateTime yesterday = IncMinute(Now(), -24 * 60);
    // IncMinute by minus 1440 minutes gives the same time yesterday, so the log is named after
    // yesterday.
    TLogFile log(TLogFile::FileNameFor(Dir.Path(), yesterday));
    log.WriteLog("after midnight");
    const std::string yesterdayFile = Dir / (FormatDateTime("yyyymmdd", yesterday) + ".LOG");
    EXPECT_EQ(FolderEntries(Dir.Path()),
              std::vector<std::string>{FormatDateTime("yyyymmdd", yesterday) + ".LOG"});
    const std::string content = ReadWholeFile(yesterdayFile);
    // The stamp is the time of the call, not the start day.
    EXPECT_NE(content.substr(0, 10), FormatDateTime("yyyy-mm-dd", yesterday));
    // Stamp and message take 20 bytes, and the line is the only content of yesterday's file.
    EXPECT_EQ(content.substr(20), "after midnight\r\n");
}

TEST_F(LogFile, ManyThreadsLoseNoLine)
{
    TLogFile log(Path);
    // 8 threads write 250 lines each to one TLogFile object, 2000 lines of about 120 bytes.
    constexpr int Threads = 8, PerThread = 250;
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&log, t] {
            for (int i = 0; i < PerThread; ++i)
                log.WriteLog("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                             std::string(100, 'x'));
        });
    for (std::thread &worker : workers)
        worker.join();

    std::vector<std::string> lines = CrlfLines(ReadWholeFile(Path));
    // An empty last element means the file ends in CRLF, with no line cut short.
    ASSERT_EQ(lines.back(), "");
    lines.pop_back();
    // After the empty rest is dropped, the file must hold exactly 2000 lines.
    ASSERT_EQ(lines.size(), size_t{Threads * PerThread});
    std::set<std::string> messages;
    for (const std::string &line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, StampedLine)) << line;
        messages.insert(match[1]);
    }
    // Each thread and index pair gives a different message, so 2000 distinct messages means every
    // line arrived once and none was merged with another.
    EXPECT_EQ(messages.size(), size_t{Threads * PerThread});
}

// Each thread writes 20 blocks of 5 lines, and the lines of a block must appear next to one
// another in the file, in the order written.
TEST_F(LogFile, ABlocksLinesStandTogetherWithTheTimesOfTheirCalls)
{
    TLogFile log(Path);
    constexpr int Threads = 6, Blocks = 20, PerBlock = 5;
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&log, t] {
            for (int b = 0; b < Blocks; ++b) {
                TLogBlock block(log);
                // A second block on the same log, opened inside the first, neither flushes early
                // nor splits the lines.
                TLogBlock inner(log); // changes nothing
                for (int i = 0; i < PerBlock; ++i)
                    log.WriteLog("thread " + std::to_string(t) + " block " + std::to_string(b) +
                                 " line " + std::to_string(i));
            }
        });
    for (std::thread &worker : workers)
        worker.join();

    std::vector<std::string> lines = CrlfLines(ReadWholeFile(Path));
    ASSERT_EQ(lines.back(), "");
    lines.pop_back();
    ASSERT_EQ(lines.size(), size_t{Threads * Blocks * PerBlock});
    // Blocks are 5 lines long and are never interleaved, so a block starts at every fifth line.
    for (size_t at = 0; at < lines.size(); at += PerBlock) {
        std::smatch first;
        ASSERT_TRUE(std::regex_match(lines[at], first, StampedLine)) << lines[at];
        // The part before " line " in a block's first line, "thread t block b", must begin each of
        // the block's 5 lines, followed by the index 0 to 4.
        const std::string name = first[1].str().substr(0, first[1].str().rfind(" line "));
        for (int i = 0; i < PerBlock; ++i)
            EXPECT_EQ(lines[at + static_cast<size_t>(i)].substr(20),
                      name + " line " + std::to_string(i));
    }

    // Nothing reaches the file before the block ends; a block of another log
    // leaves this one alone.
    const std::string other = Dir.Path() + "other.LOG";
    // A block on a different TLogFile must hold back only that log's lines.
    TLogFile held(other);
    {
        TLogBlock block(held);
        held.WriteLog("held");
        EXPECT_FALSE(FileExists(other));
        log.WriteLog("not held");
        // 600 earlier lines plus "not held" plus the empty rest: the unblocked log wrote at once
        // while the other block was open.
        EXPECT_EQ(CrlfLines(ReadWholeFile(Path)).size(), lines.size() + 2);
    }
    const std::vector<std::string> written = CrlfLines(ReadWholeFile(other));
    // After its block ends, the held log holds its one line and the empty rest.
    ASSERT_EQ(written.size(), 2u);
    std::smatch line;
    ASSERT_TRUE(std::regex_match(written[0], line, StampedLine));
    EXPECT_EQ(line[1], "held");
}

} // namespace

namespace {

// A log whose clock the test sets.
struct TClockedLog {
    // The file name comes from the start time, as for any log; only the clock differs.
    explicit TClockedLog(const std::string &dir, TDateTime start)
        : Time(start), Log(TLogFile::FileNameFor(dir, start))
    {
        // The lambda captures this, so the object must not be copied or moved: a copy's Log would
        // still read the old object's Time.
        Log.Clock = [this] { return Time; };
    }
    // Time is what Log's clock returns at each WriteLog; a test moves time by assigning it.
    TDateTime Time;
    TLogFile Log;
};

// Both modes start at 23:59:58 on 13 December and cross midnight, and the same writes are checked
// once for each mode.
TEST(DailyLogFiles, MidnightStartsTheNewDaysFileOnlyWhenKeptDaily)
{
    for (const bool daily : {false, true}) {
        SCOPED_TRACE(daily ? "daily" : "start day");
        TTempDir dir;
        TClockedLog clocked(dir.Path(), EncodeDateTime(2026, 12, 13, 23, 59, 58));
        if (daily)
            clocked.Log.KeepDaily(0);
        clocked.Log.WriteLog("before midnight");
        {
            // A block open across midnight: each line goes to its own day.
            TLogBlock block(clocked.Log);
            clocked.Log.WriteLog("in a block, before");
            clocked.Time = EncodeDateTime(2026, 12, 14, 0, 0, 1);
            // Kept daily, a held line goes to the file of its own stamp day, although the block
            // was opened before midnight.
            clocked.Log.WriteLog("in a block, after");
        }
        clocked.Log.WriteLog("after midnight");
        const std::string first = dir.Path() + "20261213.LOG";
        const std::string second = dir.Path() + "20261214.LOG";
        // Kept daily, FileName follows the current day; otherwise it stays the start day's name.
        EXPECT_EQ(clocked.Log.FileName(), daily ? second : first);
        if (daily) {
            EXPECT_EQ(ReadWholeFile(first), "2026-12-13 23:59:58 before midnight\r\n"
                                            "2026-12-13 23:59:58 in a block, before\r\n");
            EXPECT_EQ(ReadWholeFile(second), "2026-12-14 00:00:01 in a block, after\r\n"
                                             "2026-12-14 00:00:01 after midnight\r\n");
        } else {
            EXPECT_FALSE(FileExists(second));
            // Five elements: the four lines in the start day's file and the empty rest.
            EXPECT_EQ(CrlfLines(ReadWholeFile(first)).size(), 5u);
        }
    }
}

// The files are made before the log, and the only write happens after the clock passes midnight.
TEST(DailyLogFiles, FilesOlderThanTheDaysKeptAreRemovedAsANewDayBegins)
{
    TTempDir dir;
    // Only names of eight digits and ".LOG" are daily files; "2026121.LOG", "notes.LOG" and the
    // ".txt" file are present to show that they are left alone.
    const std::vector<std::string> before = {"20261101.LOG", "20261113.LOG", "20261114.LOG",
                                             "20261213.LOG", "2026121.LOG",  "notes.LOG",
                                             "20261101.txt"};
    for (const std::string &name : before)
        WriteWholeFile(dir.Path() + name, "x\r\n");
    TClockedLog clocked(dir.Path(), EncodeDateTime(2026, 12, 13, 23, 0));
    clocked.Log.KeepDaily(30);
    clocked.Time = EncodeDateTime(2026, 12, 14, 0, 0, 5);
    // The first write on the new day removes the old files and creates 20261214.LOG.
    clocked.Log.WriteLog("a new day");
    // 30 days before 2026-12-14 is 2026-11-14: older daily files go, nothing else.
    const std::vector<std::string> entries = FolderEntries(dir.Path());
    // 20261101 and 20261113 are gone, and 20261114, exactly 30 days before, is kept, so the limit
    // day itself stays.
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()),
              (std::set<std::string>{"20261101.txt", "20261114.LOG", "20261213.LOG", "20261214.LOG",
                                     "2026121.LOG", "notes.LOG"}));
}

// A new log gets the read and write bits of its folder without the execute bits: 0750 gives 0640,
// 0755 gives 0644 and 0700 gives 0600.
TEST(LogFilePermissions, ANewLogHasTheFoldersReadAndWriteBits)
{
    // A fixed umask of 022 makes the expected modes independent of the environment; the old mask
    // is put back at the end.
    const mode_t mask = umask(022);
    for (const auto &[folder, file] :
         {std::pair<mode_t, mode_t>{0750, 0640}, {0755, 0644}, {0700, 0600}}) {
        SCOPED_TRACE(folder);
        TTempDir dir;
        ASSERT_EQ(chmod(dir.Path().c_str(), folder), 0);
        TLogFile log(TLogFile::FileNameFor(dir.Path(), Now()));
        log.WriteLog("串口COM1打开成功");
        struct stat info {};
        ASSERT_EQ(stat(log.FileName().c_str(), &info), 0);
        // Only the permission bits are compared; the file type bits in st_mode are masked off.
        EXPECT_EQ(info.st_mode & 0777, file);
    }
    umask(mask);
}

} // namespace
