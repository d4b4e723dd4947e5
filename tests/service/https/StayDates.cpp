/*
 * Shifts each 2026-12-dd date found in a text by the days from 2026-12-13 to today's local date
 * and copies every other byte unchanged.
 */
#include "StayDates.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>

namespace {

std::chrono::sys_days Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r gives the local calendar day, so the shift follows the local date rather than
    // UTC.
    localtime_r(&now, &local);
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{unsigned(local.tm_mon + 1)},
                                       std::chrono::day{unsigned(local.tm_mday)}};
}

} // namespace

std::string MovedToToday(const std::string &text)
{
    using namespace std::chrono;
    // If today is 2027-01-05, the shift is 23 days, so a check-out on 2026-12-15 becomes
    // 2027-01-07.
    const days shift = Today() - sys_days{year{2026} / December / 13};
    static const std::regex december(R"(2026-12-(\d\d))");
    std::string moved;
    auto from = text.cbegin();
    for (std::sregex_iterator at(text.cbegin(), text.cend(), december), end; at != end; ++at) {
        const year_month_day day{sys_days{year{2026} / December / std::stoi((*at)[1])} + shift};
        // Eleven bytes hold "YYYY-MM-DD" and its terminating null.
        char written[11];
        std::snprintf(written, sizeof written, "%04d-%02u-%02u", int(day.year()),
                      unsigned(day.month()), unsigned(day.day()));
        // Appends the text between the previous match and this one, then the moved date.
        moved.append(from, (*at)[0].first).append(written);
        from = (*at)[0].second;
    }
    return moved.append(from, text.cend());
}
