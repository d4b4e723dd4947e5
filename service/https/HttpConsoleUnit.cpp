/*
 * Serves the operator's browser console: its embedded pages and files, sign-in and sign-out with a
 * password, a small JSON API for the session, status and options, and the decision whether a
 * request's session cookie admits it to the rest of the API. Route runs first for each request and
 * gives either a ready answer or a handler to run later; paths outside "/", "/sign-in" and
 * "/console/" fall through as nothing. Sessions live in TConsoleSessions under one mutex: SignIn
 * opens one, SessionOf finds it by cookie and restarts its idle time, and SignOut closes it. Admit
 * and SignOut share one rule: a state-changing request must carry the session's CSRF token in
 * ConsoleTokenHeader.
 */
#include "HttpConsoleUnit.h"

#include <algorithm>
#include <fstream>
#include <thread>
#include <utility>

#include <openssl/crypto.h>

#include "ConsoleFilesUnit.h"
#include "HttpClientsUnit.h"
#include "HttpMessageUnit.h"

namespace {

// Only the console's own files: no inline script or style, no frames, no
// form posted elsewhere.
constexpr char ContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// Wraps a response made now into a routed request with no lane, whose handler hands back a copy of
// it each time it runs.
TRoutedHttpRequest Answered(THttpResponse response)
{
    return {std::nullopt, [response = std::move(response)](TRequestContext &) { return response; }};
}

// Every problem the console answers carries the same security headers as its pages.
TRoutedHttpRequest Problem(const THttpProblem &problem)
{
    THttpResponse response = ProblemResponse(problem);
    AddConsoleSecurityHeaders(response);
    return Answered(std::move(response));
}

THttpResponse FileResponse(const TConsoleFile &file)
{
    // HTTP/1.1 (the 11); the body is copied from the embedded bytes, so the response owns its own
    // copy.
    THttpResponse response(http::status::ok, 11);
    response.set(http::field::content_type,
                 boost::beast::string_view(file.ContentType.data(), file.ContentType.size()));
    // Pages and scripts change with the program: never kept across a
    // restart with another version.
    response.set(http::field::cache_control, "no-store");
    response.body().assign(file.Bytes.data(), file.Bytes.size());
    AddConsoleSecurityHeaders(response);
    return response;
}

THttpResponse ConsoleJson(unsigned status, const nlohmann::json &body)
{
    // The console's JSON answers are never cached either: the session answer holds the CSRF token.
    THttpResponse response = JsonResponse(status, body);
    response.set(http::field::cache_control, "no-store");
    AddConsoleSecurityHeaders(response);
    return response;
}

bool ChangesState(http::verb method)
{
    // Only GET and HEAD count as reading; every other method, OPTIONS and PUT included, must carry
    // the CSRF token under Admit.
    return method != http::verb::get && method != http::verb::head;
}

// A log line that begins a message: "yyyy-mm-dd hh:nn:ss ".
bool IsStamped(std::string_view line)
{
    // A line shorter than the 20-character stamp and its space can only be a continuation.
    if (line.size() < 20)
        return false;
    static constexpr std::string_view Shape = "dddd-dd-dd dd:dd:dd ";
    for (size_t i = 0; i < Shape.size(); ++i) {
        const char c = line[i];
        // In Shape a 'd' stands for any digit and every other character must match exactly, so
        // only the form is checked: a month of 13 still passes.
        if (Shape[i] == 'd' ? (c < '0' || c > '9') : c != Shape[i])
            return false;
    }
    return true;
}

} // namespace

// Idle is fixed for the life of the sessions; Open and Find both measure against it.
TConsoleSessions::TConsoleSessions(std::chrono::minutes idle) : Idle_(idle) {}

TConsoleSessions::TSession TConsoleSessions::Open(TClock::time_point now)
{
    // Both tokens are made before the lock is taken, so making them does not hold up other
    // threads.
    TSession session{NewClientToken(), NewClientToken()};
    std::lock_guard<std::mutex> lock(Lock_);
    // Idle sessions are swept only here and in Find, so a session that is never looked up again
    // stays in the map until the next Open.
    for (auto at = Sessions_.begin(); at != Sessions_.end();)
        at = now - at->second.LastUsed >= Idle_ ? Sessions_.erase(at) : std::next(at);
    // After the sweep, a full map loses the session used longest ago, so after the emplace the map
    // never holds more than MaxSessions.
    if (Sessions_.size() >= MaxSessions)
        Sessions_.erase(std::min_element(Sessions_.begin(), Sessions_.end(),
                                         [](const auto &a, const auto &b) {
                                             return a.second.LastUsed < b.second.LastUsed;
                                         }));
    Sessions_.emplace(session.Id, TOpen{session.CsrfToken, now});
    return session;
}

