// The Idempotency-Key layer alone: requests routed and served by hand on a
// clock of the test's own, over a handler that counts what it serves.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HttpIdempotencyUnit.h"

namespace {

// One day is 1.0 in TDateTime, as the removal test's start - 1.0 shows; Minute and Hour are
// fractions of that day.
constexpr TDateTime Minute = 1.0 / (24 * 60);
constexpr TDateTime Hour = 1.0 / 24;

// A context that always lets the handler begin and never reports a stop, so only the layer under
// test decides what is served.
class TTestContext : public TRequestContext {
public:
    const TNetAddress &Client() const override { return Address; }
    bool Begin() override { return true; }
    bool Stopping() const override { return false; }
    TNetAddress Address;
};

// The memory store, with its removals seen and its failure at will.
class TWatchedAnswers : public TIdempotentAnswers {
public:
    // Throwing while Down stands for a store that cannot be read, and the layer must then answer
    // without serving. Every other call goes straight to Memory.
    TIdempotentClaim Claim(const TIdempotentRequest &request, TDateTime now) override
    {
        if (Down)
            throw std::runtime_error("the store is down");
        return Memory.Claim(request, now);
    }
    void Keep(const TIdempotentRequest &request, const TKeptAnswer &answer) override
    {
        Memory.Keep(request, answer);
    }
    void Release(const TIdempotentRequest &request) override { Memory.Release(request); }
    // Each removal time is recorded before being passed on, so tests can check when old answers
    // are cleared and how far back.
    void RemoveBefore(TDateTime time) override
    {
        Removals.push_back(time);
        Memory.RemoveBefore(time);
    }
    TMemoryIdempotentAnswers Memory;
    std::vector<TDateTime> Removals;
    bool Down = false;
};

// Adds one Idempotency-Key header per entry in keys. An empty list sends no header, and two
// entries send it twice, which the bad-key test expects to be refused.
THttpRequest Request(http::verb method, const std::string &target, const std::string &body,
                     const std::vector<std::string> &keys)
{
    THttpRequest request(method, target, 11);
    for (const std::string &key : keys)
        request.insert("Idempotency-Key", key);
    request.body() = body;
    return request;
}

THttpRequest KeyPost(const std::string &key, const std::string &body = R"({"room": "206"})")
{
    return Request(http::verb::post, "/v1/keys", body, {key});
}

class HttpIdempotencyTest : public ::testing::Test {
protected:
    // Routed on the "I/O thread", then not yet served.
    TRoutedHttpRequest Route(const THttpRequest &request, const std::string &client = "Cloud")
    {
        // The layer calls this factory only when it decides to route. Routed counts those calls,
        // so a request that is refused or answered from kept answers leaves Routed unchanged.
        return Layer.Route(request, client, [this] {
            ++Routed;
            return TRoutedHttpRequest{
                Lane, [this](TRequestContext &) {
                    // The body carries the running Served count, so two serves never give the same
                    // body, and an equal body proves a replay rather than a new serve.
                    ++Served;
                    // Throws makes the handler fail after it has counted, to show the key is let
                    // go when serving throws.
                    if (Throws)
                        throw std::runtime_error("handler failed");
                    THttpResponse response(static_cast<http::status>(Status), 11);
                    response.set(http::field::content_type, ContentType);
                    response.body() = R"({"answer":)" + std::to_string(Served) + "}";
                    return response;
                }};
        });
    }
    // Kept apart from Route so a test can hold a request routed but not yet served.
    THttpResponse Serve(TRoutedHttpRequest routed) { return routed.Handle(Context); }
    THttpResponse Send(const THttpRequest &request, const std::string &client = "Cloud")
    {
        return Serve(Route(request, client));
    }
    static std::string Code(const THttpResponse &response)
    {
        // Parsed without exceptions; returns the problem's "code" field, or "" when it has none.
        return nlohmann::json::parse(response.body(), nullptr, false).value("code", "");
    }
    static std::string Replayed(const THttpResponse &response)
    {
        // Beast gives an empty value for a missing header, so "" means the answer was not a
        // replay.
        return std::string(response["Idempotent-Replayed"]);
    }

