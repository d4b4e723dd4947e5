// The browser console's server side: the session store, the cookie, the
// CSRF token's refusal, sign-in and sign-out, the embedded files with their
// types, and the day's log; routed as the HTTPS listener routes them, with
// no socket.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "ConsoleFilesUnit.h"
#include "HttpApiUnit.h"
#include "HttpConsoleUnit.h"
#include "TestFolder.h"

namespace {

using namespace std::chrono_literals;
using TClock = TConsoleSessions::TClock;

// Stands in for a connection when a routed request is handled without a socket: the client is the
// loopback address, Begin always returns true and Stopping always false, so each handler runs as
// if on a live listener that is not stopping.
class TTestContext final : public TRequestContext {
public:
    const TNetAddress &Client() const override { return Client_; }
    bool Begin() override { return true; }
    bool Stopping() const override { return false; }

private:
    TNetAddress Client_ = *TNetAddress::Parse("127.0.0.1");
};

// The client address every test passes to Route; the console's sign-in log lines name this
// address, which is where the expected log texts below get theirs.
const TNetAddress Desk = *TNetAddress::Parse("10.0.0.21");

// The attributes of a Set-Cookie value after its name=value, as written.
std::set<std::string> CookieAttributes(std::string cookie)
{
    std::set<std::string> attributes;
    // Drops the name=value part. Traced on "a=b; Path=/; Secure": this step leaves "; Path=/;
    // Secure"; the loop strips "; ", inserts "Path=/" and cuts to "; Secure"; it then inserts
    // "Secure" and, finding no further ';', empties the string. A value with no ';' is emptied
    // here and yields no attributes.
    cookie.erase(0, cookie.find(';'));
    while (!cookie.empty()) {
        cookie.erase(0, cookie.find_first_not_of("; "));
        attributes.insert(cookie.substr(0, cookie.find(';')));
        cookie.erase(0, cookie.find(';') == std::string::npos ? cookie.size() : cookie.find(';'));
    }
    return attributes;
}

TEST(ConsoleSessionsTest, ASessionEndsAfterItsIdleTimeWithoutARequest)
{
    TConsoleSessions sessions(30min);
    // Times go into Open and Find as arguments, so the test steps the clock itself without
    // sleeping; the default time point is the start.
    const TClock::time_point start{};
    const TConsoleSessions::TSession session = sessions.Open(start);
    ASSERT_TRUE(sessions.Find(session.Id, start + 29min));
    // Each request starts the idle time again.
    ASSERT_TRUE(sessions.Find(session.Id, start + 58min));
    // Traced with the 30-minute idle time: the use at 29 minutes restarts the idle time, so 58
    // minutes is 29 after it and still found; 88 minutes is a full 30 after that last use, and the
    // session has ended, so reaching the idle time exactly ends it.
    EXPECT_FALSE(sessions.Find(session.Id, start + 58min + 30min));
    // Gone, not only refused that once.
    EXPECT_FALSE(sessions.Find(session.Id, start + 58min));
    EXPECT_EQ(sessions.Size(), 0u);
}

TEST(ConsoleSessionsTest, EachSessionHasItsOwnIdAndToken)
{
    TConsoleSessions sessions(30min);
    const auto first = sessions.Open(TClock::time_point{});
    const auto second = sessions.Open(TClock::time_point{});
    // Two sessions opened at the same instant still differ in id and in token, and a session's id
    // differs from its own token.
    EXPECT_NE(first.Id, second.Id);
    EXPECT_NE(first.CsrfToken, second.CsrfToken);
    EXPECT_NE(first.Id, first.CsrfToken);
    // 32 bytes in base64url.
    EXPECT_EQ(first.Id.size(), 43u);
    // Find returns the session with its own token, while a lookup by a CSRF token or by an empty
    // id finds nothing, so a token cannot serve as a session id.
    EXPECT_EQ(sessions.Find(second.Id, TClock::time_point{})->CsrfToken, second.CsrfToken);
    EXPECT_FALSE(sessions.Find(first.CsrfToken, TClock::time_point{}));
    EXPECT_FALSE(sessions.Find("", TClock::time_point{}));
}

TEST(ConsoleSessionsTest, ClosedIsGone)
{
    TConsoleSessions sessions(30min);
    const auto session = sessions.Open(TClock::time_point{});
    const auto other = sessions.Open(TClock::time_point{});
    // Closing one of two sessions removes only that one; the other, opened at the same instant,
    // stays findable.
    sessions.Close(session.Id);
    EXPECT_FALSE(sessions.Find(session.Id, TClock::time_point{}));
    EXPECT_TRUE(sessions.Find(other.Id, TClock::time_point{}));
}

TEST(ConsoleSessionsTest, BeyondTheCapTheSessionIdleLongestGoes)
{
    TConsoleSessions sessions(30min);
    const TClock::time_point start{};
    std::vector<TConsoleSessions::TSession> opened;
    // Sessions are opened one second apart up to the cap, so opened[0] has the oldest last use
    // until the Find below refreshes it.
    for (size_t i = 0; i < TConsoleSessions::MaxSessions; ++i)
        opened.push_back(sessions.Open(start + std::chrono::seconds(i)));
    // The first is used again: the second is now idle longest.
    ASSERT_TRUE(sessions.Find(opened[0].Id, start + 10min));
    // One more Open at the cap evicts a single session, the one whose last use is oldest:
    // opened[1], last used at one second, and not opened[0], which was opened first but used again
    // at ten minutes.
    sessions.Open(start + 10min);
    EXPECT_EQ(sessions.Size(), TConsoleSessions::MaxSessions);
    EXPECT_TRUE(sessions.Find(opened[0].Id, start + 10min));
    EXPECT_FALSE(sessions.Find(opened[1].Id, start + 10min));
    EXPECT_TRUE(sessions.Find(opened[2].Id, start + 10min));
}

TEST(ConsoleCookieTest, TheSessionCookieIsHttpOnlySecureAndStrict)
{
    const std::string cookie = SessionCookie("abc");
    // rfind from position 0 matches only at the start, so this checks that the header begins with
    // the cookie's name and value; CookieAttributes then checks the rest as a set, in any order.
    EXPECT_EQ(cookie.rfind("NorvikConsole=abc;", 0), 0u) << cookie;
    EXPECT_EQ(CookieAttributes(cookie),
              (std::set<std::string>{"Path=/", "Secure", "HttpOnly", "SameSite=Strict"}));
    // The ended cookie carries an empty value and Max-Age=0, which tells a browser to drop its
    // stored cookie at once.
    const std::string ended = EndedSessionCookie();
    EXPECT_EQ(ended.rfind("NorvikConsole=;", 0), 0u) << ended;
    EXPECT_EQ(CookieAttributes(ended), (std::set<std::string>{"Path=/", "Max-Age=0", "Secure",
                                                              "HttpOnly", "SameSite=Strict"}));
}

TEST(ConsoleCookieTest, TheCookieIsFoundAmongOthers)
{
    struct TRow {
        const char *Header;
        std::optional<std::string> Value;
    };
    // The rows pin the lookup: the name matches whole and by case, spaces around '=' and the value
    // are trimmed, an empty value is found as empty rather than absent, a name with no '=' is
    // absent, and of two cookies with the name the first wins.
    const TRow rows[] = {
        {"NorvikConsole=abc", "abc"},
        {"a=1; NorvikConsole=abc; b=2", "abc"},
        {"a=1;NorvikConsole = abc ;b=2", "abc"},
        {"XNorvikConsole=abc", std::nullopt},
        {"NorvikConsoleX=abc", std::nullopt},
        {"norvikconsole=abc", std::nullopt},
        {"NorvikConsole=", ""},
        {"NorvikConsole", std::nullopt},
        {"", std::nullopt},
        {"NorvikConsole=first; NorvikConsole=second", "first"},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Header);
        const auto value = CookieValue(row.Header, "NorvikConsole");
        // The found value is turned into a std::optional<std::string>, so it compares directly
        // with the row's expected value, whether absent or not.
        EXPECT_EQ(value ? std::optional<std::string>(std::string(*value)) : std::nullopt,
                  row.Value);
    }
}

