/*
 * A test-side PMS client: Send frames a record with STX and ETX and writes it to a TClientSocket,
 * while incoming bytes gather in Received_ and are split into Records_ at each ETX, to be handed
 * out one at a time by Next. Until and StartLink are built on Next, and ClosedBy reads on until
 * the service closes the link. All of them share Closed_: once it is set, Next stops reading the
 * socket and only hands out what is already buffered. RecordType and RecordField read the text of
 * a received record.
 */
#include "KeyLinkPms.h"

namespace {

constexpr char STX = 0x02, ETX = 0x03;

} // namespace

TKeyLinkPms::TKeyLinkPms(uint16_t port, const std::string &from) : Socket_(port, from) {}

void TKeyLinkPms::Send(const std::string &record) { SendBytes(STX + record + ETX); }

void TKeyLinkPms::SendBytes(const std::string &bytes) { Socket_.Send(bytes); }

std::optional<std::string> TKeyLinkPms::Next(std::chrono::milliseconds wait)
{
    // Each ETX ends a record that begins after the last STX before it. Bytes up to that ETX are
    // then erased, so a tail such as "\x02KA" stays in Received_ until the rest of it arrives; an
    // ETX with no STX before it yields nothing.
    const auto takeRecords = [this] {
        for (size_t end; (end = Received_.find(ETX)) != std::string::npos;) {
            const size_t start = Received_.rfind(STX, end);
            if (start != std::string::npos)
                Records_.push_back(Received_.substr(start + 1, end - start - 1));
            Received_.erase(0, end + 1);
        }
    };
    // Records already buffered, whether from an earlier read that brought two or from ClosedBy,
    // are handed out before the socket is touched.
    takeRecords();
    if (Records_.empty() && !Closed_) {
        // Each call receives once; if only part of a record arrived, that part stays in Received_
        // for the next call and this call returns nothing.
        const TExchange exchange = Socket_.ReceiveUntil(
            [](const std::string &bytes) { return bytes.find(ETX) != std::string::npos; }, wait);
        Received_ += exchange.Received;
        // Once the link is closed, later calls only drain what is buffered.
        Closed_ = exchange.Closed;
        takeRecords();
    }
    if (Records_.empty())
        return std::nullopt;
    std::string record = Records_.front();
    Records_.pop_front();
    return record;
}

std::vector<std::string> TKeyLinkPms::Until(const std::string &type, std::chrono::milliseconds wait)
{
    std::vector<std::string> records;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // The time left is recomputed on each pass so the whole call shares one wait: with 20 s
        // and a first record after 5 s, the next Next gets about 15 s.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return records;
        std::optional<std::string> record = Next(left);
        if (!record)
            return records;
        records.push_back(*record);
        if (RecordType(*record) == type)
            return records;
    }
}

std::vector<std::string> TKeyLinkPms::StartLink()
{
    Send("LS|DA151214|TI131253|");
    return Until("LA");
}

bool TKeyLinkPms::ClosedBy(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!Closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Bytes read here are kept, so a later Next still hands out records that came before the
        // close.
        const TExchange exchange = Socket_.ReceiveUntil({}, left);
        Received_ += exchange.Received;
        Closed_ = exchange.Closed;
    }
    return true;
}

// A text shorter than two characters gives what there is, for example "" for an empty record.
std::string RecordType(const std::string &record) { return record.substr(0, 2); }

// For "KA|ASOK|RN206|" and id "RN", the first field is "ASOK", the next is "RN206", and the result
// is "206". A field missing its final '|' runs to the end of the text, and a field shorter than
// the id never matches.
std::optional<std::string> RecordField(const std::string &record, const std::string &id)
{
    // After the type and its '|', fields ended by '|'.
    for (size_t start = record.find('|');
         start != std::string::npos && start + 1 < record.size();) {
        const size_t end = record.find('|', start + 1);
        const std::string field = record.substr(start + 1, end - start - 1);
        if (field.compare(0, 2, id) == 0 && field.size() >= 2)
            return field.substr(2);
        start = end;
    }
    return std::nullopt;
}
