#include "diag/trace.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "diag/launcher_log.h"
#include "platform/unique_handle.h"

namespace kuvaro {
namespace {

constexpr std::uint16_t kTracePort = 514;  // syslog's port; the datagrams carry no syslog header
constexpr int kTraceBufferBytes = 1024;
constexpr int kMaxTraceText = kTraceBufferBytes - 1;

// Lets one trace at a time format and send. Not re-entrant: nothing inside a
// trace may trace.
class EventLock {
public:
    EventLock() : eventHandle(::CreateEventA(nullptr, FALSE, TRUE, nullptr)) {}
    // Waits for a trace still in progress, then closes the handle while holding it.
    virtual ~EventLock() {
        if (eventHandle) ::WaitForSingleObject(eventHandle.get(), INFINITE);
        eventHandle.reset();
    }
    EventLock(const EventLock&) = delete;
    EventLock& operator=(const EventLock&) = delete;

    bool Usable() const { return eventHandle.valid(); }
    void Acquire() { ::WaitForSingleObject(eventHandle.get(), INFINITE); }
    void Unlock() { ::SetEvent(eventHandle.get()); }

private:
    UniqueEvent eventHandle;
};

// Whether there is a socket is settled here, once: a failed connect is not retried.
class UdpSocket {
public:
    UdpSocket() : socketHandle(::socket(AF_INET, SOCK_DGRAM, 0)) {
        if (!socketHandle) return;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = ::htons(kTracePort);
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        if (::connect(socketHandle.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            SOCKET_ERROR)
            socketHandle.reset();
    }
    virtual ~UdpSocket() { socketHandle.reset(); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Nobody is told whether a datagram arrived: the result is dropped.
    void Send(const char* bytes, int count) {
        if (socketHandle) ::send(socketHandle.get(), bytes, count, 0);
    }

private:
    UniqueSocket socketHandle;
};

// Destroyed in reverse base order: the socket first, then the lock.
class TraceChannel : public EventLock, public UdpSocket {};

// Made by the first trace with a format; its destructor is registered with
// the exit-time handlers right after construction, so it runs before the
// socket library (started earlier, during start-up) is stopped.
TraceChannel& Channel() {
    static TraceChannel channel;
    return channel;
}

}  // namespace

int Trace(const char* format, ...) {
    if (!format) return 0;
    TraceChannel& channel = Channel();
    // Without an event there is no lock to send under; such a channel stays
    // silent rather than letting datagrams of two threads interleave.
    if (!channel.Usable()) return 0;

    channel.Acquire();
    char buffer[kTraceBufferBytes] = {};
    va_list arguments;
    va_start(arguments, format);
    // _vsnprintf gives -1 for a text that does not fit and no terminator for
    // one that exactly fills the buffer; the last byte is zeroed either way.
    int length = ::_vsnprintf(buffer, kTraceBufferBytes, format, arguments);
    va_end(arguments);
    buffer[kTraceBufferBytes - 1] = '\0';
    if (length < 0 || length > kMaxTraceText) length = kMaxTraceText;
    if (length > 0) {
        // The line end is part of the line, and is cut with it: a text
        // that fills the line leaves no room for it.
        for (const char end : {'\r', '\n'})
            if (length < kMaxTraceText) buffer[length++] = end;
        buffer[length] = '\0';
        channel.Send(buffer, length + 1);
        // The player's log, once the launcher has started it; under the
        // lock, so that lines of two threads never interleave.
        AppendToLauncherLog(buffer, static_cast<std::size_t>(length));
    }
    channel.Unlock();
    return 0;
}

}  // namespace kuvaro
