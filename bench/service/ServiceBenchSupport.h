// What the service benchmarks share: requests, the encoder's own pace and
// the median of runs.
#pragma once

#include <EN24_C1.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <sys/types.h>

#include "BenchTiming.h"
#include "ServiceTestSupport.h"

namespace bench {

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// An IssueCard request for room 0-01-<room>, framed; with encoder, naming it
// by the twelfth child.
inline std::string IssueCard(int room, const std::string &encoder = "")
{
    TIssueCardFields fields;
    fields.RoomNo = std::to_string(room);
    std::string request = IssueCardRequest(fields);
    if (!encoder.empty())
        request.insert(request.rfind("</DoorRequest>"), "<Encoder>" + encoder + "</Encoder>");
    return Framed(request);
}

// The library's guest card write (write-and-verify) alone on COM<portNo>, as
// the lock driver calls it, the port opened outside the measurement: seconds,
// or a negative number when the write failed.
inline double WriteAndVerifySeconds(int portNo, int cardNo)
{
    const int32_t handle = OpenPort(portNo, 9600);
    char record[25];
    const auto start = Clock::now();
    const int32_t result = GuestCard(handle, 1343, cardNo, "001101", "0806221200", 1, 0, record);
    const double seconds = SecondsSince(start);
    ClosePort(handle);
    return result == 1 ? seconds : -1;
}

// A number of /proc/<pid>/status ("VmRSS" in KiB, "Threads"); -1 when not
// there.
inline long ProcessStatus(pid_t pid, const std::string &key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

} // namespace bench
