// The JSON API of the HTTPS front end, version 1: which requests need
// credentials, what each path and method does, and the problem answered
// for everything else. Routed on the listener's I/O thread (credentials
// checked there, once), served on a worker.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ClientAdmissionUnit.h"
#include "HttpClientsUnit.h"
#include "HttpsListenerUnit.h"

// What the API reaches of the service.
struct THttpApiServices {
    // What keeps cards from being issued now (encoders, the store), one text
    // each; empty: nothing.
    std::function<std::vector<std::string>()> Health;
    // Gets each line for the service's log.
    std::function<void(const std::string &)> Log;
};

class THttpApi {
public:
    THttpApi(THttpClients clients, THttpApiServices services);

    // On the listener's I/O thread.
    TRoutedHttpRequest Route(const THttpRequest &request, const TNetAddress &client);

private:
    THttpResponse Health() const;
    TRoutedHttpRequest Unauthorized(const TNetAddress &client);

    THttpClients Clients_;
    THttpApiServices Services_;
    TOncePerMinute Unauthorized_; // I/O thread only
};