std::optional<TConsoleSessions::TSession> TConsoleSessions::Find(std::string_view id,
                                                                 TClock::time_point now)
{
    std::lock_guard<std::mutex> lock(Lock_);
    const auto at = Sessions_.find(id);
    if (at == Sessions_.end())
        return std::nullopt;
    // An idle time of exactly Idle_ already counts as ended, the same rule as the sweep in Open.
    if (now - at->second.LastUsed >= Idle_) {
        Sessions_.erase(at);
        return std::nullopt;
    }
    // max keeps LastUsed from moving back when a caller passes an earlier now than an earlier call
    // did.
    at->second.LastUsed = std::max(at->second.LastUsed, now);
    return TSession{at->first, at->second.CsrfToken};
}

void TConsoleSessions::Close(std::string_view id)
{
    std::lock_guard<std::mutex> lock(Lock_);
    // Closing an unknown or already ended id does nothing.
    if (const auto at = Sessions_.find(id); at != Sessions_.end())
        Sessions_.erase(at);
}

size_t TConsoleSessions::Size() const
{
    std::lock_guard<std::mutex> lock(Lock_);
    return Sessions_.size();
}

std::string SessionCookie(std::string_view id)
{
    // There is no Max-Age or Expires, so the browser keeps the cookie only while it runs, and the
    // service's idle time can end the session sooner on its side.
    return std::string(ConsoleCookieName) + "=" + std::string(id) +
           "; Path=/; Secure; HttpOnly; SameSite=Strict";
}

std::string EndedSessionCookie()
{
    // An empty value with Max-Age=0 under the same name, Path and flags as SessionCookie, so the
    // browser replaces that cookie and deletes it.
    return std::string(ConsoleCookieName) + "=; Path=/; Max-Age=0; Secure; HttpOnly; SameSite=Strict";
}

std::optional<std::string_view> CookieValue(std::string_view cookieHeader, std::string_view name)
{
    // Walks the pairs one ';' at a time and answers the first whose trimmed name equals name: for
    // "a=1; x = 2" and name "x" it gives "2". A piece without '=' is skipped, and an empty value
    // is returned as an empty view.
    while (!cookieHeader.empty()) {
        const size_t semicolon = cookieHeader.find(';');
        const std::string_view pair = Trimmed(cookieHeader.substr(0, semicolon));
        // On the last piece npos means the rest is consumed, which ends the loop.
        cookieHeader.remove_prefix(semicolon == std::string_view::npos ? cookieHeader.size()
                                                                       : semicolon + 1);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && Trimmed(pair.substr(0, equals)) == name)
            return Trimmed(pair.substr(equals + 1));
    }
    return std::nullopt;
}

bool ConsoleTokenMatches(std::string_view expected, std::string_view sent)
{
    // An empty expected token never matches, so a session without a token admits nothing. Only the
    // lengths are compared in plain time; the bytes go through CRYPTO_memcmp.
    return !expected.empty() && expected.size() == sent.size() &&
           CRYPTO_memcmp(expected.data(), sent.data(), expected.size()) == 0;
}

void AddConsoleSecurityHeaders(THttpResponse &response)
{
    // set replaces any value the response already has, so calling this twice still leaves one of
    // each header.
    response.set("Content-Security-Policy", ContentSecurityPolicy);
    response.set("X-Frame-Options", "DENY");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
}

std::vector<TConsoleLogLine> ReadLogDay(const std::vector<std::string> &files,
                                        std::string_view day, size_t maxLines)
{
    std::vector<TConsoleLogLine> lines;
    std::vector<std::string> read;
    for (const std::string &name : files) {
        // The start day's file and the day's own may be the same file.
        if (std::find(read.begin(), read.end(), name) != read.end())
            continue;
        read.push_back(name);
        // A file that cannot be opened fails its first getline and adds nothing.
        std::ifstream file(name, std::ios::binary);
        std::string line;
        // inDay starts false for each file, so a file's leading continuation lines are never
        // joined to the previous file's last message.
        bool inDay = false;
        while (std::getline(file, line)) {
            // A line that ends in CR LF loses the CR, so the stamp check and the text are the same
            // for either line ending.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (IsStamped(line)) {
                // Each stamp also decides for the lines after it: a message of another day turns
                // inDay off and its continuation lines are dropped. Time is the first 19
                // characters; Text starts after the space at index 19.
                inDay = std::string_view(line).substr(0, 10) == day;
                if (inDay)
                    lines.push_back({line.substr(0, 19), line.substr(20)});
            } else if (inDay && !lines.empty()) {
                // Continuation lines are joined to their message with "\n".
                lines.back().Text += "\n" + line;
            }
        }
    }
    // Lines of one file are in time order; two files of one day are not
    // interleaved, so order them by stamp, keeping each file's order within
    // one second.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TConsoleLogLine &a, const TConsoleLogLine &b) {
                         // Time has a fixed width with the largest unit first, so string order is
                         // time order.
                         return a.Time < b.Time;
                     });
    // Drops the oldest lines and keeps the last maxLines; a maxLines of 0 keeps none.
    if (lines.size() > maxLines)
        lines.erase(lines.begin(), lines.end() - static_cast<ptrdiff_t>(maxLines));
    // Reversed so that the newest line comes first.
    std::reverse(lines.begin(), lines.end());
    return lines;
}