TEST(ConsoleCookieTest, TheTokenMatchesOnlyItself)
{
    EXPECT_TRUE(ConsoleTokenMatches("token-1", "token-1"));
    EXPECT_FALSE(ConsoleTokenMatches("token-1", "token-2"));
    // Neither a prefix of the token nor the token with a character added matches, so the
    // comparison covers the whole length of both.
    EXPECT_FALSE(ConsoleTokenMatches("token-1", "token-"));
    EXPECT_FALSE(ConsoleTokenMatches("token-1", "token-11"));
    EXPECT_FALSE(ConsoleTokenMatches("token-1", ""));
    // A session without a token admits nothing.
    EXPECT_FALSE(ConsoleTokenMatches("", ""));
}

// The API with the console, as the service wires them: the API's client
// token, the administrator password, and a log kept in a list.
class ConsoleRoutingTest : public ::testing::Test {
protected:
    // The password check accepts exactly one string; the console and the API both log into Logged,
    // so a test sees their lines in the order they were written.
    ConsoleRoutingTest()
    {
        THttpConsoleServices console;
        console.PasswordMatches = [](std::string_view typed) { return typed == "前台-2026"; };
        console.Log = [this](const std::string &line) { Logged.push_back(line); };
        console.Status = [] { return nlohmann::json{{"version", "test"}}; };
        console.Options = [] { return nlohmann::json{{"sections", nlohmann::json::array()}}; };
        console.SignInDelay = 0ms;
        Console = std::make_unique<THttpConsole>(std::move(console), 30min);
        THttpApiServices services;
        // The API gets a raw pointer to the console; Console is declared before Api, so members
        // are destroyed in reverse order, Api first, and the console outlives the API that points
        // to it.
        services.Console = Console.get();
        services.Encoders = [] { return nlohmann::json::array({{{"name", "Front"}}}); };
        services.Log = [this](const std::string &line) { Logged.push_back(line); };
        // One client, named Cloud, is known only by the digest of Token; tests authenticate as it
        // by sending Token as a Bearer header.
        Api = std::make_unique<THttpApi>(THttpClients({{"Cloud", TokenDigestText(Token)}}),
                                         std::move(services));
    }

