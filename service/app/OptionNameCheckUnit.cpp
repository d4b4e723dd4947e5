/*
 * Lists each section and key of an ini file that none of the option classes reads. Known names
 * come from the KeyNames of five option classes, and section names come from those keys plus the
 * free sections; every match ignores letter case. An unknown section is reported once and its keys
 * are not looked at, and keys of free sections pass unchecked. Any other key is compared first
 * with its own section's keys, then with every known key to say where it belongs, and only then
 * offered the nearest spelling.
 */
#include "OptionNameCheckUnit.h"

#include <algorithm>
#include <cctype>

#include "HttpOptionUnit.h"
#include "IniFileUnit.h"
#include "KeyLinkOptionUnit.h"
#include "ListenerOptionUnit.h"
#include "OptionKeyUnit.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"

namespace {

// Sections whose keys the hotel names.
const char *const FreeSections[] = {"Encoders", "Workstations", "Rooms", "HttpClients"};

std::string Lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Because both sides are lowered, "hotelid" matches "HotelID".
bool SameName(const std::string &a, const std::string &b) { return Lower(a) == Lower(b); }

// Letters to insert, remove or change to turn one name into the other,
// letter case aside.
size_t EditDistance(const std::string &from, const std::string &to)
{
    const std::string a = Lower(from), b = Lower(to);
    // This is a single-row edit distance: row[j] holds the distance from the first i letters of a
    // to the first j letters of b. For example, "HoteIID" against "HotelID" lowers to "hoteiid"
    // against "hotelid", which differ in one letter, giving 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // Takes the least of a deletion (the value above plus 1), an insertion (the value to
            // the left plus 1) and a match or change (the previous diagonal plus 0 or 1). The
            // diagonal must be saved before row[j] is overwritten.
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The nearest of the names, when it is near enough to be meant: a slip of a
// few letters, not another word.
const std::string *Nearest(const std::string &name, const std::vector<std::string> &names)
{
    const std::string *best = nullptr;
    size_t bestDistance = 0;
    for (const std::string &candidate : names) {
        const size_t distance = EditDistance(name, candidate);
        // The strict comparison keeps the first of equally near names, so ties go to list order.
        if (best == nullptr || distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    // The allowance grows with length, with at least 2: a 9-letter name accepts 3 slips, a
    // 4-letter one 2. With an empty list, best stays null and nothing is suggested.
    const size_t nearEnough = std::max<size_t>(2, name.size() / 3);
    return best != nullptr && bestDistance <= nearEnough ? best : nullptr;
}

std::vector<TOptionName> KnownKeys()
{
    std::vector<TOptionName> keys;
    for (const auto &names : {TOption::KeyNames(), TSysOption::KeyNames(),
                              TListenerOption::KeyNames(), TKeyLinkOption::KeyNames(),
                              THttpOption::KeyNames()})
        keys.insert(keys.end(), names.begin(), names.end());
    return keys;
}

} // namespace

std::vector<std::string> UnknownOptionNames(const std::string &iniFile)
{
    const std::vector<TOptionName> known = KnownKeys();
    // Free sections come first, and a known section is added only once whatever its letter case,
    // so a section named by many keys gives one entry.
    std::vector<std::string> sectionNames(std::begin(FreeSections), std::end(FreeSections));
    for (const TOptionName &key : known)
        if (std::none_of(sectionNames.begin(), sectionNames.end(),
                         [&](const std::string &name) { return SameName(name, key.Section); }))
            sectionNames.emplace_back(key.Section);

    std::vector<std::string> unknown;
    const TIniFile ini(iniFile);
    for (const std::string &section : ini.ReadSections()) {
        const auto knownSection =
            std::find_if(sectionNames.begin(), sectionNames.end(),
                         [&](const std::string &name) { return SameName(name, section); });
        if (knownSection == sectionNames.end()) {
            const std::string *nearest = Nearest(section, sectionNames);
            unknown.push_back("[" + section + "]: no such section" +
                              (nearest ? "; did you mean [" + *nearest + "]?" : std::string()));
            continue;
        }
        // A free section passes with whatever keys it holds.
        if (std::any_of(std::begin(FreeSections), std::end(FreeSections),
                        [&](const char *name) { return SameName(name, section); }))
            continue;
        std::vector<std::string> keysHere;
        for (const TOptionName &key : known)
            if (SameName(key.Section, section))
                keysHere.emplace_back(key.Key);
        for (const auto &entry : ini.ReadSection(section)) {
            const std::string &key = entry.first;
            if (std::any_of(keysHere.begin(), keysHere.end(),
                            [&](const std::string &name) { return SameName(name, key); }))
                continue;
            const std::string where = key + ": no such key in [" + section + "]";
            // A key known in another section is reported as misplaced, not misspelt. The first
            // match in KnownKeys order names that section.
            const auto elsewhere =
                std::find_if(known.begin(), known.end(),
                             [&](const TOptionName &name) { return SameName(name.Key, key); });
            if (elsewhere != known.end()) {
                unknown.push_back(where + "; it belongs in [" + elsewhere->Section + "]");
                continue;
            }
            // Only this section's keys are candidates, so a slip is never pointed at a key of
            // another section.
            const std::string *nearest = Nearest(key, keysHere);
            unknown.push_back(where +
                              (nearest ? "; did you mean " + *nearest + "?" : std::string()));
        }
    }
    return unknown;
}
