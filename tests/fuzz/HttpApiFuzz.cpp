// The JSON API's request path without TLS: bytes from the connection through
// the HTTP parser with the listener's limits, each request routed and served
// as the listener does it, onto a lock driver that writes no card but refuses
// what the real one refuses and takes its numbers from the real counter.
// Option.ini, the log, Client.mdb and its card history are real files; one
// PMS client ([HttpClients] Pms) whose token the seeds carry.
//
// Input: one control byte, then the bytes the client sends (one or more
// requests: POST /v1/keys with a JSON body, GET /v1/cards with a query, any
// other path, method and header).
//   bits 0-1  which of four Option.ini set-ups (below)
//   bit 2     the lock fails to write
//   bit 3     rooms not listed in [Rooms] are mapped by the rule "0,2,2"
//   bits 4-7  the bytes arrive in pieces of 1 + 11 * this value
//
// Checked beyond the sanitizers: the requests parsed do not depend on how the
// bytes are split; every answer is well-formed HTTP/1.1 with a UTF-8 JSON
// body, application/json for a success and application/problem+json for a
// failure, the problem's status and code its own; 401 says how to
// authenticate; a card is written only for POST /v1/keys with the client's
// credentials, answered 201 with the number the lock used; no card number is
// taken for a request refused before the lock, nor for one the lock refused.
#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzDoorlock.h"
#include "HttpApiUnit.h"
#include "HttpClientsUnit.h"
#include "RequestFrameUnit.h"

namespace {

// The token of the seeds' Authorization headers (Bearer, and Basic as
// Pms:token).
constexpr std::string_view Token = "fuzz-token-of-the-pms-AAAAAAAAAAAAAAAAAAAAAA";

// Four set-ups that reach the API's and the record store's branches.
constexpr std::array<const char *, 4> OptionIni = {
    "[DoorlockOption]\r\nHotelID=1343\r\nCurrentCardNo=1000\r\nCardYears=rolling\r\n"
    "CardHistory=1\r\nSaveDoorlockRecord=1\r\n",
    // The default card years end in 2015: every stay of now is refused.
    "[DoorlockOption]\r\nHotelID=1\r\nCurrentCardNo=16777213\r\n",
    "[DoorlockOption]\r\nHotelID=16382\r\nCardYears=rolling\r\nUseNativeDoorlockDb=1\r\n"
    "CardHistory=1\r\nSaveDoorlockRecord=1\r\nDelayMinutes=30\r\nDelayMinutes2=-15\r\n",
    "[DoorlockOption]\r\nCardYears=rolling\r\nCardHistory=1\r\n",
};

TServiceState &StateFor(size_t setup)
{
    static std::vector<TFuzzState> setups(OptionIni.begin(), OptionIni.end());
    return setups[setup].Use();
}

class TFuzzContext : public TRequestContext {
public:
    explicit TFuzzContext(const TNetAddress &client) : Client_(client) {}
    const TNetAddress &Client() const override { return Client_; }
    bool Begin() override { return true; }
    bool Stopping() const override { return false; }

private:
    TNetAddress Client_;
};

// The requests complete in the bytes, parsed with the listener's limits when
// they arrive in pieces of the given size, as their wire form; the parse
// stops at the first error.
std::vector<std::string> ParsedRequests(std::string_view bytes, size_t piece,
                                        std::vector<THttpRequest> *requests = nullptr)
{
    std::vector<std::string> parsed;
    std::string readAhead;
    std::optional<http::request_parser<http::string_body>> parser;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        readAhead.append(bytes.substr(at, piece));
        while (!readAhead.empty()) {
            if (!parser) {
                parser.emplace();
                parser->header_limit(static_cast<std::uint32_t>(MaxHttpHeaderBytes));
                parser->body_limit(MaxHttpBodyBytes);
                parser->eager(true);
            }
            boost::system::error_code error;
            const size_t used = parser->put(asio::buffer(readAhead), error);
            readAhead.erase(0, used);
            if (error == http::error::need_more) {
                if (used == 0)
                    break;
                continue;
            }
            if (error)
                return parsed;
            if (parser->is_done()) {
                THttpRequest request = parser->release();
                parser.reset();
                std::ostringstream wire;
                wire << request;
                parsed.push_back(wire.str());
                if (requests)
                    requests->push_back(std::move(request));
            } else if (used == 0) {
                break;
            }
        }
    }
    return parsed;
}

// The answer as the listener writes it, read back as a client reads it.
THttpResponse ReadBack(THttpResponse &answer)
{
    const std::string bytes = MessageBytes(answer);
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(1 << 24);
    boost::system::error_code error;
    const size_t used = parser.put(asio::buffer(bytes), error);
    FUZZ_CHECK(!error && parser.is_done() && used == bytes.size());
    return parser.release();
}