    THttpResponse Send(http::verb method, const std::string &target,
                       const std::vector<std::pair<std::string, std::string>> &headers = {},
                       const std::string &body = {})
    {
        // A request of HTTP/1.1, the 11; prepare_payload sets the length header to match the body
        // set just above, as a real client's request would carry.
        THttpRequest request(method, target, 11);
        for (const auto &[name, value] : headers)
            request.set(name, value);
        request.body() = body;
        request.prepare_payload();
        // Each Send routes as coming from Desk and is handled at once with a fresh context.
        TRoutedHttpRequest routed = Api->Route(request, Desk);
        TTestContext context;
        return routed.Handle(context);
    }

    // Signed in: the cookie to send and the page's token.
    std::pair<std::string, std::string> SignIn()
    {
        const THttpResponse answer =
            Send(http::verb::post, "/console/sign-in", {}, R"({"password":"前台-2026"})");
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void
        // and this one returns the pair.
        EXPECT_EQ(answer.result_int(), 200u) << answer.body();
        const std::string setCookie(answer[http::field::set_cookie]);
        // The cookie to send back is the Set-Cookie value up to its first ';', its name=value,
        // just as a browser would return it.
        const std::string cookie = setCookie.substr(0, setCookie.find(';'));
        return {cookie, nlohmann::json::parse(answer.body()).at("csrfToken")};
    }

    static std::string Header(const THttpResponse &response, const char *name)
    {
        // A header the response lacks reads as an empty string, which lets tests check for an
        // absent Set-Cookie by comparing with "".
        return std::string(response[name]);
    }

    const std::string Token = NewClientToken();
    std::vector<std::string> Logged;
    std::unique_ptr<THttpConsole> Console;
    std::unique_ptr<THttpApi> Api;
};

