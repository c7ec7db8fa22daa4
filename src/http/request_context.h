// What a request travels with from its caller: when it gives up, the ways
// it may go and how it signs in to a proxy. A run makes one on the worker
// thread and hands it to each of its requests; nothing of it lives beyond
// the run.
#pragma once

#include <string>

#include "http/fetch_core.h"
#include "http/request_clock.h"

namespace kuvaro {

struct RequestContext {
    Cancellation* cancel = nullptr;  // ends a request soon after the window has gone; null: never
    RouteChooser* routes = nullptr;  // the ways to the servers; null: always straight
    ProxySignIn* signIn = nullptr;   // how a proxy that asks is signed in to; null: not at all
    // "host:port" of the proxy that answered for itself to the last request
    // that ended with one of the proxy results (download.h); written by that
    // request, empty while none has.
    std::string refusingProxy;
    // Whether the player has been told of a proxy's refusal in this run:
    // once is enough (update/proxy_refusal.h).
    bool refusalTold = false;
};

}  // namespace kuvaro