void CheckAnswer(const THttpResponse &answer)
{
    const unsigned status = answer.result_int();
    FUZZ_CHECK(status >= 200 && status <= 599);
    FUZZ_CHECK(answer.version() == 11);
    FUZZ_CHECK(IsValidUtf8(answer.body()));
    const nlohmann::json body = nlohmann::json::parse(answer.body(), nullptr, false);
    FUZZ_CHECK(!body.is_discarded() && body.is_object());
    const std::string_view type(answer[http::field::content_type].data(),
                                answer[http::field::content_type].size());
    if (status < 400) {
        FUZZ_CHECK(type == "application/json");
        return;
    }
    FUZZ_CHECK(type == "application/problem+json");
    for (const char *field : {"type", "title", "detail", "code"})
        FUZZ_CHECK(body.contains(field) && body[field].is_string());
    FUZZ_CHECK(!body["code"].get<std::string>().empty() && !body["title"].get<std::string>().empty());
    FUZZ_CHECK(body["type"] == "urn:norvik-doorlock:problem:" + body["code"].get<std::string>());
    FUZZ_CHECK(body.contains("status") && body["status"] == status);
    if (status == 401)
        FUZZ_CHECK(!answer[http::field::www_authenticate].empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);

    std::vector<THttpRequest> requests;
    const std::vector<std::string> parsed = ParsedRequests(bytes, bytes.size() + 1, &requests);
    FUZZ_CHECK(ParsedRequests(bytes, 1 + 11 * (control >> 4)) == parsed);
    if (requests.empty())
        return 0;

    TServiceState &state = StateFor(control & 3);
    TFuzzDoorlock lock;
    lock.State = &state;
    lock.Succeed = (control & 4) == 0;
    const TNetAddress client = *TNetAddress::Parse("192.0.2.7");

    THttpApiServices services;
    services.State = &state;
    services.RouteCard = [&lock](const std::string &named, const TNetAddress &from) {
        THttpEncoderRoute route;
        route.Origin = {from.ToString(), named.empty() ? "Front" : named};
        if (!named.empty() && named != "Front") {
            route.UnknownEncoder = named;
            return route;
        }
        route.Name = "Front";
        route.Doorlock = &lock;
        return route;
    };
    services.Encoders = [] {
        return nlohmann::json::array({{{"name", "Front"}, {"device", "COM1"}, {"busy", false}}});
    };
    services.Rooms.emplace(std::vector<std::pair<std::string, std::string>>{{"206", "0,02,006"},
                                                                            {"1101", "1,11,101"}},
                           (control & 8) != 0 ? "0,2,2" : "");
    services.Health = [] { return std::vector<std::string>{}; };
    services.Log = [](const std::string &line) { FUZZ_CHECK(IsValidUtf8(line)); };
    THttpApi api(THttpClients({{"Pms", TokenDigestText(Token)}}), std::move(services));

    // A few requests of one connection are enough to reach what one does to
    // the next.
    constexpr size_t MaxRequests = 4;
    for (size_t i = 0; i < requests.size() && i < MaxRequests; ++i) {
        const THttpRequest &request = requests[i];
        const int writesBefore = lock.Writes, refusedBefore = lock.Refused;
        const std::string counterBefore = CounterIn(state);

        TRoutedHttpRequest routed = api.Route(request, client);
        FUZZ_CHECK(routed.Handle);
        TFuzzContext context(client);
        THttpResponse answer = routed.Handle(context);
        answer.keep_alive(request.keep_alive() && answer.keep_alive());
        const THttpResponse read = ReadBack(answer);
        CheckAnswer(read);

        const int writes = lock.Writes - writesBefore;
        const int taken = writes - (lock.Refused - refusedBefore);
        const std::string_view target(request.target().data(), request.target().size());
        const bool keys = request.method() == http::verb::post &&
                          target.substr(0, target.find('?')) == "/v1/keys";
        FUZZ_CHECK(writes <= (keys ? 1 : 0));
        FUZZ_CHECK((taken == 0) == (CounterIn(state) == counterBefore));
        if (read.result_int() == 201) {
            FUZZ_CHECK(keys && taken == 1 && lock.Succeed);
            const nlohmann::json body = nlohmann::json::parse(read.body());
            FUZZ_CHECK(body["cards"].size() == 1 && body["cards"][0]["cardNo"] == lock.Call.CardNo);
        } else {
            FUZZ_CHECK(taken == 0 || !lock.Succeed);
        }
        if (read.result_int() == 401)
            FUZZ_CHECK(writes == 0);
        if (read.result_int() == 200 && target.substr(0, target.find('?')) == "/v1/cards")
            FUZZ_CHECK(nlohmann::json::parse(read.body())["cards"].is_array());
    }
    return 0;
}
