#include "support/full_listener.h"

#include "support/ipv4_address.h"

namespace kuvaro::test {
namespace {

// The smallest queue the platform offers; a few connects more than it holds
// leave no room for another.
constexpr int kBacklog = 1;
constexpr int kQueuedConnects = 4;
// Loopback connects complete at once; this only bounds a machine that stalls.
constexpr long kQueueTakenWaitSeconds = 5;

}  // namespace

FullListener::FullListener(std::uint16_t port, const char* text) : address_(text) {
    SocketAddress address = AnyAddress(port, text);
    sockets_.emplace_back(::socket(address.family(), SOCK_STREAM, 0));
    const SOCKET listener = sockets_[0].get();
    BOOL reuse = TRUE;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    int length = address.length;
    if (::bind(listener, address.get(), address.length) != 0 || ::listen(listener, kBacklog) != 0 ||
        ::getsockname(listener, address.get(), &length) != 0)
        return;
    port_ = address.port();

    fd_set settled;
    FD_ZERO(&settled);
    fd_set failed;
    FD_ZERO(&failed);
    for (int i = 0; i < kQueuedConnects; ++i) {
        sockets_.emplace_back(::socket(address.family(), SOCK_STREAM, 0));
        const SOCKET queued = sockets_.back().get();
        u_long nonBlocking = 1;
        ::ioctlsocket(queued, FIONBIO, &nonBlocking);
        ::connect(queued, address.get(), address.length);
        FD_SET(queued, &settled);
        FD_SET(queued, &failed);
    }
    // The connects that the queue takes complete; the ones it has no room
    // for stay in progress. A complete one shows the queue being taken.
    timeval limit = {kQueueTakenWaitSeconds, 0};
    ::select(0, nullptr, &settled, &failed, &limit);
}

std::string FullListener::Url(const std::string& path) const {
    return "http://" + UrlHost(address_) + ":" + std::to_string(port_) + path;
}

}  // namespace kuvaro::test
