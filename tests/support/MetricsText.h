// The Prometheus text exposition as a scraper reads it, for the tests: each
// sample by its name and label values (unescaped), each family's TYPE and
// HELP. A line that does not read is kept in Faults rather than skipped.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct TMetricsText {
    // "name{label=value,...}" with the labels sorted by name and their values
    // unescaped; "name" for a sample without labels.
    std::map<std::string, double> Samples;
    std::map<std::string, std::string> Types; // family name -> counter, gauge, histogram
    std::map<std::string, std::string> Helps;
    std::vector<std::string> Faults;

    // The sample's value; 0 when it is not there, as a counter that never
    // counted is not shown.
    double operator()(const std::string &sample) const
    {
        const auto found = Samples.find(sample);
        return found == Samples.end() ? 0 : found->second;
    }
};

inline TMetricsText ReadMetricsText(std::string_view text)
{
    TMetricsText read;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            read.Faults.push_back("no line feed after the last line");
            break;
        }
        const std::string line(text.substr(0, end));
        text.remove_prefix(end + 1);
        if (line.rfind("# TYPE ", 0) == 0 || line.rfind("# HELP ", 0) == 0) {
            const size_t space = line.find(' ', 7);
            if (space == std::string::npos) {
                read.Faults.push_back(line);
                continue;
            }
            (line[2] == 'T' ? read.Types : read.Helps)[line.substr(7, space - 7)] =
                line.substr(space + 1);
            continue;
        }
        if (line.empty() || line[0] == '#') {
            read.Faults.push_back("unexpected line: " + line);
            continue;
        }
        size_t at = line.find_first_of("{ ");
        if (at == std::string::npos) {
            read.Faults.push_back(line);
            continue;
        }
        const std::string name = line.substr(0, at);
        std::map<std::string, std::string> labels;
        bool good = true;
        if (line[at] == '{') {
            ++at;
            while (good && at < line.size() && line[at] != '}') {
                const size_t equals = line.find("=\"", at);
                if (equals == std::string::npos) {
                    good = false;
                    break;
                }
                const std::string label = line.substr(at, equals - at);
                std::string value;
                at = equals + 2;
                for (; at < line.size() && line[at] != '"'; ++at) {
                    if (line[at] == '\\' && at + 1 < line.size()) {
                        ++at;
                        if (line[at] == 'n')
                            value += '\n';
                        else if (line[at] == '\\' || line[at] == '"')
                            value += line[at];
                        else
                            good = false;
                    } else {
                        value += line[at];
                    }
                }
                if (at >= line.size()) {
                    good = false;
                    break;
                }
                ++at; // the closing quote
                if (at < line.size() && line[at] == ',')
                    ++at;
                labels[label] = value;
            }
            if (at >= line.size() || line[at] != '}')
                good = false;
            ++at;
        }
        if (!good || at >= line.size() || line[at] != ' ') {
            read.Faults.push_back(line);
            continue;
        }
        const std::string number = line.substr(at + 1);
        char *used = nullptr;
        const double value = number == "+Inf" ? HUGE_VAL : std::strtod(number.c_str(), &used);
        if (number != "+Inf" && (number.empty() || *used != '\0')) {
            read.Faults.push_back(line);
            continue;
        }
        std::string key = name;
        if (!labels.empty()) {
            key += '{';
            for (const auto &[label, labelValue] : labels)
                key += label + "=" + labelValue + ",";
            key.back() = '}';
        }
        if (!read.Samples.emplace(key, value).second)
            read.Faults.push_back("sample twice: " + line);
    }
    return read;
}
