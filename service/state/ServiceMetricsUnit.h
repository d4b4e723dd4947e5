// The service's counters as a monitoring system scrapes them: card
// operations by outcome and reason, the time a guest card takes to write,
// requests by front end and answer, and which encoders are busy, in the
// Prometheus text exposition format (version 0.0.4). One object for the
// whole service beside the day's tally; every front end's card operations
// reach it through the guest card functions, and each front end counts its
// answers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The exposition's content type.
inline constexpr const char *MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Front ends as the requests counter names them.
namespace MetricsFrontEnd {
inline constexpr const char *Xml = "xml";
inline constexpr const char *KeyLink = "keylink";
inline constexpr const char *Https = "https";
} // namespace MetricsFrontEnd

// An encoder as the busy gauge shows it.
struct TEncoderBusy {
    std::string Name;
    bool Busy = false;
};

class TServiceMetrics {
public:
    // Upper bounds of the card write time's buckets, in seconds: the encoder
    // needs about 1.5 s to write a card, a silent one gives up after about
    // 2 s, and one that retries takes longer.
    static constexpr std::array<double, 10> WriteSecondsBuckets = {0.25, 0.5, 0.75, 1.0, 1.5,
                                                                   2.0,  2.5, 3.0,  4.0, 6.0};

    // One card operation (CardOperation, CardOutcome) and the problem code of
    // why it was not done (empty when done).
    void CountCard(std::string_view operation, std::string_view outcome, std::string_view reason);
    // The lock driver's whole write of a guest card, done or not.
    void ObserveCardWrite(double seconds);
    // A front end's answer: an HTTP status, an XML ResultCode, a KA's AS.
    void CountRequest(std::string_view frontEnd, std::string_view answer);

    // Everything counted so far, with the encoders' busy gauge as given.
    std::string Exposition(const std::vector<TEncoderBusy> &encoders) const;

private:
    mutable std::mutex Lock_;
    // Label values joined by '\n', which no label value counted here holds.
    std::map<std::string, uint64_t, std::less<>> Cards_;
    std::map<std::string, uint64_t, std::less<>> Requests_;
    std::array<uint64_t, WriteSecondsBuckets.size()> WriteBuckets_{}; // not cumulative
    uint64_t WriteCount_ = 0;
    double WriteSum_ = 0;
};

// A label value as the exposition writes it between quotes: backslash,
// double quote and line feed escaped.
std::string MetricsLabelValue(std::string_view value);
