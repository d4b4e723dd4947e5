// The operator's console in a browser, served by the HTTPS listener when
// [SysOption] HttpConsole=1: its pages, styles and script (embedded in the
// program, ConsoleFilesUnit.h), sign-in with the administrator password, a
// session cookie, and the session's admission to the JSON API in place of a
// client's token. A state-changing request of a session (POST, DELETE,
// sign-out) carries the session's CSRF token in X-Console-Token, or is
// refused 403.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HttpsListenerUnit.h"

// The cookie that carries the session, and the header that carries its CSRF
// token.
inline constexpr std::string_view ConsoleCookieName = "NorvikConsole";
inline constexpr std::string_view ConsoleTokenHeader = "X-Console-Token";

// The signed-in browsers: a session ends after its idle time without a
// request, at sign-out, or when more sessions than MaxSessions are opened
// (the one idle longest goes). Any thread.
class TConsoleSessions {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr size_t MaxSessions = 64;

    struct TSession {
        std::string Id;        // the cookie's value: 32 random bytes, base64url
        std::string CsrfToken; // 32 random bytes, base64url
    };

    explicit TConsoleSessions(std::chrono::minutes idle);

    TSession Open(TClock::time_point now);
    // The session of the id, its idle time started again; nothing for an
    // unknown id or one idle too long (which is then forgotten).
    std::optional<TSession> Find(std::string_view id, TClock::time_point now);
    void Close(std::string_view id);
    size_t Size() const;

private:
    struct TOpen {
        std::string CsrfToken;
        TClock::time_point LastUsed;
    };
    const std::chrono::minutes Idle_;
    mutable std::mutex Lock_;
    std::map<std::string, TOpen, std::less<>> Sessions_;
};

// Set-Cookie's value for the session: HttpOnly, Secure (also with HttpPlain:
// plain HTTP is only for a proxy on this machine, and the browser reaches
// that proxy over HTTPS), SameSite=Strict, Path=/, no expiry of its own (the
// service ends idle sessions).
std::string SessionCookie(std::string_view id);
// The Set-Cookie that makes the browser forget the session.
std::string EndedSessionCookie();
// The value of the named cookie in a Cookie header; nothing when absent.
std::optional<std::string_view> CookieValue(std::string_view cookieHeader, std::string_view name);
// Whether sent is the expected token, compared in constant time (the length
// aside).
bool ConsoleTokenMatches(std::string_view expected, std::string_view sent);
// The headers every console page and file carries: its own script and
// styles only, never in a frame, types as sent.
void AddConsoleSecurityHeaders(THttpResponse &response);

// One line of the day's log: its stamp and its text (a message of several
// lines with its continuation lines).
struct TConsoleLogLine {
    std::string Time; // "yyyy-mm-dd hh:nn:ss"
    std::string Text;
};
// The lines of the files stamped with the day ("yyyy-mm-dd"), newest first,
// at most maxLines of them (the newest); a file that cannot be read gives
// nothing. Lines before a file's first stamp are left out.
std::vector<TConsoleLogLine> ReadLogDay(const std::vector<std::string> &files,
                                        std::string_view day, size_t maxLines);

// What the console reaches of the service.
struct THttpConsoleServices {
    // Whether typed is the administrator password now.
    std::function<bool(std::string_view typed)> PasswordMatches;
    // The status page's data: the service, its store and encoders.
    std::function<nlohmann::json()> Status;
    // Option.ini as the options page shows it, secrets left out.
    std::function<nlohmann::json()> Options;
    // Gets each line for the service's log.
    std::function<void(const std::string &)> Log;
    // "en" or "zh": the language of the pages' texts.
    std::string Language = "zh";
    // A wrong password's answer waits this long, on a worker.
    std::chrono::milliseconds SignInDelay{1000};
};

class THttpConsole {
public:
    using TClock = TConsoleSessions::TClock;

    THttpConsole(THttpConsoleServices services, std::chrono::minutes idle);

    // On the listener's I/O thread: the console's own paths ("/", its pages,
    // /console/...); nothing for any other path.
    std::optional<TRoutedHttpRequest> Route(const THttpRequest &request, const TNetAddress &client);

    enum class TAdmission {
        None,     // no session: the request needs a client's credentials
        Admitted, // a session's request
        Refused,  // a session's state-changing request without its CSRF token
    };
    // Whether the request's session admits it to the API.
    TAdmission Admit(const THttpRequest &request);

    TConsoleSessions &Sessions() { return Sessions_; }

private:
    std::optional<TConsoleSessions::TSession> SessionOf(const THttpRequest &request);
    TRoutedHttpRequest SignIn(const THttpRequest &request, const TNetAddress &client);
    TRoutedHttpRequest SignOut(const THttpRequest &request, const TNetAddress &client);

    THttpConsoleServices Services_;
    TConsoleSessions Sessions_;
};
