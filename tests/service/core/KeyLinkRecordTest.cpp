// The key link's records without sockets: reading a record's text, writing
// one, the reader that takes bytes in pieces of any size, the dates and times
// of key requests, and the rooms a PMS names.
#include <gtest/gtest.h>

#include <random>

#include "KeyLinkRecordUnit.h"
#include "KeyLinkSessionUnit.h"
#include "RoomMapUnit.h"

namespace {

// One-character strings of the reader's own framing bytes, so a test can build framed input by
// concatenation.
const std::string STX(1, KeyLinkStart), ETX(1, KeyLinkEnd);

// Each text either reads to its type and its fields in order, or is refused with a fault. "LA"
// without a '|' and empty fields between bars are accepted; a lowercase or non-alphanumeric type,
// a missing bar after the type, and a field shorter than its id are refused.
TEST(KeyLinkRecordParse, Cases)
{
    struct {
        const char *text;
        bool reads;
        const char *type;
        std::vector<TKeyLinkField> fields;
    } cases[] = {
        {"KR|K#1|KC1|KTN|RN206|",
         true,
         "KR",
         {{"K#", "1"}, {"KC", "1"}, {"KT", "N"}, {"RN", "206"}}},
        {"LA|", true, "LA", {}},
        {"LA", true, "LA", {}},
        {"KR|KO|", true, "KR", {{"KO", ""}}},         // a field with no value
        {"KR|RN206", true, "KR", {{"RN", "206"}}},    // the last '|' left out
        {"KR||RN206||", true, "KR", {{"RN", "206"}}}, // empty fields skipped
        {"KR|ZZx y|RN1|",
         true,
         "KR",
         {{"ZZ", "x y"}, {"RN", "1"}}}, // unknown ids are read, not refused
        {"KR|GN李 伟|", true, "KR", {{"GN", "李 伟"}}},
        {"", false, "", {}},
        {"K", false, "", {}},
        {"kr|RN1|", false, "", {}},
        {"K-|RN1|", false, "", {}},
        {"KRRN1|", false, "", {}},
        {"KR|R|", false, "", {}}, // a field shorter than its id
        {"KR|GNA|B", false, "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string fault;
        const auto record = ParseKeyLinkRecord(c.text, fault);
        // The fault is printed when the outcome differs, so a wrong refusal shows its reason.
        ASSERT_EQ(record.has_value(), c.reads) << fault;
        if (!record) {
            EXPECT_FALSE(fault.empty());
            continue;
        }
        EXPECT_EQ(record->Type, c.type);
        EXPECT_EQ(record->Fields, c.fields);
    }
}

TEST(KeyLinkRecordText, FieldsInOrderAndValuesCannotBreakTheFraming)
{
    TKeyLinkRecord record{"KA", {}};
    // Add returns the record, so the calls chain. Text writes each '|', STX and ETX inside a value
    // as a space, but Field returns the value as it was stored, and an empty value is written as
    // the bare id ("G#|").
    record.Add("AS", "OK").Add("CT", "a|b" + STX + "c" + ETX + "d").Add("G#", "");
    EXPECT_EQ(record.Text(), "KA|ASOK|CTa b c d|G#|");
    EXPECT_EQ(record.Framed(), STX + "KA|ASOK|CTa b c d|G#|" + ETX);
    EXPECT_EQ(record.Field("CT"), "a|b" + STX + "c" + ETX + "d");
    EXPECT_EQ(record.Field("G#"), "");
    EXPECT_FALSE(record.Field("WS"));
    // What is written reads back as it was sent.
    std::string fault;
    const TKeyLinkRecord plain = TKeyLinkRecord{"KA", {}}.Add("AS", "OK").Add("CT", "发卡成功");
    // This round trip holds only for values without bars or framing bytes, which Text would turn
    // into spaces.
    EXPECT_EQ(ParseKeyLinkRecord(plain.Text(), fault), plain);
}

// Every byte the reader reported, as "record text" or "skipped: text (fault)".
std::vector<std::string> Described(const std::vector<TKeyLinkReader::TEvent> &events)
{
    // Skipped events carry their fault, so comparing these strings checks both which bytes were
    // dropped and why.
    std::vector<std::string> out;
    for (const auto &event : events)
        out.push_back(event.Record ? event.Text
                                   : "skipped: " + event.Text + " (" + event.Fault + ")");
    return out;
}

TEST(KeyLinkReader, Cases)
{
    // The body is longer than MaxKeyLinkRecordBytes. In the expected text the skipped record keeps
    // its first 256 bytes ("KR|GN" and 251 x's) and then a suffix with a byte count.
    const std::string longRecord = STX + "KR|GN" + std::string(MaxKeyLinkRecordBytes, 'x') + ETX;
    struct {
        const char *name;
        std::string bytes;
        std::vector<std::string> events;
        // Checked only for the reader fed the whole input; in the cases here it is true only for a
        // record begun with STX and not yet ended.
        bool pending; // a record or stray text left open
    } cases[] = {
        {"one record", STX + "LA|" + ETX, {"LA|"}, false},
        {"two records in one piece",
         STX + "LS|DA201214|" + ETX + STX + "LA|" + ETX,
         {"LS|DA201214|", "LA|"},
         false},
        {"line ends between records are nothing",
         STX + "LA|" + ETX + "\r\n" + STX + "LE|" + ETX + "\r\n",
         {"LA|", "LE|"},
         false},
        {"a record not ended yet", STX + "KR|RN2", {}, true},
        {"a record cut by the next STX is skipped, the next one read",
         STX + "KR|RN20" + STX + "LA|" + ETX,
         {"skipped: KR|RN20 (记录未完(缺ETX), 下一个记录已开始)", "LA|"},
         false},
        {"text outside a record",
         "KR|RN1|" + STX + "LA|" + ETX,
         {"skipped: KR|RN1| (记录之外的字节(缺STX))", "LA|"},
         false},
        {"an ETX alone", ETX + STX + "LA|" + ETX, {"skipped:  (多余的ETX)", "LA|"}, false},
        {"a record that does not read",
         STX + "x|" + ETX + STX + "LA|" + ETX,
         {"skipped: x| (记录类型不是两个大写字母或数字)", "LA|"},
         false},
        {"a record too long is skipped up to its ETX",
         longRecord + STX + "LA|" + ETX,
         {"skipped: KR|GN" + std::string(251, 'x') + "...(共16384字节) (记录超过16384字节)", "LA|"},
         false},
        {"Latin-1 bytes read as Latin-1", STX + "KR|GNM\xFCller|" + ETX, {"KR|GNMüller|"}, false},
        {"UTF-8 as it is", STX + "KR|GNMüller|" + ETX, {"KR|GNMüller|"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and byte by byte: the pieces make no difference.
        TKeyLinkReader whole;
        EXPECT_EQ(Described(whole.Add(c.bytes)), c.events);
        EXPECT_EQ(whole.Pending(), c.pending);
        TKeyLinkReader bytewise;
        std::vector<TKeyLinkReader::TEvent> events;
        for (char byte : c.bytes)
            for (auto &event : bytewise.Add(std::string_view(&byte, 1)))
                events.push_back(std::move(event));
        EXPECT_EQ(Described(events), c.events);
    }
}

// An unknown id such as "ZZ" is kept as a field like any other.
TEST(KeyLinkReader, FieldsOfARecordRead)
{
    TKeyLinkReader reader;
    const auto events = reader.Add(STX + "KR|K#2|RN206|ZZ?|" + ETX);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].Record);
    EXPECT_EQ(events[0].Record->Type, "KR");
    EXPECT_EQ(events[0].Record->Field("K#"), "2");
    EXPECT_EQ(events[0].Record->Field("ZZ"), "?");
}

// Abandon reports the open record with a fault and clears Pending, and a second Abandon has
// nothing left to report. The rest of the cut record then has no STX before it, so it is reported
// as stray bytes up to its ETX, and the record after it reads normally.
TEST(KeyLinkReader, AQuietLinkGivesUpTheRecordBegunAndGoesOn)
{
    TKeyLinkReader reader;
    EXPECT_TRUE(reader.Add(STX + "KR|RN20").empty());
    EXPECT_EQ(Described(reader.Abandon()),
              std::vector<std::string>{"skipped: KR|RN20 (记录未完(缺ETX), 链路已空闲)"});
    EXPECT_FALSE(reader.Pending());
    EXPECT_TRUE(reader.Abandon().empty());
    // The rest of the cut record, when it comes after all, is text outside a record.
    EXPECT_EQ(Described(reader.Add("6|" + ETX + STX + "LA|" + ETX)),
              (std::vector<std::string>{"skipped: 6| (记录之外的字节(缺STX))", "LA|"}));
}

// The fixed seed makes the 2000 rounds repeat from run to run. Each round feeds 0 to 63 bytes
// drawn from framing bytes, CR, LF, high bytes and record characters, in pieces of 1 to 8 bytes,
// and every event must be either a record or a skip with a fault.
TEST(KeyLinkReader, AnyBytesLeaveItReadyForTheNextRecord)
{
    // Noise of every kind, control bytes and framing included, in pieces of
    // any size; after it a whole record is read as it is.
    std::mt19937 random(16);
    const std::string alphabet = STX + ETX + "KRLA|#0123456789 \r\n\xFF\xE4\xB8";
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        TKeyLinkReader reader;
        std::string noise(random() % 64, ' ');
        for (char &c : noise)
            c = alphabet[random() % alphabet.size()];
        for (size_t at = 0; at < noise.size();) {
            const size_t piece = 1 + random() % 8;
            // substr clamps the last piece to the bytes left, and the loop ends once at passes the
            // end.
            for (const auto &event : reader.Add(std::string_view(noise).substr(at, piece)))
                EXPECT_TRUE(event.Record || !event.Fault.empty());
            at += piece;
        }
        // The noise may leave a record open, which the new STX cuts and reports first, so only the
        // last event is required to be the LA record.
        const auto events = reader.Add(STX + "LA|" + ETX);
        ASSERT_FALSE(events.empty());
        ASSERT_TRUE(events.back().Record);
        EXPECT_EQ(events.back().Record->Type, "LA");
        EXPECT_FALSE(reader.Pending());
    }
}

// Six digits read as YYMMDD in the 2000s: "151216" is 16 December 2015. Wrong lengths, month 13,
// 30 February, separators and letters are refused.
TEST(KeyLinkDateAndTime, Cases)
{
    EXPECT_EQ(KeyLinkDate("151216"), EncodeDateTime(2015, 12, 16));
    EXPECT_EQ(KeyLinkDate("000101"), EncodeDateTime(2000, 1, 1));
    for (const char *text : {"", "15121", "1512166", "151316", "150230", "15-12-16", "1512a6"})
        EXPECT_FALSE(KeyLinkDate(text)) << text;
    // Times are written with or without colons, with or without seconds, and are compared to the
    // same time on 1899-12-30 as EncodeDateTime gives it, within 1e-9 since the values are
    // floating point.
    struct {
        const char *text;
        int hour, minute, second;
    } times[] = {{"12:00", 12, 0, 0},  {"1200", 12, 0, 0},   {"09:05:30", 9, 5, 30},
                 {"090530", 9, 5, 30}, {"23:59", 23, 59, 0}, {"00:00", 0, 0, 0}};
    for (const auto &t : times) {
        const auto read = KeyLinkTimeOfDay(t.text);
        ASSERT_TRUE(read) << t.text;
        EXPECT_NEAR(*read, EncodeDateTime(1899, 12, 30, t.hour, t.minute, t.second), 1e-9)
            << t.text;
    }
    // Among those refused: a one-digit hour, hour 24, minute or second 60, a '.' separator, and
    // colons out of place.
    for (const char *text : {"", "12", "12:0", "24:00", "12:60", "1:00", "12:00:60", "12.00",
                             "120:0", ":1200", "12:00:", "12::00"})
        EXPECT_FALSE(KeyLinkTimeOfDay(text)) << text;
}

// Listed rooms are matched first, ignoring spaces and letter case, and the first of two equal room
// numbers wins. Otherwise the rule "0,2,2" gives the parts' digit counts. "1206" fills the four
// places and splits into "", "12" and "06", giving {"0","12","006"}; "5" is padded to "0005",
// giving {"0","00","005"}. "12345" has five digits for four places and is not found.
TEST(RoomMap, ListedRoomsThenTheRule)
{
    const TRoomMap rooms(
        {{"206", "0,02,006"}, {"A12", " 1 , 3 , 12 "}, {"7", "7,63,127"}, {"206", "1,01,001"}},
        "0,2,2");
    struct {
        const char *roomNo;
        std::optional<TLockRoom> door;
    } cases[] = {
        {"206", TLockRoom{"0", "02", "006"}}, // the first of two equal room numbers
        {" 206 ", TLockRoom{"0", "02", "006"}},
        {"a12", TLockRoom{"1", "03", "012"}},  // listed room numbers in any letter case
        {"7", TLockRoom{"7", "63", "127"}},    // listed before the rule
        {"1206", TLockRoom{"0", "12", "006"}}, // the rule: floor 12, room 06
        {"305", TLockRoom{"0", "03", "005"}},
        {"5", TLockRoom{"0", "00", "005"}},
        {"12345", std::nullopt}, // more digits than the rule has places
        {"B12", std::nullopt},   // not listed, and not digits
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.roomNo);
        EXPECT_EQ(rooms.Find(c.roomNo), c.door);
    }
    // Both "206" entries count, although only the first is ever found.
    EXPECT_EQ(rooms.ListedRooms(), 4u);
    // With rule "1,2,3", the six digits of "312127" split into "3", "12" and "127".
    EXPECT_EQ(TRoomMap({}, "1,2,3").Find("312127"), (TLockRoom{"3", "12", "127"}));
    // Without a rule only the rooms listed are known.
    const TRoomMap listedOnly({{"206", "0,02,006"}}, "");
    EXPECT_FALSE(listedOnly.HasRule());
    EXPECT_FALSE(listedOnly.Find("207"));
}

// Each bad entry must throw invalid_argument, and the message must name the entry as "[Rooms]
// 206=". Any other exception type leaves the test.
TEST(RoomMap, EntriesThatDoNotReadAreNamed)
{
    for (const char *value : {"", "0,02", "0,02,006,1", "00,02,006", "0,002,006", "0,02,0006",
                              "0,x,006", "0,,006", "-1,02,006"}) {
        SCOPED_TRACE(value);
        try {
            TRoomMap({{"206", value}}, "");
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "read";
        } catch (const std::invalid_argument &error) {
            EXPECT_NE(std::string(error.what()).find("[Rooms] 206="), std::string::npos)
                << error.what();
        }
    }
    // Rules with two or four parts, a letter, or digit counts such as 2,2,2, 0,3,2, 0,2,4 or 0,2,0
    // must all be refused.
    for (const char *digits : {"2,2", "0,2,0", "2,2,2", "0,3,2", "0,2,4", "a,2,2", "0,2,2,1"}) {
        SCOPED_TRACE(digits);
        EXPECT_THROW(TRoomMap({}, digits), std::invalid_argument);
    }
}

} // namespace
