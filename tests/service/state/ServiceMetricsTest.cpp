// The service's metrics as a scraper reads them: every family named and
// typed, counters by their labels, the card write time's buckets
// cumulative, label values escaped, and counting from several threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "MetricsText.h"
#include "ServiceMetricsUnit.h"

namespace {

// Reads the exposition back through ReadMetricsText and fails the calling test if the reader
// reported any fault, so every test here also checks that the text parses. Encoders default to
// none, so no encoder_busy sample appears unless some are passed.
TMetricsText Scraped(const TServiceMetrics &metrics, const std::vector<TEncoderBusy> &encoders = {})
{
    TMetricsText read = ReadMetricsText(metrics.Exposition(encoders));
    // EXPECT rather than ASSERT, so the parsed text is still returned and the caller's own checks
    // still run.
    EXPECT_EQ(read.Faults, std::vector<std::string>{});
    return read;
}

TEST(ServiceMetrics, EveryFamilyHasItsTypeAndHelp)
{
    const TMetricsText read = Scraped(TServiceMetrics());
    // Comparing the whole map means an extra family, a missing family or a wrong type each fails
    // the test.
    const std::map<std::string, std::string> types = {
        {"norvik_doorlock_cards_total", "counter"},
        {"norvik_doorlock_card_write_seconds", "histogram"},
        {"norvik_doorlock_requests_total", "counter"},
        {"norvik_doorlock_encoder_busy", "gauge"}};
    EXPECT_EQ(read.Types, types);
    for (const auto &[family, type] : types) {
        SCOPED_TRACE(family);
        // ASSERT ends the test before at() below could throw on a family that has no help line.
        ASSERT_EQ(read.Helps.count(family), 1u);
        EXPECT_FALSE(read.Helps.at(family).empty());
    }
    // Nothing counted yet: the histogram is there, empty.
    EXPECT_EQ(read.Samples.at("norvik_doorlock_card_write_seconds_count"), 0);
    // Even with no observation the +Inf bucket is written; the key uses the reader's unquoted
    // label form.
    EXPECT_EQ(read.Samples.at("norvik_doorlock_card_write_seconds_bucket{le=+Inf}"), 0);
}

TEST(ServiceMetrics, CardsAndRequestsAreCountedByTheirLabels)
{
    TServiceMetrics metrics;
    struct TCard {
        const char *Operation;
        const char *Outcome;
        const char *Reason;
    };
    // The seven cards fold into five label sets: issue/done twice, issue/failed/no-card twice, and
    // the other three once each. An empty reason is still a label value of its own.
    const TCard cards[] = {
        {"issue", "done", ""},          {"issue", "done", ""}, {"issue", "failed", "no-card"},
        {"copy", "failed", "no-card"},  {"read", "done", ""},  {"erase", "refused", "no-encoders"},
        {"issue", "failed", "no-card"},
    };
    for (const TCard &card : cards)
        metrics.CountCard(card.Operation, card.Outcome, card.Reason);
    metrics.CountRequest("https", "201");
    metrics.CountRequest("https", "409");
    metrics.CountRequest("https", "201");
    metrics.CountRequest("xml", "200");
    metrics.CountRequest("keylink", "WF");

    const TMetricsText read = Scraped(metrics);
    // Labels appear in these keys in name order, which is why answer comes before front_end
    // although CountRequest takes the front end first.
    const std::map<std::string, double> expected = {
        {"norvik_doorlock_cards_total{operation=issue,outcome=done,reason=}", 2},
        {"norvik_doorlock_cards_total{operation=issue,outcome=failed,reason=no-card}", 2},
        {"norvik_doorlock_cards_total{operation=copy,outcome=failed,reason=no-card}", 1},
        {"norvik_doorlock_cards_total{operation=read,outcome=done,reason=}", 1},
        {"norvik_doorlock_cards_total{operation=erase,outcome=refused,reason=no-encoders}", 1},
        {"norvik_doorlock_requests_total{answer=201,front_end=https}", 2},
        {"norvik_doorlock_requests_total{answer=409,front_end=https}", 1},
        {"norvik_doorlock_requests_total{answer=200,front_end=xml}", 1},
        {"norvik_doorlock_requests_total{answer=WF,front_end=keylink}", 1},
    };
    for (const auto &[sample, value] : expected) {
        SCOPED_TRACE(sample);
        EXPECT_EQ(read(sample), value);
    }
    // Counts every sample of the two counter families. rfind(prefix, 0) == 0 is a prefix test, and
    // its bool adds as 0 or 1. Matching the nine expected keys shows that no label set nobody
    // counted was exported.
    size_t counters = 0;
    for (const auto &[sample, value] : read.Samples)
        counters += sample.rfind("norvik_doorlock_cards_total", 0) == 0 ||
                    sample.rfind("norvik_doorlock_requests_total", 0) == 0;
    EXPECT_EQ(counters, expected.size()) << "a sample nobody counted";
}

TEST(ServiceMetrics, WriteTimeBucketsAreCumulativeAndInfIsTheCount)
{
    TServiceMetrics metrics;
    // On a bound, just over one, under the first and over the last.
    const double seconds[] = {0.1, 0.25, 0.26, 1.5, 1.6, 2.1, 2.1, 5.9, 6.0, 6.01, 30};
    double sum = 0;
    for (const double time : seconds) {
        metrics.ObserveCardWrite(time);
        sum += time;
    }
    const TMetricsText read = Scraped(metrics);
    struct TBucket {
        const char *Le;
        double Count; // writes of that time or less
    };
    const TBucket buckets[] = {{"0.25", 2}, {"0.5", 3}, {"0.75", 3}, {"1", 3},
                               {"1.5", 4},  {"2", 5},   {"2.5", 7},  {"3", 7},
                               {"4", 7},    {"6", 9},   {"+Inf", 11}};
    // Ties the table to WriteSecondsBuckets, one row per bound plus +Inf, so a changed bound list
    // fails here instead of going unchecked.
    ASSERT_EQ(std::size(buckets), TServiceMetrics::WriteSecondsBuckets.size() + 1);
    for (const TBucket &bucket : buckets) {
        SCOPED_TRACE(bucket.Le);
        const std::string sample =
            std::string("norvik_doorlock_card_write_seconds_bucket{le=") + bucket.Le + "}";
        ASSERT_EQ(read.Samples.count(sample), 1u);
        EXPECT_EQ(read.Samples.at(sample), bucket.Count);
    }
    EXPECT_EQ(read("norvik_doorlock_card_write_seconds_count"), std::size(seconds));
    // Compared within a few units in the last place, allowing for rounding when the sum is written
    // as text and read back.
    EXPECT_DOUBLE_EQ(read("norvik_doorlock_card_write_seconds_sum"), sum);
}

TEST(ServiceMetrics, LabelValuesAreEscaped)
{
    struct TRow {
        const char *Name;
        const char *Escaped; // as the exposition writes it
    };
    // One escape rule per row: a quote and a backslash each gain a backslash, and a newline
    // becomes backslash-n. Plain ASCII and non-ASCII text pass unchanged. The fifth row combines
    // the backslash and the quote rules.
    const TRow rows[] = {
        {"Front", "Front"},
        {R"(Desk "A")", R"(Desk \"A\")"},
        {R"(C:\COM1)", R"(C:\\COM1)"},
        {"two\nlines", R"(two\nlines)"},
        {R"(\")", R"(\\\")"},
        {"前台", "前台"},
    };
    std::vector<TEncoderBusy> encoders;
    for (const TRow &row : rows)
        encoders.push_back({row.Name, encoders.size() % 2 == 1});
    TServiceMetrics metrics;
    // The raw text is kept beside the parsed read, so the quoted, escaped line can be searched
    // verbatim while the samples show that a scraper unescapes it back.
    const std::string text = metrics.Exposition(encoders);
    const TMetricsText read = Scraped(metrics, encoders);
    for (size_t index = 0; index < std::size(rows); ++index) {
        const TRow &row = rows[index];
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(MetricsLabelValue(row.Name), row.Escaped);
        // Searches for the whole line, including label, value and trailing newline, so a wrong
        // value or line ending fails as well.
        EXPECT_NE(text.find(std::string("norvik_doorlock_encoder_busy{encoder=\"") + row.Escaped +
                            "\"} " + (index % 2 == 1 ? "1" : "0") + "\n"),
                  std::string::npos)
            << text;
        // And a scraper reads the name back.
        EXPECT_EQ(read.Samples.count(std::string("norvik_doorlock_encoder_busy{encoder=") +
                                     row.Name + "}"),
                  1u);
    }
}

TEST(ServiceMetrics, CountsFromSeveralThreadsAreAllKept)
{
    TServiceMetrics metrics;
    // 4 threads × 2000 gives 8000 per counter; an increment lost between threads would show as a
    // smaller total.
    constexpr int Threads = 4;
    constexpr int Each = 2000;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < Threads; ++thread)
        threads.emplace_back([&metrics] {
            for (int i = 0; i < Each; ++i) {
                metrics.CountCard("issue", "done", "");
                metrics.CountRequest("https", "201");
                metrics.ObserveCardWrite(1.0);
                // Every hundredth pass also renders the exposition, so reading runs at the same
                // time as counting.
                if (i % 100 == 0)
                    metrics.Exposition({});
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    const TMetricsText read = Scraped(metrics);
    EXPECT_EQ(read("norvik_doorlock_cards_total{operation=issue,outcome=done,reason=}"),
              Threads * Each);
    EXPECT_EQ(read("norvik_doorlock_requests_total{answer=201,front_end=https}"), Threads * Each);
    // Every write takes exactly 1.0 s, so all 8000 fall in the le=1 bucket; the bound is
    // inclusive, as the 0.25 case above shows.
    EXPECT_EQ(read("norvik_doorlock_card_write_seconds_bucket{le=1}"), Threads * Each);
}

} // namespace
