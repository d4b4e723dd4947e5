// The administrator password as Option.ini keeps it: as typed, or hashed.
#include <gtest/gtest.h>

#include "AdminPasswordUnit.h"

namespace {

// Few iterations: the rule is the same, the test quick.
constexpr int TestIterations = 1000;

// A password stored as typed matches only the exact same bytes: case counts, a missing or extra
// character fails, an empty stored value matches only an empty entry, and multibyte text is
// compared as is.
TEST(AdminPasswordTest, APasswordKeptAsTypedMatchesOnlyItself)
{
    struct TRow {
        const char *Stored;
        const char *Typed;
        bool Matches;
    };
    const TRow rows[] = {
        {"qembar", "qembar", true},
        {"qembar", "Qembar", false},
        {"qembar", "qemba", false},
        {"qembar", "qembarr", false},
        {"qembar", "", false},
        {"", "", true},
        {"密码", "密码", true},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(std::string(row.Stored) + " / " + row.Typed);
        EXPECT_EQ(AdminPasswordMatches(row.Stored, row.Typed), row.Matches);
    }
}

TEST(AdminPasswordTest, TheHashedFormMatchesThePasswordAndNothingElse)
{
    // A small iteration count keeps the test fast. The stored text begins with the scheme and the
    // iteration count and does not contain the password.
    const std::string stored = HashAdminPassword("前台2026", TestIterations);
    EXPECT_TRUE(IsHashedAdminPassword(stored));
    EXPECT_EQ(stored.rfind("pbkdf2-sha256:1000:", 0), 0u) << stored;
    EXPECT_EQ(stored.find("前台2026"), std::string::npos);
    EXPECT_TRUE(AdminPasswordMatches(stored, "前台2026"));
    EXPECT_FALSE(AdminPasswordMatches(stored, "前台2027"));
    EXPECT_FALSE(AdminPasswordMatches(stored, ""));
    // Typing the stored text itself is no way in.
    EXPECT_FALSE(AdminPasswordMatches(stored, stored));
}

TEST(AdminPasswordTest, EachHashHasItsOwnSalt)
{
    // Every hash takes a new random salt, so the same password gives two different stored texts,
    // and each of them still matches.
    const std::string first = HashAdminPassword("qembar", TestIterations);
    const std::string second = HashAdminPassword("qembar", TestIterations);
    EXPECT_NE(first, second);
    EXPECT_TRUE(AdminPasswordMatches(first, "qembar"));
    EXPECT_TRUE(AdminPasswordMatches(second, "qembar"));
}

// Computed once with another implementation of PBKDF2-HMAC-SHA256
// (Python's hashlib.pbkdf2_hmac("sha256", b"qembar", bytes(range(16)), 1000)).
TEST(AdminPasswordTest, AKnownHashMatches)
{
    // The stored form has four parts separated by ':': the scheme, the iteration count, the salt
    // in hex and the derived key in hex.
    const std::string stored = "pbkdf2-sha256:1000:000102030405060708090a0b0c0d0e0f:"
                               "68428b34def8d58ecf6d760b1769948154e351d57f280deeb380fb70345a64fe";
    EXPECT_TRUE(AdminPasswordMatches(stored, "qembar"));
    // A trailing space is part of the typed password, so it does not match.
    EXPECT_FALSE(AdminPasswordMatches(stored, "qembar "));
}

// A value that begins with the scheme counts as hashed even when the rest cannot be read. It then
// matches nothing, not even an empty entry, and never falls back to plain comparison.
TEST(AdminPasswordTest, AHashedValueThatDoesNotReadMatchesNothing)
{
    const std::string good = HashAdminPassword("qembar", TestIterations);
    // tail is "salt:key" taken from a good hash. The rows below break it: parts missing,
    // iterations of zero, negative, non-numeric or too large, non-hex digits, odd-length hex, an
    // empty salt and an empty key.
    const std::string tail = good.substr(std::string("pbkdf2-sha256:1000:").size());
    const std::string rows[] = {
        "pbkdf2-sha256:",
        "pbkdf2-sha256:1000",
        "pbkdf2-sha256:1000:" + tail.substr(0, tail.find(':')),
        "pbkdf2-sha256:0:" + tail,
        "pbkdf2-sha256:-5:" + tail,
        "pbkdf2-sha256:x1000:" + tail,
        "pbkdf2-sha256:99999999999:" + tail,
        "pbkdf2-sha256:1000:zz" + tail.substr(2),
        "pbkdf2-sha256:1000:" + tail.substr(1),
        "pbkdf2-sha256:1000::" + tail.substr(tail.find(':') + 1),
        "pbkdf2-sha256:1000:" + tail.substr(0, tail.find(':') + 1),
    };
    for (const std::string &stored : rows) {
        SCOPED_TRACE(stored);
        EXPECT_TRUE(IsHashedAdminPassword(stored));
        EXPECT_FALSE(AdminPasswordMatches(stored, "qembar"));
        EXPECT_FALSE(AdminPasswordMatches(stored, ""));
    }
    // The good hash still matches, so the refusals above come from the damage and not from the
    // password.
    EXPECT_TRUE(AdminPasswordMatches(good, "qembar"));
}

} // namespace