TEST_F(ConsoleRoutingTest, TheEmbeddedFilesAreServedWithTheirTypes)
{
    struct TRow {
        const char *Path;
        const char *File;
        const char *ContentType;
    };
    // The sign-in page is served at /sign-in and the other files under /console/; each file's name
    // ties the path to the embedded bytes it must serve.
    const TRow rows[] = {
        {"/sign-in", "sign-in.html", "text/html; charset=utf-8"},
        {"/console/console.css", "console.css", "text/css; charset=utf-8"},
        {"/console/console.js", "console.js", "text/javascript; charset=utf-8"},
        {"/console/sign-in.js", "sign-in.js", "text/javascript; charset=utf-8"},
        {"/console/texts.js", "texts.js", "text/javascript; charset=utf-8"},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Path);
        const TConsoleFile *file = FindConsoleFile(row.File);
        ASSERT_NE(file, nullptr);
        const THttpResponse answer = Send(http::verb::get, row.Path);
        EXPECT_EQ(answer.result_int(), 200u);
        EXPECT_EQ(Header(answer, "Content-Type"), row.ContentType);
        EXPECT_EQ(answer.body(), file->Bytes);
        // Checked as well, so that an empty embedded file could not pass merely by matching an
        // empty body.
        EXPECT_FALSE(answer.body().empty());
        EXPECT_EQ(Header(answer, "X-Frame-Options"), "DENY");
        EXPECT_EQ(Header(answer, "X-Content-Type-Options"), "nosniff");
        const std::string policy = Header(answer, "Content-Security-Policy");
        EXPECT_EQ(policy.rfind("default-src 'self';", 0), 0u) << policy;
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    }
}

TEST_F(ConsoleRoutingTest, ThePagesHoldNoInlineScriptOrStyle)
{
    for (const char *name : {"console.html", "sign-in.html"}) {
        SCOPED_TRACE(name);
        const TConsoleFile *file = FindConsoleFile(name);
        ASSERT_NE(file, nullptr);
        const std::string page(file->Bytes);
        EXPECT_EQ(page.find("<style"), std::string::npos);
        EXPECT_EQ(page.find("style="), std::string::npos);
        // Searching for " on" fails on inline event handler attributes such as onclick, and so
        // also on any text in the pages where a word starting with "on" follows a space.
        EXPECT_EQ(page.find(" on"), std::string::npos);
        // Every script is a file of the console's own.
        for (size_t at = page.find("<script"); at != std::string::npos;
             at = page.find("<script", at + 1))
            EXPECT_EQ(page.compare(at, 21, "<script src=\"/console"), 0) << page.substr(at, 40);
    }
}

TEST_F(ConsoleRoutingTest, WhatTheConsoleDoesNotServe)
{
    struct TRow {
        http::verb Method;
        const char *Path;
        unsigned Status;
    };
    const TRow rows[] = {
        // The main page only through "/", where the session is checked.
        {http::verb::get, "/console/console.html", 404},
        {http::verb::get, "/console/sign-in.html", 404},
        {http::verb::get, "/console/nothing.js", 404},
        {http::verb::get, "/console/../Option.ini", 404},
        {http::verb::post, "/", 405},
        {http::verb::post, "/console/console.js", 405},
        {http::verb::get, "/console/sign-in", 405},
        {http::verb::get, "/console/sign-out", 405},
        {http::verb::get, "/console/status", 401},
        {http::verb::get, "/console/options", 401},
        // Not the console's: the API's answer without credentials.
        {http::verb::get, "/index.html", 401},
    };
    // No headers are sent, so there is neither a cookie nor an Authorization header: the 401 rows
    // are what a caller with no credentials of any kind gets.
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Path);
        EXPECT_EQ(Send(row.Method, row.Path).result_int(), row.Status);
    }
}

TEST_F(ConsoleRoutingTest, WithoutASessionThePageSendsToSignIn)
{
    // An empty Cookie header, an id that no session has, and an empty value each redirect to the
    // sign-in page with 303.
    for (const std::string cookie : {"", "NorvikConsole=forged", "NorvikConsole="}) {
        SCOPED_TRACE(cookie);
        const THttpResponse answer = Send(http::verb::get, "/", {{"Cookie", cookie}});
        EXPECT_EQ(answer.result_int(), 303u);
        EXPECT_EQ(Header(answer, "Location"), "/sign-in");
    }
    // After a real sign-in, the same path serves the bytes of the embedded main page.
    const auto [cookie, token] = SignIn();
    const THttpResponse page = Send(http::verb::get, "/", {{"Cookie", cookie}});
    EXPECT_EQ(page.result_int(), 200u);
    EXPECT_EQ(page.body(), FindConsoleFile("console.html")->Bytes);
}

