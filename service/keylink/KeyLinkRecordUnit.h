// Records of the key link, the industry's record format for key requests
// from a PMS: each record framed by STX (0x02) and ETX (0x03) on one
// long-lived TCP connection; inside, a two-letter record type and fields,
// each a two-character field id and its value, every one ended by '|':
// "KR|K#1|RN206|KTN|". Pure: bytes in, records, "need more" or bad records out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr char KeyLinkStart = '\x02';
constexpr char KeyLinkEnd = '\x03';
// A record is at most this many bytes between its STX and ETX, as a request
// of the XML interface is.
constexpr size_t MaxKeyLinkRecordBytes = 16384;

struct TKeyLinkField {
    std::string Id; // two characters
    std::string Value;
    friend bool operator==(const TKeyLinkField &, const TKeyLinkField &) = default;
};

struct TKeyLinkRecord {
    std::string Type; // two characters, "KR"
    std::vector<TKeyLinkField> Fields;

    // The value of the first field with this id; nothing when there is none.
    std::optional<std::string> Field(std::string_view id) const;
    // Adds a field; returns the record, so that fields can be chained.
    TKeyLinkRecord &Add(std::string id, std::string value);
    // "KA|ASOK|CT...|". A value's '|', STX and ETX, which would end the field
    // or the record early, are sent as blanks.
    std::string Text() const;
    // The text between STX and ETX.
    std::string Framed() const;
    friend bool operator==(const TKeyLinkRecord &, const TKeyLinkRecord &) = default;
};

// What the service sends back for one record.
struct TKeyLinkReply {
    std::vector<TKeyLinkRecord> Records;
    bool EndLink = false; // close the link once the records are sent
    std::string Skipped;  // why the record got no answer, for the log
};

// A record's text read: the type (two letters or digits), then '|' and the
// fields. Empty fields ("||") are skipped; the last field may lack its '|'.
// Nothing, with the reason in fault, for a text that is not a record.
std::optional<TKeyLinkRecord> ParseKeyLinkRecord(std::string_view text, std::string &fault);

// Bytes as they come off the link, in pieces of any size.
class TKeyLinkReader {
public:
    // What the bytes completed, in the order they arrived.
    struct TEvent {
        // A record read; or, when Record is empty, bytes skipped: a record
        // cut short by the next STX, one longer than MaxKeyLinkRecordBytes,
        // one that does not read, or text outside STX ... ETX.
        std::optional<TKeyLinkRecord> Record;
        std::string Text;  // the record's text (UTF-8), at most 256 bytes of a skipped one
        std::string Fault; // why it was skipped
    };

    std::vector<TEvent> Add(std::string_view bytes);
    // The link has gone quiet: a record begun and not ended is given up, and
    // text outside a record reported, as skipped records.
    std::vector<TEvent> Abandon();
    // Inside a record (STX seen, ETX not yet), or text outside one held.
    bool Pending() const { return State_ == TState::InRecord || StrayBytes_ > 0; }

private:
    enum class TState { Between, InRecord, SkippingLong };
    void Skipped(std::vector<TEvent> &events, std::string fault);
    void FlushStray(std::vector<TEvent> &events);

    TState State_ = TState::Between;
    std::string Bytes_; // the record so far
    std::string Stray_; // text outside a record, blanks and line ends left out
    size_t StrayBytes_ = 0;
};

// The text of a record as the service keeps it: UTF-8 as it is; any other
// bytes taken one by one as Latin-1 characters, so that a PMS writing its
// guest names in an 8-bit code page is read rather than refused.
std::string KeyLinkText(std::string_view bytes);