    // The layer reads the time only through the lambda given to Layer, so tests move time by
    // changing Clock.
    TDateTime Clock = EncodeDateTime(2026, 12, 13, 18);
    TWatchedAnswers Answers;
    THttpIdempotency Layer{&Answers, [this] { return Clock; }, {}};
    TTestContext Context;
    // The lane the routing factory returns; a first request must come back from Route with this
    // lane unchanged.
    std::optional<size_t> Lane = 2;
    unsigned Status = 201;
    std::string ContentType = "application/json";
    bool Throws = false;
    int Routed = 0;
    int Served = 0;
};

// Only POST and DELETE carrying the header fall under the layer; GET and PUT with a key, and POST
// without one, pass it by.
TEST(HttpIdempotency, AppliesToPostAndDeleteWithTheHeader)
{
    struct TRow {
        const char *What;
        THttpRequest Request;
        bool Applies;
    };
    const TRow rows[] = {
        {"POST with a key", Request(http::verb::post, "/v1/keys", "{}", {"k"}), true},
        {"DELETE with a key", Request(http::verb::delete_, "/v1/encoders/Front/card", "", {"k"}),
         true},
        {"POST without", Request(http::verb::post, "/v1/keys", "{}", {}), false},
        {"GET with a key", Request(http::verb::get, "/v1/cards", "", {"k"}), false},
        {"PUT with a key", Request(http::verb::put, "/v1/keys", "{}", {"k"}), false},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        EXPECT_EQ(THttpIdempotency::Applies(row.Request), row.Applies);
    }
}

TEST_F(HttpIdempotencyTest, TheSameRequestGetsTheFirstAnswerOnItsLane)
{
    const TRoutedHttpRequest routed = Route(KeyPost("4f1c"));
    EXPECT_EQ(routed.Lane, Lane);
    const THttpResponse first = Serve(routed);
    ASSERT_EQ(first.result_int(), 201u);
    EXPECT_EQ(Replayed(first), "");

    // 23 h 59 min is one minute short of a day, so the kept answer has not expired. It comes back
    // with its status, content type and body, and the handler does not run again.
    Clock += 23 * Hour + 59 * Minute;
    const THttpResponse again = Send(KeyPost("4f1c"));
    EXPECT_EQ(again.result_int(), 201u);
    EXPECT_EQ(again[http::field::content_type], "application/json");
    EXPECT_EQ(again.body(), first.body());
    EXPECT_EQ(Replayed(again), "true");
    EXPECT_EQ(Served, 1);
}

TEST_F(HttpIdempotencyTest, OnlyFinalAnswersAreKept)
{
    struct TRow {
        unsigned Status;
        bool Kept;
    };
    // Success answers and the listed 4xx answers are kept and replayed. 409, 429 and 5xx are not,
    // so a retry under the same key is served anew.
    const TRow rows[] = {{200, true},  {201, true},  {400, true},  {404, true},  {405, true},
                         {413, true},  {422, true},  {409, false}, {429, false}, {500, false},
                         {502, false}, {503, false}, {504, false}};
    int row = 0;
    for (const TRow &r : rows) {
        SCOPED_TRACE(r.Status);
        // A fresh key for each row keeps one row's first answer from being replayed in another.
        const std::string key = "key-" + std::to_string(++row);
        Status = r.Status;
        ContentType = r.Status < 300 ? "application/json" : "application/problem+json";
        const int servedBefore = Served;
        const THttpResponse first = Send(KeyPost(key));
        // Mended: the next time the request succeeds.
        Status = 201;
        ContentType = "application/json";
        const THttpResponse again = Send(KeyPost(key));
        // Kept: both sends cost a single serve. Not kept: the retry is served too, giving 201 with
        // no replay header.
        if (r.Kept) {
            EXPECT_EQ(again.result_int(), r.Status);
            EXPECT_EQ(again[http::field::content_type], first[http::field::content_type]);
            EXPECT_EQ(again.body(), first.body());
            EXPECT_EQ(Served, servedBefore + 1);
        } else {
            EXPECT_EQ(again.result_int(), 201u);
            EXPECT_EQ(Replayed(again), "");
            EXPECT_EQ(Served, servedBefore + 2);
        }
    }
}

TEST_F(HttpIdempotencyTest, AnotherRequestUnderTheKeyIsRefused)
{
    ASSERT_EQ(Send(KeyPost("4f1c")).result_int(), 201u);
    struct TRow {
        const char *What;
        THttpRequest Request;
    };
    // Each row keeps key 4f1c but changes one thing: the body, the target (a query string alone is
    // enough) or the method. So the layer compares all three against the first request.
    const TRow rows[] = {
        {"another body", KeyPost("4f1c", R"({"room": "207"})")},
        {"another path", Request(http::verb::post, "/v1/keys?x", R"({"room": "206"})", {"4f1c"})},
        {"another method",
         Request(http::verb::delete_, "/v1/keys", R"({"room": "206"})", {"4f1c"})},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const THttpResponse refused = Send(row.Request);
        EXPECT_EQ(refused.result_int(), 422u);
        EXPECT_EQ(refused[http::field::content_type], "application/problem+json");
        EXPECT_EQ(Code(refused), "idempotency-key-reused");
    }
    // Refused requests are never served, so Served is still the count from the first send.
    EXPECT_EQ(Served, 1);
    // The key of another client is that client's own.
    EXPECT_EQ(Send(KeyPost("4f1c", R"({"room": "207"})"), "Desk2").result_int(), 201u);
    // Desk2's request is served even though its body differs from Cloud's under the same key.
    EXPECT_EQ(Served, 2);
}

TEST_F(HttpIdempotencyTest, AKeyBeingServedIsAnswered409)
{
    // first is held routed but unserved, so its key stays claimed.
    const TRoutedHttpRequest first = Route(KeyPost("4f1c"));
    // Sent again before the first is served: not routed, no lane taken.
    const TRoutedHttpRequest again = Route(KeyPost("4f1c"));
    // The duplicate gets no lane, and the routing factory is never called for it.
    EXPECT_EQ(again.Lane, std::nullopt);
    const THttpResponse busy = Serve(again);
    EXPECT_EQ(busy.result_int(), 409u);
    EXPECT_EQ(Code(busy), "idempotency-key-in-progress");
    // Another key is served side by side.
    EXPECT_EQ(Send(KeyPost("other")).result_int(), 201u);
    // 2 counts first and "other"; the busy duplicate never reached the factory.
    EXPECT_EQ(Routed, 2);

    const THttpResponse answer = Serve(first);
    // Once first has been served its answer is kept, so the same request now gets that body back
    // as a replay. Served stays 2, for "other" and first.
    const THttpResponse replayed = Send(KeyPost("4f1c"));
    EXPECT_EQ(replayed.body(), answer.body());
    EXPECT_EQ(Replayed(replayed), "true");
    EXPECT_EQ(Served, 2);
}

TEST_F(HttpIdempotencyTest, ARequestDroppedUnservedLetsTheKeyGo)
{
    // The service stopped, or the connection closed, before it was served.
    Route(KeyPost("4f1c"));
    // The request routed above was a temporary, destroyed unserved at the end of its statement,
    // and that released the claim. So this send is routed and served as if first.
    EXPECT_EQ(Send(KeyPost("4f1c")).result_int(), 201u);
    EXPECT_EQ(Served, 1);
}

TEST_F(HttpIdempotencyTest, AHandlerThatFailsLetsTheKeyGo)
{
    Throws = true;
    // The handler's exception reaches the caller through Serve, and the claim is dropped rather
    // than kept as an answer.
    EXPECT_THROW(Send(KeyPost("4f1c")), std::runtime_error);
    Throws = false;
    const THttpResponse again = Send(KeyPost("4f1c"));
    EXPECT_EQ(again.result_int(), 201u);
    EXPECT_EQ(Replayed(again), "");
    EXPECT_EQ(Served, 2);
}

TEST_F(HttpIdempotencyTest, BadKeysAreRefusedUnrouted)
{
    struct TRow {
        const char *What;
        std::vector<std::string> Keys;
        bool Taken;
    };
    // Keys of 1 to 255 printable ASCII characters, space included, are taken. Longer keys, empty
    // keys, control characters, non-ASCII and a repeated header are refused.
    const TRow rows[] = {
        {"255 characters", {std::string(255, 'k')}, true},
        {"every printable character", {" !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~x"}, true},
        {"256 characters", {std::string(256, 'k')}, false},
        {"empty", {""}, false},
        {"a tab", {"a\tb"}, false},
        {"a delete character",
         {"a\x7f"
          "b"},
         false},
        {"Chinese", {"钥匙"}, false},
        {"given twice", {"a", "b"}, false},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const int routedBefore = Routed;
        const THttpResponse answer =
            Send(Request(http::verb::post, "/v1/keys", R"({"room": "206"})", row.Keys));
        if (row.Taken) {
            EXPECT_EQ(answer.result_int(), 201u);
            EXPECT_EQ(Routed, routedBefore + 1);
        } else {
            EXPECT_EQ(answer.result_int(), 400u);
            EXPECT_EQ(Code(answer), "invalid-header");
            // The refusal comes before routing, so the factory is not called and no lane is spent.
            EXPECT_EQ(Routed, routedBefore);
        }
    }
}

TEST_F(HttpIdempotencyTest, AnswersExpireAfterADayAndAreRemovedHourly)
{
    ASSERT_EQ(Send(KeyPost("4f1c")).result_int(), 201u);
    const TDateTime start = Clock;
    // The first request already made one removal, of everything older than one day before now.
    ASSERT_EQ(Answers.Removals, std::vector<TDateTime>{start - 1.0});

    // Within the hour nothing more is removed.
    Clock += 59 * Minute;
    EXPECT_EQ(Replayed(Send(KeyPost("4f1c"))), "true");
    // 59 minutes later there has been no second removal.
    EXPECT_EQ(Answers.Removals.size(), 1u);

    // A day and a minute after the answer was kept it has expired, so the request is served again
    // without the replay header.
    Clock = start + 24 * Hour + Minute;
    const THttpResponse afterADay = Send(KeyPost("4f1c"));
    EXPECT_EQ(afterADay.result_int(), 201u);
    EXPECT_EQ(Replayed(afterADay), "");
    EXPECT_EQ(Served, 2);
    // More than an hour after the first removal another is made, again one day back from the
    // current Clock.
    EXPECT_EQ(Answers.Removals, (std::vector<TDateTime>{start - 1.0, Clock - 1.0}));
}

TEST_F(HttpIdempotencyTest, AStoreThatCannotBeReadServesNothing)
{
    Answers.Down = true;
    const THttpResponse answer = Send(KeyPost("4f1c"));
    EXPECT_EQ(answer.result_int(), 503u);
    EXPECT_EQ(Code(answer), "store-unavailable");
    // The store's failure becomes 503 store-unavailable, and the handler is never called.
    EXPECT_EQ(Served, 0);
    // Mended: served, the key not held by the failed attempt.
    Answers.Down = false;
    EXPECT_EQ(Send(KeyPost("4f1c")).result_int(), 201u);
}

TEST(HttpIdempotencyMemory, WithoutAStoreAnswersAreKeptForTheLayersLife)
{
    // No store and an empty clock function: the layer keeps answers itself for as long as it
    // lives.
    THttpIdempotency layer(nullptr, {}, {});
    int served = 0;
    const auto send = [&] {
        TTestContext context;
        return layer
            .Route(KeyPost("4f1c"), "Cloud",
                   [&] {
                       // No lane is given; served counts real serves across both sends.
                       return TRoutedHttpRequest{std::nullopt, [&](TRequestContext &) {
                                                     ++served;
                                                     return THttpResponse(http::status::created,
                                                                          11);
                                                 }};
                   })
            .Handle(context);
    };
    EXPECT_EQ(send()["Idempotent-Replayed"], "");
    // The second send is a replay, so served stays 1.
    EXPECT_EQ(send()["Idempotent-Replayed"], "true");
    EXPECT_EQ(served, 1);
}

} // namespace
