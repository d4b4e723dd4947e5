// One key of an option class in Option.ini: its section and name as the
// service has always spelled them, its default, and the field of the class
// that holds it. Each option class lists its keys in one table, which its
// Load reads and its Save writes (as one replacement of the file), so a key
// is named in one place.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "IniFileUnit.h"

template <class TOptions>
class TOptionKey {
public:
    // Whether the class's Save writes the key. A key set only by hand is
    // read and never written: a file without it stays without it.
    enum TSaved { Saved, NeverSaved };

    // Text, read as TIniFile::ReadString reads it.
    constexpr TOptionKey(const char *section, const char *key, std::string TOptions::*field,
                         const char *defaultValue, TSaved saved = Saved)
        : Section(section), Key(key), IsSaved(saved == Saved), Field_(TText{field, defaultValue})
    {
    }
    // A 32-bit integer.
    constexpr TOptionKey(const char *section, const char *key, int32_t TOptions::*field,
                         int32_t defaultValue, TSaved saved = Saved)
        : Section(section), Key(key), IsSaved(saved == Saved), Field_(TInteger{field, defaultValue})
    {
    }
    // A 32-bit integer kept in 64 bits: read widened with its sign, written
    // as its low 32 bits read as a signed number.
    constexpr TOptionKey(const char *section, const char *key, int64_t TOptions::*field,
                         int32_t defaultValue, TSaved saved = Saved)
        : Section(section), Key(key), IsSaved(saved == Saved),
          Field_(TWideInteger{field, defaultValue})
    {
    }
    // A flag: an integer, true when not 0, written as 1 or 0.
    constexpr TOptionKey(const char *section, const char *key, bool TOptions::*field,
                         bool defaultValue, TSaved saved = Saved)
        : Section(section), Key(key), IsSaved(saved == Saved), Field_(TFlag{field, defaultValue})
    {
    }

    const char *Section;
    const char *Key;
    bool IsSaved;

    void Load(const TIniFile &ini, TOptions &options) const
    {
        std::visit(
            [&](const auto &field) {
                using TField = std::decay_t<decltype(field)>;
                if constexpr (std::is_same_v<TField, TText>)
                    options.*field.Member = ini.ReadString(Section, Key, field.Default);
                else if constexpr (std::is_same_v<TField, TFlag>)
                    options.*field.Member = ini.ReadBool(Section, Key, field.Default);
                else
                    options.*field.Member = ini.ReadInteger(Section, Key, field.Default);
            },
            Field_);
    }

    void Save(const TOptions &options, TIniWrites &writes) const
    {
        std::visit(
            [&](const auto &field) {
                using TField = std::decay_t<decltype(field)>;
                if constexpr (std::is_same_v<TField, TText>)
                    writes.WriteString(Section, Key, options.*field.Member);
                else if constexpr (std::is_same_v<TField, TFlag>)
                    writes.WriteBool(Section, Key, options.*field.Member);
                else if constexpr (std::is_same_v<TField, TWideInteger>)
                    writes.WriteInteger(
                        Section, Key,
                        static_cast<int32_t>(static_cast<uint32_t>(options.*field.Member)));
                else
                    writes.WriteInteger(Section, Key, options.*field.Member);
            },
            Field_);
    }

private:
    struct TText {
        std::string TOptions::*Member;
        const char *Default;
    };
    struct TInteger {
        int32_t TOptions::*Member;
        int32_t Default;
    };
    struct TWideInteger {
        int64_t TOptions::*Member;
        int32_t Default;
    };
    struct TFlag {
        bool TOptions::*Member;
        bool Default;
    };
    std::variant<TText, TInteger, TWideInteger, TFlag> Field_;
};

// A key's section and name.
struct TOptionName {
    const char *Section;
    const char *Key;
};

// The names of a table's keys.
template <class TKeys>
std::vector<TOptionName> OptionNames(const TKeys &keys)
{
    std::vector<TOptionName> names;
    for (const auto &key : keys)
        names.push_back({key.Section, key.Key});
    return names;
}

// Every key of the table read into options.
template <class TOptions, class TKeys>
void LoadOptionKeys(const TKeys &keys, const std::string &fileName, TOptions &options)
{
    const TIniFile ini(fileName);
    for (const TOptionKey<TOptions> &key : keys)
        key.Load(ini, options);
}

// Every saved key of the table added to writes.
template <class TOptions, class TKeys>
void AddSavedOptionKeys(const TKeys &keys, const TOptions &options, TIniWrites &writes)
{
    for (const TOptionKey<TOptions> &key : keys)
        if (key.IsSaved)
            key.Save(options, writes);
}

// Every saved key of the table written with one replacement of the file.
// Throws EIniFileError like TIniFile::Write, the file then as it was.
template <class TOptions, class TKeys>
void SaveOptionKeys(const TKeys &keys, const std::string &fileName, const TOptions &options)
{
    TIniWrites writes;
    AddSavedOptionKeys(keys, options, writes);
    TIniFile(fileName).Write(writes);
}
