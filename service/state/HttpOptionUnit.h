// The HTTPS front end's keys in Option.ini: its port, certificate and key in
// [SysOption] and its API clients in [HttpClients]. Read once at start and
// never written: without HttpPortNo nothing of this is used.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TOptionName;

class THttpOption {
public:
    // Stores the path; reads nothing.
    explicit THttpOption(std::string fileName);

    std::string FileName;
    // [SysOption] HttpPortNo: the TCP port of the HTTPS JSON API; empty, the
    // default: no HTTPS listener.
    std::string PortNo;
    // [SysOption] HttpCertificate and HttpPrivateKey: PEM files of the
    // server's certificate (chain) and its private key.
    std::string Certificate;
    std::string PrivateKey;
    // [SysOption] HttpPlain: 1 serves plain HTTP instead, for a reverse proxy
    // on the same machine; taken only with a loopback ListenAddress.
    bool Plain = false;
    // [SysOption] HttpConsole=1: the operator's console in a browser at "/"
    // of the same listener; 0, the default: none.
    bool Console = false;
    // [SysOption] HttpConsoleIdleMinutes: a console's session ends after
    // this many minutes without a request.
    int32_t ConsoleIdleMinutes = 30;
    // [SysOption] HttpEncoderWaitSeconds: how long a request waits for its
    // encoder while another card operation holds it, from the request's
    // arrival, before it is answered 409 encoder-busy (0: not at all). 15 s
    // answers a client that gives up after 20 s; a hotel whose PMS waits
    // otherwise sets its own.
    int32_t EncoderWaitSeconds = 15;
    // [SysOption] CloudHotelId: the hotel id a cloud PMS's key requests must
    // carry in their path; empty, the default: any.
    std::string CloudHotelId;
    // [SysOption] HttpLanguage: the language of the texts a cloud PMS shows
    // the desk clerk, "zh" (the default) or "en".
    std::string Language;
    // [HttpClients]: the API client's name -> "sha256:<hex>" of its token, in
    // the file's order.
    std::vector<std::pair<std::string, std::string>> Clients;

    bool Enabled() const { return !PortNo.empty(); }
    void Load();
    // The section and name of every key Load reads.
    static std::vector<TOptionName> KeyNames();
};