TEST_F(ConsoleRoutingTest, AWrongPasswordIsRefusedAndLoggedWithoutIt)
{
    for (const std::string body : {R"({"password":"guess-1"})", R"({"password":""})"}) {
        SCOPED_TRACE(body);
        const THttpResponse answer = Send(http::verb::post, "/console/sign-in", {}, body);
        EXPECT_EQ(answer.result_int(), 401u);
        EXPECT_EQ(Header(answer, "Set-Cookie"), "");
        EXPECT_EQ(nlohmann::json::parse(answer.body()).at("code"), "wrong-password");
    }
    // Both refusals are logged, with the client's address and without the password that was typed,
    // and no session was opened by either.
    ASSERT_EQ(Logged.size(), 2u);
    EXPECT_EQ(Logged[0], "控制台登录失败: 10.0.0.21, 密码错误");
    EXPECT_EQ(Logged[0].find("guess-1"), std::string::npos);
    EXPECT_EQ(Console->Sessions().Size(), 0u);
    // Bodies that are not a JSON object with a string password (empty, cut short, a number as
    // password, or an array) are refused with 400 rather than as a wrong password; the log is not
    // checked after them.
    for (const std::string body : {"", "{", R"({"password":5})", R"(["前台-2026"])"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(Send(http::verb::post, "/console/sign-in", {}, body).result_int(), 400u);
    }
}

TEST_F(ConsoleRoutingTest, TheRightPasswordOpensASession)
{
    const THttpResponse answer =
        Send(http::verb::post, "/console/sign-in", {}, R"({"password":"前台-2026"})");
    ASSERT_EQ(answer.result_int(), 200u);
    const std::string setCookie = Header(answer, "Set-Cookie");
    EXPECT_EQ(CookieAttributes(setCookie),
              (std::set<std::string>{"Path=/", "Secure", "HttpOnly", "SameSite=Strict"}));
    // One sign-in opens exactly one session and writes one log line, which names the client's
    // address.
    EXPECT_EQ(Console->Sessions().Size(), 1u);
    EXPECT_EQ(Logged, (std::vector<std::string>{"控制台登录: 10.0.0.21"}));
    // The page learns its token from the session, and only with the cookie.
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    const nlohmann::json session =
        nlohmann::json::parse(Send(http::verb::get, "/console/session", {{"Cookie", cookie}}).body());
    EXPECT_EQ(session.at("signedIn"), true);
    EXPECT_EQ(session.at("csrfToken"), nlohmann::json::parse(answer.body()).at("csrfToken"));
    const nlohmann::json none = nlohmann::json::parse(Send(http::verb::get, "/console/session").body());
    EXPECT_EQ(none.at("signedIn"), false);
    EXPECT_FALSE(none.contains("csrfToken"));
}

TEST_F(ConsoleRoutingTest, TheSessionStandsForAClientsToken)
{
    const auto [cookie, token] = SignIn();
    // Without credentials the API refuses; the session cookie alone is admitted both at the API's
    // path and at the console's status.
    EXPECT_EQ(Send(http::verb::get, "/v1/encoders").result_int(), 401u);
    EXPECT_EQ(Send(http::verb::get, "/v1/encoders", {{"Cookie", cookie}}).result_int(), 200u);
    EXPECT_EQ(Send(http::verb::get, "/console/status", {{"Cookie", cookie}}).result_int(), 200u);
    // A request with credentials is judged by them alone.
    EXPECT_EQ(Send(http::verb::get, "/v1/encoders",
                   {{"Cookie", cookie}, {"Authorization", "Bearer wrong"}})
                  .result_int(),
              401u);
    // The client's own token, with no cookie at all, is admitted too.
    EXPECT_EQ(Send(http::verb::get, "/v1/encoders", {{"Authorization", "Bearer " + Token}})
                  .result_int(),
              200u);
}

TEST_F(ConsoleRoutingTest, AStateChangingRequestWithoutTheTokenIsRefused)
{
    const auto [cookie, token] = SignIn();
    const auto [otherCookie, otherToken] = SignIn();
    struct TRow {
        const char *What;
        std::vector<std::pair<std::string, std::string>> Headers;
        unsigned Status;
    };
    // The body is the same in every row, so only the headers decide; two sessions are open so that
    // another session's valid token can be tried against this cookie.
    const std::string body = R"({"lockNumber":"001006","checkOut":"2026-12-15T12:00:00"})";
    const TRow rows[] = {
        {"no token", {{"Cookie", cookie}}, 403},
        {"an empty token", {{"Cookie", cookie}, {"X-Console-Token", ""}}, 403},
        {"a forged token", {{"Cookie", cookie}, {"X-Console-Token", token + "x"}}, 403},
        {"another session's token", {{"Cookie", cookie}, {"X-Console-Token", otherToken}}, 403},
        {"the token without the cookie", {{"X-Console-Token", token}}, 401},
        // Admitted: this API serves no cards, which it says only then.
        {"the session's token", {{"Cookie", cookie}, {"X-Console-Token", token}}, 503},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.What);
        const THttpResponse answer = Send(http::verb::post, "/v1/keys", row.Headers, body);
        EXPECT_EQ(answer.result_int(), row.Status) << answer.body();
        // Only rows that send a valid cookie reach the token check and carry this code; the row
        // without the cookie is refused with 401 instead.
        if (row.Status == 403) {
            EXPECT_EQ(nlohmann::json::parse(answer.body()).at("code"), "csrf-token-missing");
        }
    }
}