THttpConsole::THttpConsole(THttpConsoleServices services, std::chrono::minutes idle)
    : Services_(std::move(services)), Sessions_(idle)
{
}

std::optional<TConsoleSessions::TSession> THttpConsole::SessionOf(const THttpRequest &request)
{
    // No Cookie header, no cookie of the console's name, or an empty value each give no session
    // without touching the map.
    const auto cookie = request.find(http::field::cookie);
    if (cookie == request.end())
        return std::nullopt;
    const std::optional<std::string_view> id = CookieValue(
        std::string_view(cookie->value().data(), cookie->value().size()), ConsoleCookieName);
    if (!id || id->empty())
        return std::nullopt;
    // Find also restarts the session's idle time, so every request that checks the session keeps
    // it alive.
    return Sessions_.Find(*id, TClock::now());
}

THttpConsole::TAdmission THttpConsole::Admit(const THttpRequest &request)
{
    const std::optional<TConsoleSessions::TSession> session = SessionOf(request);
    if (!session)
        return TAdmission::None;
    // A session's read needs nothing beyond the cookie.
    if (!ChangesState(request.method()))
        return TAdmission::Admitted;
    const auto token = request.find(
        boost::beast::string_view(ConsoleTokenHeader.data(), ConsoleTokenHeader.size()));
    // A missing header and a wrong token both give Refused, never None, so a session's
    // state-changing request is not passed on to the client-credential check.
    if (token == request.end() ||
        !ConsoleTokenMatches(session->CsrfToken,
                             std::string_view(token->value().data(), token->value().size())))
        return TAdmission::Refused;
    return TAdmission::Admitted;
}

std::optional<TRoutedHttpRequest> THttpConsole::Route(const THttpRequest &request,
                                                      const TNetAddress &client)
{
    const std::string_view target(request.target().data(), request.target().size());
    // The query string plays no part in routing.
    const std::string_view path = target.substr(0, target.find('?'));
    const bool isGet = request.method() == http::verb::get;
    const auto getOnly = [&]() {
        return Problem({405, "method-not-allowed", "Method not allowed",
                        std::string(path) + " answers GET only"});
    };
    // The console page itself needs a session. Without one, the browser is sent to the sign-in
    // page with 303, so it follows with a GET.
    if (path == "/") {
        if (!isGet)
            return getOnly();
        if (!SessionOf(request)) {
            THttpResponse response(http::status::see_other, 11);
            response.set(http::field::location, "/sign-in");
            response.set(http::field::cache_control, "no-store");
            AddConsoleSecurityHeaders(response);
            return Answered(std::move(response));
        }
        return Answered(FileResponse(*FindConsoleFile("console.html")));
    }
    if (path == "/sign-in") {
        if (!isGet)
            return getOnly();
        return Answered(FileResponse(*FindConsoleFile("sign-in.html")));
    }
    constexpr std::string_view Prefix = "/console/";
    // Any path outside the console's own is left to the listener's other routes.
    if (path.substr(0, Prefix.size()) != Prefix)
        return std::nullopt;
    const std::string_view name = path.substr(Prefix.size());
    if (name == "sign-in") {
        if (request.method() != http::verb::post)
            return Problem({405, "method-not-allowed", "Method not allowed",
                            "/console/sign-in answers POST only"});
        return SignIn(request, client);
    }
    if (name == "sign-out") {
        if (request.method() != http::verb::post)
            return Problem({405, "method-not-allowed", "Method not allowed",
                            "/console/sign-out answers POST only"});
        return SignOut(request, client);
    }
    // Answers with or without a session, so the sign-in page can learn whether signing in is
    // needed and which language to show.
    if (name == "session") {
        if (!isGet)
            return getOnly();
        const std::optional<TConsoleSessions::TSession> session = SessionOf(request);
        nlohmann::json body = {{"signedIn", session.has_value()},
                               {"language", Services_.Language}};
        // The page's script reads the token here: another site's page can
        // neither send the cookie (SameSite=Strict) nor read this answer.
        if (session)
            body["csrfToken"] = session->CsrfToken;
        return Answered(ConsoleJson(200, body));
    }
    if (name == "status" || name == "options") {
        if (!isGet)
            return getOnly();
        if (!SessionOf(request))
            return Problem({401, "unauthorized", "Unauthorized", "sign in to the console first"});
        // The reference picks one of the two services; the lambda's [data] capture copies the
        // function, so the handler does not depend on this reference after Route returns.
        const std::function<nlohmann::json()> &data =
            name == "status" ? Services_.Status : Services_.Options;
        // An unset service gives 404 rather than a call to an empty function.
        if (!data)
            return Problem({404, "not-found", "Not found", "the console has no " + std::string(name)});
        // The service is called when the handler runs, not while routing, so its data is read at
        // serve time.
        return TRoutedHttpRequest{std::nullopt, [data](TRequestContext &) {
                                      return ConsoleJson(200, data());
                                  }};
    }
    const TConsoleFile *file = FindConsoleFile(name);
    // The pages are served at their own paths, where the session is checked.
    if (file == nullptr || file->ContentType.substr(0, 9) == "text/html")
        return Problem({404, "not-found", "Not found", "the console has no " + std::string(path)});
    // A file's existence is checked before the method, so a POST to an unknown file gets 404, not
    // 405.
    if (!isGet)
        return getOnly();
    return Answered(FileResponse(*file));
}

