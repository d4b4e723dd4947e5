/*
 * Counts card operations, card write times and front-end answers under one mutex, and renders them
 * as Prometheus text on request. Each counting call builds its map key first, then holds Lock_
 * only to update a value. Exposition holds the same lock for its whole render, so a scrape sees
 * one consistent snapshot. A counter's label values are joined into one string key with a line
 * feed and split back by Values when rendered, so the order of values in the key decides which
 * label each one fills. The write-time histogram keeps per-bucket counts, which become cumulative
 * only while rendering.
 */
#include "ServiceMetricsUnit.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace {

constexpr char LabelSeparator = '\n';

std::string Key(std::initializer_list<std::string_view> values)
{
    // Reserves the values' lengths plus one per value, one more than the separators need: values
    // of 4, 6 and 0 characters reserve 13 for a 12-character key.
    size_t size = values.size();
    for (std::string_view value : values)
        size += value.size();
    std::string key;
    key.reserve(size);
    for (const std::string_view *value = values.begin(); value != values.end(); ++value) {
        if (value != values.begin())
            key.push_back(LabelSeparator);
        key.append(*value);
    }
    return key;
}

// The label values of a key, in order.
std::vector<std::string_view> Values(std::string_view key)
{
    std::vector<std::string_view> values;
    for (size_t at = 0;;) {
        const size_t end = key.find(LabelSeparator, at);
        // Without a further separator, npos as the length takes the rest. So "issue\ndone\n"
        // yields "issue", "done" and "", keeping the empty last value.
        values.push_back(key.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos)
            return values;
        at = end + 1;
    }
}

// The first sighting of a key starts its count at 1.
void Count(std::map<std::string, uint64_t, std::less<>> &counters, const std::string &key)
{
    const auto found = counters.find(key);
    if (found != counters.end())
        ++found->second;
    else
        counters.emplace(key, 1);
}

// A sample value: integers as integers, others with enough digits to read
// back the same double.
std::string Number(double value)
{
    char text[32];
    // %.17g prints integral values without a point, so 1.0 becomes "1", and 0.25 becomes "0.25".
    // 32 bytes hold 17 digits with sign, point and exponent.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void Family(std::string &text, const char *name, const char *type, const char *help)
{
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
}

// name{a="x",b="y"} value
void Sample(std::string &text, std::string_view name,
            std::initializer_list<std::pair<const char *, std::string_view>> labels,
            const std::string &value)
{
    text += name;
    if (labels.size() != 0) {
        text += '{';
        bool first = true;
        for (const auto &[label, labelValue] : labels) {
            if (!first)
                text += ',';
            first = false;
            text += label;
            text += "=\"";
            // Escaping keeps a quote or line feed inside a value from ending the label or the
            // sample line.
            text += MetricsLabelValue(labelValue);
            text += '"';
        }
        text += '}';
    }
    text += ' ';
    text += value;
    text += '\n';
}

} // namespace

std::string MetricsLabelValue(std::string_view value)
{
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

void TServiceMetrics::CountCard(std::string_view operation, std::string_view outcome,
                                std::string_view reason)
{
    // The key is built before the lock is taken, so the lock covers only the map update.
    const std::string key = Key({operation, outcome, reason});
    const std::lock_guard<std::mutex> hold(Lock_);
    Count(Cards_, key);
}

void TServiceMetrics::ObserveCardWrite(double seconds)
{
    const std::lock_guard<std::mutex> hold(Lock_);
    ++WriteCount_;
    WriteSum_ += seconds;
    // Only the first bucket whose bound is at least the time is counted, so 1.2 s goes to the 1.5
    // bucket alone. A time above 6.0 s enters no bucket but still counts in WriteCount_.
    for (size_t bucket = 0; bucket < WriteSecondsBuckets.size(); ++bucket)
        if (seconds <= WriteSecondsBuckets[bucket]) {
            ++WriteBuckets_[bucket];
            break;
        }
}

void TServiceMetrics::CountRequest(std::string_view frontEnd, std::string_view answer)
{
    const std::string key = Key({frontEnd, answer});
    const std::lock_guard<std::mutex> hold(Lock_);
    Count(Requests_, key);
}

std::string TServiceMetrics::Exposition(const std::vector<TEncoderBusy> &encoders) const
{
    std::string text;
    // The lock is held until the text is complete, so counting calls wait for the render to
    // finish.
    const std::lock_guard<std::mutex> hold(Lock_);

    Family(text, "norvik_doorlock_cards_total", "counter",
           "Card operations of every front end by operation (issue, copy, read, erase), outcome "
           "(done, failed, refused) and the problem code of why one was not done.");
    // The map is ordered, so samples come out sorted by their joined key. values[2] relies on
    // every key having three parts, which CountCard's three-value keys give.
    for (const auto &[key, count] : Cards_) {
        const std::vector<std::string_view> values = Values(key);
        Sample(text, "norvik_doorlock_cards_total",
               {{"operation", values[0]}, {"outcome", values[1]}, {"reason", values[2]}},
               std::to_string(count));
    }

    Family(text, "norvik_doorlock_card_write_seconds", "histogram",
           "Time the encoder took to write a guest card, written or not.");
    uint64_t cumulative = 0;
    for (size_t bucket = 0; bucket < WriteSecondsBuckets.size(); ++bucket) {
        // A running total turns per-bucket counts into the cumulative le counts the format wants:
        // counts 2, 0, 3 render as 2, 2, 5.
        cumulative += WriteBuckets_[bucket];
        Sample(text, "norvik_doorlock_card_write_seconds_bucket",
               {{"le", Number(WriteSecondsBuckets[bucket])}}, std::to_string(cumulative));
    }
    // +Inf uses WriteCount_ rather than the last running total, so it also holds writes above 6.0
    // s.
    Sample(text, "norvik_doorlock_card_write_seconds_bucket", {{"le", "+Inf"}},
           std::to_string(WriteCount_));
    Sample(text, "norvik_doorlock_card_write_seconds_sum", {}, Number(WriteSum_));
    Sample(text, "norvik_doorlock_card_write_seconds_count", {}, std::to_string(WriteCount_));

    Family(text, "norvik_doorlock_requests_total", "counter",
           "Requests answered by front end (xml, keylink, https) and answer (the XML "
           "ResultCode, the key answer's AS, the HTTP status).");
    for (const auto &[key, count] : Requests_) {
        const std::vector<std::string_view> values = Values(key);
        Sample(text, "norvik_doorlock_requests_total",
               {{"front_end", values[0]}, {"answer", values[1]}}, std::to_string(count));
    }

    Family(text, "norvik_doorlock_encoder_busy", "gauge",
           "1 while a card operation holds the encoder, else 0.");
    // The gauge comes from the argument, not from stored state. An empty vector leaves only the
    // HELP and TYPE lines.
    for (const TEncoderBusy &encoder : encoders)
        Sample(text, "norvik_doorlock_encoder_busy", {{"encoder", encoder.Name}},
               encoder.Busy ? "1" : "0");
    return text;
}