TEST_F(ConsoleRoutingTest, SignOutNeedsTheTokenAndEndsTheSession)
{
    const auto [cookie, token] = SignIn();
    // Sign-out changes state, so without the token it is refused; the next line shows that the
    // refusal left the session working.
    EXPECT_EQ(Send(http::verb::post, "/console/sign-out", {{"Cookie", cookie}}).result_int(),
              403u);
    EXPECT_EQ(Send(http::verb::get, "/v1/encoders", {{"Cookie", cookie}}).result_int(), 200u);
    const THttpResponse answer =
        Send(http::verb::post, "/console/sign-out", {{"Cookie", cookie}, {"X-Console-Token", token}});
    // With the token, sign-out answers 204 and an expiring cookie; afterwards the same cookie is
    // refused by the API, sent back to sign-in by the page, and the store is empty.
    EXPECT_EQ(answer.result_int(), 204u);
    EXPECT_EQ(CookieAttributes(Header(answer, "Set-Cookie")).count("Max-Age=0"), 1u);
    EXPECT_EQ(Send(http::verb::get, "/v1/encoders", {{"Cookie", cookie}}).result_int(), 401u);
    EXPECT_EQ(Send(http::verb::get, "/", {{"Cookie", cookie}}).result_int(), 303u);
    EXPECT_EQ(Console->Sessions().Size(), 0u);
}

TEST(ConsoleAbsentTest, WithoutTheConsoleNothingIsServedAtItsPaths)
{
    const std::string token = NewClientToken();
    // Default services set no console, so its paths fall through to the API: 401 without
    // credentials, then 404 once the request carries the client's token.
    THttpApi api(THttpClients({{"Cloud", TokenDigestText(token)}}), THttpApiServices{});
    TTestContext context;
    for (const char *path : {"/", "/sign-in", "/console/console.js", "/console/session"}) {
        SCOPED_TRACE(path);
        THttpRequest request(http::verb::get, path, 11);
        EXPECT_EQ(api.Route(request, Desk).Handle(context).result_int(), 401u);
        // The same request is routed again with the Authorization header added.
        request.set(http::field::authorization, "Bearer " + token);
        EXPECT_EQ(api.Route(request, Desk).Handle(context).result_int(), 404u);
    }
}