TRoutedHttpRequest THttpConsole::SignIn(const THttpRequest &request, const TNetAddress &client)
{
    // Parsing with exceptions off gives a discarded value for bad JSON instead of throwing, and
    // that value falls into the 400.
    const nlohmann::json body = nlohmann::json::parse(request.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("password") ||
        !body["password"].is_string())
        return Problem({400, "malformed-json", "Malformed JSON",
                        "send {\"password\": \"...\"} as the request body"});
    std::string typed = body["password"].get<std::string>();
    // The handler captures this, so the console must outlive every handler Route has handed out.
    // The typed password is moved into the handler and checked only when it runs.
    return {std::nullopt, [this, typed = std::move(typed), client](TRequestContext &context) {
                // With no PasswordMatches set, no password is ever right.
                if (!Services_.PasswordMatches || !Services_.PasswordMatches(typed)) {
                    // Never the password: an operator may have typed another
                    // of theirs.
                    if (Services_.Log)
                        Services_.Log("控制台登录失败: " + client.ToString() + ", 密码错误");
                    // A guesser gets one try a second per worker; the I/O
                    // thread goes on serving everyone else meanwhile.
                    const auto until = TClock::now() + Services_.SignInDelay;
                    // Waits in steps of at most 50 ms and stops early once the context is
                    // stopping, so shutdown is not held for the whole delay; the default 1000 ms
                    // takes about 20 steps.
                    while (TClock::now() < until && !context.Stopping())
                        std::this_thread::sleep_for(std::min<TClock::duration>(
                            std::chrono::milliseconds(50), until - TClock::now()));
                    return ConsoleJson(401, {{"type", "urn:norvik-doorlock:problem:wrong-password"},
                                             {"title", "Wrong password"},
                                             {"status", 401},
                                             {"detail", "the administrator password is wrong"},
                                             {"code", "wrong-password"}});
                }
                // Each sign-in opens a new session; sessions opened earlier by the same browser
                // are not closed.
                const TConsoleSessions::TSession session = Sessions_.Open(TClock::now());
                if (Services_.Log)
                    Services_.Log("控制台登录: " + client.ToString());
                THttpResponse response = ConsoleJson(
                    200, {{"csrfToken", session.CsrfToken}, {"language", Services_.Language}});
                // The CSRF token goes in the body for the page's script, while the id goes only in
                // the HttpOnly cookie, which the script cannot read.
                response.set(http::field::set_cookie, SessionCookie(session.Id));
                return response;
            }};
}

TRoutedHttpRequest THttpConsole::SignOut(const THttpRequest &request, const TNetAddress &client)
{
    // Without a session there is nothing to end, so the answer is 401 before any token check.
    const std::optional<TConsoleSessions::TSession> session = SessionOf(request);
    if (!session)
        return Problem({401, "unauthorized", "Unauthorized", "no session to sign out of"});
    // Admit looks the session up again and, for this POST, wants the session's token in
    // ConsoleTokenHeader. If the session ended in between, None comes back and is refused the same
    // way.
    if (Admit(request) != TAdmission::Admitted)
        return Problem({403, "csrf-token-missing", "CSRF token missing",
                        "a state-changing request of the console carries its session's token in "
                        "X-Console-Token"});
    Sessions_.Close(session->Id);
    if (Services_.Log)
        Services_.Log("控制台退出: " + client.ToString());
    // 204 with the cookie cleared, so the browser forgets the id the service has just closed.
    THttpResponse response(http::status::no_content, 11);
    response.set(http::field::set_cookie, EndedSessionCookie());
    AddConsoleSecurityHeaders(response);
    return Answered(std::move(response));
}
