// Client addresses and ranges as Option.ini names them, and which new
// connections the listener takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ClientAdmissionUnit.h"
#include "NetAddressUnit.h"

namespace {

TNetAddress Address(const char *text)
{
    const auto address = TNetAddress::Parse(text);
    if (!address)
        throw std::invalid_argument(text);
    return *address;
}

} // namespace

TEST(NetAddress, ReadAndWrittenInTheUsualForms)
{
    struct {
        const char *text;
        const char *written; // nullptr: not an address
        bool v4;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7", true},
        {"::ffff:192.0.2.7", "192.0.2.7", true}, // how a dual-stack socket shows an IPv4 client
        {"2001:DB8::1", "2001:db8::1", false},
        {"::1", "::1", false},
        {"192.0.2", nullptr, false},
        {"192.0.2.256", nullptr, false},
        {"host.example", nullptr, false},
        {" 192.0.2.7", nullptr, false},
        {"", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = TNetAddress::Parse(c.text);
        ASSERT_EQ(address.has_value(), c.written != nullptr);
        if (address) {
            EXPECT_EQ(address->ToString(), c.written);
            EXPECT_EQ(address->IsV4(), c.v4);
        }
    }
}

TEST(NetAddress, LoopbackIsThisMachineOnly)
{
    struct {
        const char *text;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},   {"127.255.0.9", true}, {"::ffff:127.0.0.1", true},
        {"::1", true},         {"128.0.0.1", false},  {"0.0.0.0", false},
        {"::", false},         {"::2", false},        {"192.168.1.5", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Address(c.text).IsLoopback(), c.loopback);
    }
}

TEST(AddressRange, ContainsItsAddressesOnlyInItsFamily)
{
    struct {
        const char *range;
        const char *address;
        bool contained;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20", true},
        {"192.168.1.20", "192.168.1.21", false},
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.128/25", "192.168.1.200", true},
        {"192.168.1.128/25", "192.168.1.127", false},
        {"192.168.1.7/29", "192.168.1.0", true}, // host bits of the range ignored
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"::/0", "192.0.2.7", false},
        {"::ffff:10.0.0.0/104", "10.1.2.3", true}, // IPv4 written the IPv6 way
        {"127.0.0.1", "::ffff:127.0.0.1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.range) + " " + c.address);
        const auto range = TAddressRange::Parse(c.range);
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(range->Contains(Address(c.address)), c.contained);
    }
}

TEST(AddressRange, ListsReadWithAnySeparatorAndRefuseWhatDoesNotRead)
{
    const auto ranges = ParseAddressRanges(" 192.168.1.20,10.0.0.0/8; 2001:db8::/32\t::1 ");
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_EQ(ranges[0].ToString(), "192.168.1.20/32");
    EXPECT_EQ(ranges[3].ToString(), "::1/128");
    EXPECT_TRUE(ParseAddressRanges("").empty());
    for (const char *bad :
         {"10.0.0.0/33", "2001:db8::/129", "10.0.0.0/", "10.0.0.0/x", "10.0.0.0/8/8",
          "::ffff:10.0.0.0/95", "pms.hotel", "192.168.1.20, 10.0.0.*"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseAddressRanges(bad), std::invalid_argument);
    }
}

TEST(ClientAdmission, AllowedClientsThenTheirShareThenTheServicesLimit)
{
    TClientAdmission admission(ParseAddressRanges("192.0.2.0/24, 2001:db8::/32"), 4, 2);
    using V = TClientAdmission::TVerdict;
    struct {
        const char *client;
        V verdict;
    } steps[] = {
        {"198.51.100.1", V::NotAllowed}, {"192.0.2.1", V::Admitted},
        {"192.0.2.1", V::Admitted},      {"192.0.2.1", V::ClientFull},
        {"2001:db8::1", V::Admitted},    {"192.0.2.2", V::Admitted},
        {"192.0.2.3", V::ServiceFull},   {"198.51.100.1", V::NotAllowed},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.client);
        EXPECT_EQ(admission.Admit(Address(step.client)), step.verdict);
    }
    EXPECT_EQ(admission.OpenConnections(), 4u);
    // Closing one makes room for that client and for the service.
    admission.Release(Address("192.0.2.1"));
    EXPECT_EQ(admission.Admit(Address("192.0.2.3")), V::Admitted);
    EXPECT_EQ(admission.Admit(Address("192.0.2.1")), V::ServiceFull);
    admission.Release(Address("192.0.2.3"));
    EXPECT_EQ(admission.Admit(Address("192.0.2.1")), V::Admitted);
    // A client that holds nothing is not counted when it lets go.
    admission.Release(Address("198.51.100.1"));
    EXPECT_EQ(admission.OpenConnections(), 4u);
}