class ConsoleLogTest : public ::testing::Test {
protected:
    std::string Write(const std::string &name, const std::string &text)
    {
        // Binary mode keeps the "\r\n" endings as written; the returned path is what ReadLogDay
        // takes.
        std::ofstream(Dir / name, std::ios::binary) << text;
        return Dir / name;
    }
    TTempDir Dir;
};

TEST_F(ConsoleLogTest, TheDaysLinesNewestFirstWithTheirContinuations)
{
    const std::string started = Write("20261212.LOG",
                                      "2026-12-12 23:59:58 前一天\r\n"
                                      "2026-12-13 00:00:01 收到消息:\r\n"
                                      "  | <DoorRequest/>\r\n"
                                      "2026-12-13 08:00:00 写卡成功,卡号为:1235\r\n");
    const std::string daily = Write("20261213.LOG", "2026-12-13 09:30:00 写卡失败, 错误代码 r=-101\r\n"
                                                    "2026-12-14 00:00:00 次日\r\n");
    // The day's lines come from two files: the first starts with a line of the previous day and
    // the second ends with a line of the next day, and both of those are skipped. The daily file
    // is listed twice, yet its line appears once, giving three lines, newest first; the CR is
    // dropped, and the unstamped line joins its stamped line after a newline.
    const std::vector<TConsoleLogLine> lines = ReadLogDay({started, daily, daily}, "2026-12-13", 100);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Time, "2026-12-13 09:30:00");
    EXPECT_EQ(lines[0].Text, "写卡失败, 错误代码 r=-101");
    EXPECT_EQ(lines[1].Text, "写卡成功,卡号为:1235");
    EXPECT_EQ(lines[2].Time, "2026-12-13 00:00:01");
    EXPECT_EQ(lines[2].Text, "收到消息:\n  | <DoorRequest/>");
}

TEST_F(ConsoleLogTest, AtMostTheNewestLines)
{
    std::string text = "before the first stamp\n";
    for (int minute = 0; minute < 10; ++minute)
        text += "2026-12-13 10:0" + std::to_string(minute) + ":00 line " + std::to_string(minute) + "\n";
    const std::vector<TConsoleLogLine> lines = ReadLogDay({Write("a.LOG", text)}, "2026-12-13", 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Text, "line 9");
    EXPECT_EQ(lines[2].Text, "line 7");
    EXPECT_TRUE(ReadLogDay({Dir / "missing.LOG"}, "2026-12-13", 3).empty());
    EXPECT_TRUE(ReadLogDay({Dir / "a.LOG"}, "2026-12-14", 3).empty());
}

TEST_F(ConsoleLogTest, TheLogEndpointTakesADayOnly)
{
    const std::string token = NewClientToken();
    const std::string file = Write("20261213.LOG", "2026-12-13 10:00:00 写卡成功,卡号为:7\r\n");
    THttpApiServices services;
    std::string asked;
    // Records the day the endpoint asked for and hands back the one file, so the test sees both
    // the day that was parsed and the lines read from that file.
    services.LogFiles = [&](const std::string &day) {
        asked = day;
        return std::vector<std::string>{file};
    };
    THttpApi api(THttpClients({{"Cloud", TokenDigestText(token)}}), std::move(services));
    TTestContext context;
    const auto get = [&](const std::string &target) {
        THttpRequest request(http::verb::get, target, 11);
        request.set(http::field::authorization, "Bearer " + token);
        return api.Route(request, Desk).Handle(context);
    };
    const THttpResponse answer = get("/v1/log?day=2026-12-13");
    ASSERT_EQ(answer.result_int(), 200u) << answer.body();
    EXPECT_EQ(asked, "2026-12-13");
    const nlohmann::json body = nlohmann::json::parse(answer.body());
    EXPECT_EQ(body.at("lines"),
              nlohmann::json::parse(R"([{"time":"2026-12-13 10:00:00","text":"写卡成功,卡号为:7"}])"));
    // A month of 13, a word in place of a date, the wrong parameter name and an empty day are each
    // refused with 400.
    for (const char *target : {"/v1/log?day=2026-13-01", "/v1/log?day=yesterday",
                               "/v1/log?date=2026-12-13", "/v1/log?day="}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).result_int(), 400u);
    }
}

} // namespace
