/*
 * Reads and writes key-link records. ParseKeyLinkRecord and TKeyLinkRecord::Text convert between a
 * record and its text. TKeyLinkReader is a state machine that takes one byte at a time, cuts the
 * stream at STX and ETX, and reports each finished record or skipped stretch as an event. Stray
 * bytes between records are counted, a prefix is kept, and they are reported as one event at the
 * next STX, ETX or Abandon.
 */
#include "KeyLinkRecordUnit.h"

#include "RequestFrameUnit.h"
#include "TextUnit.h"

namespace {

// Bytes of a skipped record kept for the log.
constexpr size_t LoggedSkipBytes = 256;

bool IsTypeCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Shortened(std::string_view bytes)
{
    return LoggedRequestText(KeyLinkText(bytes), LoggedSkipBytes);
}

} // namespace

std::optional<std::string> TKeyLinkRecord::Field(std::string_view id) const
{
    for (const TKeyLinkField &field : Fields)
        if (field.Id == id)
            return field.Value;
    return std::nullopt;
}

TKeyLinkRecord &TKeyLinkRecord::Add(std::string id, std::string value)
{
    Fields.push_back({std::move(id), std::move(value)});
    return *this;
}

// Each field's id is written directly before its value, with no separator. Example: type KA with
// field AS = OK gives "KA|ASOK|".
std::string TKeyLinkRecord::Text() const
{
    std::string text = Type + "|";
    for (const TKeyLinkField &field : Fields) {
        text += field.Id;
        for (char c : field.Value)
            text += c == '|' || c == KeyLinkStart || c == KeyLinkEnd ? ' ' : c;
        text += '|';
    }
    return text;
}

std::string TKeyLinkRecord::Framed() const { return KeyLinkStart + Text() + KeyLinkEnd; }

// Example: "KR|K#1||RN206" gives type KR with fields K#=1 and RN=206; the empty field is skipped,
// and the last field needs no closing bar. "LA" alone gives a record with no fields. A
// one-character field such as "|X|" is a fault.
std::optional<TKeyLinkRecord> ParseKeyLinkRecord(std::string_view text, std::string &fault)
{
    if (text.size() < 2 || !IsTypeCharacter(text[0]) || !IsTypeCharacter(text[1])) {
        fault = "记录类型不是两个大写字母或数字";
        return std::nullopt;
    }
    TKeyLinkRecord record;
    record.Type = std::string(text.substr(0, 2));
    text.remove_prefix(2);
    if (!text.empty() && text.front() != '|') {
        fault = "记录类型后面不是|";
        return std::nullopt;
    }
    while (!text.empty()) {
        // Each pass starts on a '|', because the previous field stopped at the next '|' or at the
        // end of the text.
        text.remove_prefix(1); // the '|' before the field
        const std::string_view field = text.substr(0, text.find('|'));
        text.remove_prefix(field.size());
        if (field.empty())
            continue;
        if (field.size() < 2) {
            fault = "字段" + std::string(field) + "短于字段标识";
            return std::nullopt;
        }
        record.Add(std::string(field.substr(0, 2)), std::string(field.substr(2)));
    }
    return record;
}

std::vector<TKeyLinkReader::TEvent> TKeyLinkReader::Add(std::string_view bytes)
{
    std::vector<TEvent> events;
    for (const char c : bytes) {
        // An STX inside a record reports the earlier record as cut short. From SkippingLong, an
        // STX simply starts a new record.
        if (c == KeyLinkStart) {
            if (State_ == TState::InRecord)
                Skipped(events, "记录未完(缺ETX), 下一个记录已开始");
            FlushStray(events);
            State_ = TState::InRecord;
            Bytes_.clear();
        } else if (c == KeyLinkEnd) {
            if (State_ == TState::InRecord) {
                std::string fault;
                std::optional<TKeyLinkRecord> record =
                    ParseKeyLinkRecord(KeyLinkText(Bytes_), fault);
                if (record)
                    events.push_back({std::move(record), KeyLinkText(Bytes_), {}});
                else
                    Skipped(events, fault);
            } else if (State_ == TState::Between) {
                // A bare ETX is reported on its own only when no stray bytes are held; otherwise
                // the stray-bytes event covers it.
                if (StrayBytes_ == 0)
                    events.push_back({std::nullopt, {}, "多余的ETX"});
                FlushStray(events);
            }
            State_ = TState::Between;
            Bytes_.clear();
        } else if (State_ == TState::InRecord) {
            // Past the limit, an event carrying the first 256 bytes is reported and the buffer's
            // memory is released. Bytes are then ignored until the next STX or ETX.
            if (Bytes_.size() >= MaxKeyLinkRecordBytes) {
                Skipped(events, "记录超过" + std::to_string(MaxKeyLinkRecordBytes) + "字节");
                State_ = TState::SkippingLong;
                Bytes_.clear();
                Bytes_.shrink_to_fit();
            } else {
                Bytes_ += c;
            }
        } else if (State_ == TState::Between && !IsLineSpace(c)) {
            if (Stray_.size() < LoggedSkipBytes)
                Stray_ += c;
            ++StrayBytes_;
        }
    }
    return events;
}

std::vector<TKeyLinkReader::TEvent> TKeyLinkReader::Abandon()
{
    std::vector<TEvent> events;
    if (State_ == TState::InRecord)
        Skipped(events, "记录未完(缺ETX), 链路已空闲");
    FlushStray(events);
    State_ = TState::Between;
    return events;
}

void TKeyLinkReader::Skipped(std::vector<TEvent> &events, std::string fault)
{
    events.push_back({std::nullopt, Shortened(Bytes_), std::move(fault)});
    Bytes_.clear();
}

void TKeyLinkReader::FlushStray(std::vector<TEvent> &events)
{
    if (StrayBytes_ == 0)
        return;
    std::string text = KeyLinkText(Stray_);
    // Example: with 300 stray bytes, 256 are kept and a suffix gives the total of 300.
    if (StrayBytes_ > Stray_.size())
        text += "...(共" + std::to_string(StrayBytes_) + "字节)";
    events.push_back({std::nullopt, std::move(text), "记录之外的字节(缺STX)"});
    Stray_.clear();
    StrayBytes_ = 0;
}

// When the input is not valid UTF-8, every byte of 0x80 or above, including bytes of any valid
// sequences, becomes the two-byte UTF-8 form of the same code point. Example: 0xE9 becomes 0xC3
// 0xA9.
std::string KeyLinkText(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}