// Where a connection may be taken for a newcomer: clients holding more than
// one, most first, equal ones in address order; a client's only one never.
TEST(ClientAdmission, CrowdedClientsHoldingMostFirst)
{
    struct {
        const char *name;
        std::vector<const char *> held;
        std::vector<const char *> crowded;
    } cases[] = {
        {"none", {}, {}},
        {"one each", {"192.0.2.1", "192.0.2.2", "2001:db8::1"}, {}},
        {"most first",
         {"192.0.2.9", "192.0.2.1", "192.0.2.9", "192.0.2.1", "192.0.2.9", "192.0.2.5"},
         {"192.0.2.9", "192.0.2.1"}},
        {"equal ones in address order",
         {"192.0.2.7", "192.0.2.3", "192.0.2.7", "192.0.2.3", "192.0.2.4"},
         {"192.0.2.3", "192.0.2.7"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TClientAdmission admission({}, 100, 100);
        for (const char *client : c.held)
            ASSERT_EQ(admission.Admit(Address(client)), TClientAdmission::TVerdict::Admitted);
        std::vector<TNetAddress> expected;
        for (const char *client : c.crowded)
            expected.push_back(Address(client));
        EXPECT_EQ(admission.Crowded(), expected);
        for (const char *client : c.held)
            EXPECT_EQ(admission.ClientConnections(Address(client)),
                      static_cast<size_t>(std::count(c.held.begin(), c.held.end(),
                                                     std::string_view(client))));
    }
    TClientAdmission admission({}, 100, 100);
    admission.Admit(Address("192.0.2.1"));
    admission.Admit(Address("192.0.2.1"));
    admission.Release(Address("192.0.2.1"));
    EXPECT_TRUE(admission.Crowded().empty());
    EXPECT_EQ(admission.ClientConnections(Address("192.0.2.1")), 1u);
    EXPECT_EQ(admission.ClientConnections(Address("192.0.2.2")), 0u);
}

TEST(ClientAdmission, EveryClientWhenNoneIsNamed)
{
    TClientAdmission admission({}, 10, 10);
    EXPECT_EQ(admission.Admit(Address("203.0.113.9")), TClientAdmission::TVerdict::Admitted);
    EXPECT_EQ(admission.Admit(Address("2001:db8::1")), TClientAdmission::TVerdict::Admitted);
}

TEST(ClientAdmission, AClientsRequestsAMinuteAreCountedFromItsFirst)
{
    // Connections closed at once still count: each was a request.
    TClientAdmission admission({}, 100, 100, 3);
    using V = TClientAdmission::TVerdict;
    const auto start = TClientAdmission::TClock::now();
    const auto at = [start](int seconds) { return start + std::chrono::seconds(seconds); };
    const TNetAddress a = Address("192.0.2.1"), b = Address("192.0.2.2");
    struct {
        const TNetAddress &client;
        int second;
        V verdict;
    } steps[] = {
        {a, 0, V::Admitted},    {a, 10, V::Admitted}, {a, 20, V::Admitted},
        {a, 30, V::ClientBusy},                       // a's fourth in the minute from 0 s
        {b, 30, V::Admitted},                         // another client has a minute of its own
        {a, 59, V::ClientBusy}, {a, 60, V::Admitted}, // a's next minute
        {b, 60, V::Admitted},   {b, 61, V::Admitted}, {b, 62, V::ClientBusy},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.client.ToString() + " at " + std::to_string(step.second) + " s");
        const V verdict = admission.Admit(step.client, at(step.second));
        EXPECT_EQ(verdict, step.verdict);
        if (verdict == V::Admitted)
            admission.Release(step.client);
    }
    EXPECT_EQ(admission.OpenConnections(), 0u);
}

TEST(ClientAdmission, RequestsOnAConnectionHaveAShareOfTheMinuteOfTheirOwn)
{
    // The key link takes many records on one connection: each counts against
    // the client's share, and only the first refused in a minute is said.
    TClientAdmission admission({}, 100, 100, 2);
    using R = TClientAdmission::TRequestVerdict;
    const auto start = TClientAdmission::TClock::now();
    const auto at = [start](int seconds) { return start + std::chrono::seconds(seconds); };
    const TNetAddress a = Address("192.0.2.1"), b = Address("192.0.2.2");
    // The connection that carries them counts in the connections' share.
    ASSERT_EQ(admission.Admit(a, at(0)), TClientAdmission::TVerdict::Admitted);
    struct {
        const TNetAddress &client;
        int second;
        R verdict;
    } steps[] = {
        {a, 0, R::Taken},        {a, 5, R::Taken},
        {a, 6, R::Refused},                                // a's third in the minute from 0 s: said
        {a, 7, R::RefusedAgain}, {a, 59, R::RefusedAgain}, // not said again
        {b, 30, R::Taken},                                 // another client has a minute of its own
        {a, 60, R::Taken},                                 // a's next minute
        {a, 61, R::Taken},       {a, 62, R::Refused},      // said once more, in the new minute
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.client.ToString() + " at " + std::to_string(step.second) + " s");
        EXPECT_EQ(admission.TakeRequest(step.client, at(step.second)), step.verdict);
        // Requests leave the connections' share alone: a's second connection
        // in its first minute is still admitted, after its refused requests.
        if (step.second == 59) {
            EXPECT_EQ(admission.Admit(a, at(59)), TClientAdmission::TVerdict::Admitted);
        }
    }
}

TEST(OncePerMinute, OneLinePerClientPerMinute)
{
    TOncePerMinute limiter;
    const auto start = TOncePerMinute::TClock::now();
    const TNetAddress a = Address("192.0.2.1"), b = Address("192.0.2.2");
    EXPECT_TRUE(limiter.Due(a, start));
    EXPECT_FALSE(limiter.Due(a, start + std::chrono::seconds(59)));
    EXPECT_TRUE(limiter.Due(b, start + std::chrono::seconds(59)));
    EXPECT_TRUE(limiter.Due(a, start + std::chrono::seconds(60)));
    EXPECT_FALSE(limiter.Due(b, start + std::chrono::seconds(60)));
}
