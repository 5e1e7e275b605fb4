// Winsock 2: each socket has a network event (WSAEventSelect, which also makes
// it non-blocking), and every wait is WSAWaitForMultipleEvents on it and on
// the waker's event, so that another thread ends a wait at once.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

#include "socket_io.h"

namespace vccsdk {
namespace {

// Winsock is started once per process, on first use. The result is kept, so a failed start is not
// tried again and later calls report the same error.
std::once_flag g_started;
int g_startError = 0;

bool startWinsock(std::string& error) {
    std::call_once(g_started, [] {
        WSADATA data;
        g_startError = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (g_startError != 0) error = "Winsock did not start (error " + std::to_string(g_startError) + ")";
    return g_startError == 0;
}

std::string socketError(const char* what, int code) {
    return std::string(what) + " failed (Winsock error " + std::to_string(code) + ")";
}

// Waker keeps its handles as integers, so that the shared header needs no Windows types; this
// turns one back into an event.
WSAEVENT eventOf(std::intptr_t h) { return reinterpret_cast<WSAEVENT>(h); }

// Turns a deadline into a wait length: 0 waits without limit, a passed deadline gives 0, and a
// long one is cut to 1000000 ms, after which waitEvent waits again.
DWORD waitFor(long long deadline) {
    if (deadline == 0) return WSA_INFINITE;
    const long long left = deadline - steadyMs();
    if (left <= 0) return 0;
    return left > 1000000 ? 1000000 : static_cast<DWORD>(left);
}

// Waits until the socket's event is set (and takes its events into events),
// the deadline passes or waker is woken.
NetStatus waitEvent(SOCKET s, WSAEVENT event, long long deadline, Waker* waker, WSAEVENT wakeEvent,
                    WSANETWORKEVENTS& events, std::string& error) {
    for (;;) {
        // The socket's event has index 0 and the waker's index 1. When both are set the call
        // reports the lower index, so socket events are taken first; the waker's event stays set
        // and ends a later wait.
        WSAEVENT handles[2] = {event, wakeEvent};
        const DWORD n = waker ? 2 : 1;
        const DWORD r = WSAWaitForMultipleEvents(n, handles, FALSE, waitFor(deadline), FALSE);
        if (waker && r == WSA_WAIT_EVENT_0 + 1) return NetStatus::kWoken;
        if (r == WSA_WAIT_EVENT_0) {
            // Besides fetching the recorded events this resets the event object. Without it the
            // event would stay set and the next wait would return at once with nothing new.
            if (WSAEnumNetworkEvents(s, event, &events) != 0) {
                error = socketError("WSAEnumNetworkEvents", WSAGetLastError());
                return NetStatus::kFailed;
            }
            return NetStatus::kOk;
        }
        if (r == WSA_WAIT_TIMEOUT) {
            // The wait may end before the deadline because of the cap in waitFor, so the clock is
            // asked again.
            if (deadline != 0 && steadyMs() < deadline) continue;
            return NetStatus::kTimedOut;
        }
        error = socketError("WSAWaitForMultipleEvents", WSAGetLastError());
        return NetStatus::kFailed;
    }
}

}  // namespace

Waker::Waker() {
    // WSACreateEvent makes a manual-reset event: once set, it goes on ending waits and is not used
    // up by the first one.
    m_handle[0] = reinterpret_cast<std::intptr_t>(WSACreateEvent());
    // Only the POSIX pipe needs a second handle.
    m_handle[1] = 0;
}

Waker::~Waker() {
    if (ok()) WSACloseEvent(eventOf(m_handle[0]));
}

bool Waker::ok() const { return eventOf(m_handle[0]) != WSA_INVALID_EVENT && m_handle[0] != 0; }

void Waker::wake() {
    if (ok()) WSASetEvent(eventOf(m_handle[0]));
}

NetStatus resolveAddresses(const std::string& host, const std::string& port, bool numericOnly,
                           std::vector<std::string>& addresses, std::string& error) {
    addresses.clear();
    if (!startWinsock(error)) return NetStatus::kFailed;
    if (!numericOnly) {
        // A lookup that outlives its deadline finishes in a thread of its own: the
        // module's code must stay loaded until then.
        HMODULE self = nullptr;
        // Finds the module through the address of a function inside it and pins it until the
        // process ends, so unloading cannot remove code that a detached lookup thread is running.
        // Literals are resolved without such a thread and need no pin.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&resolveAddresses), &self);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot resolve " + host + " (error " + std::to_string(rc) + ")";
        return NetStatus::kFailed;
    }
    // The addresses are copied out as bytes, since freeaddrinfo releases the list they sit in.
    for (addrinfo* a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6)
            addresses.emplace_back(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen);
    freeaddrinfo(found);
    if (addresses.empty()) {
        error = "no address for " + host;
        return NetStatus::kFailed;
    }
    return NetStatus::kOk;
}

NetSocket::~NetSocket() { close(); }

// Releases the socket and its event together and clears both fields, so a second call, such as the
// one from the destructor, does nothing.
void NetSocket::close() {
    if (m_fd != -1) closesocket(static_cast<SOCKET>(m_fd));
    if (m_event) WSACloseEvent(static_cast<WSAEVENT>(m_event));
    m_fd = -1;
    m_event = nullptr;
}

NetStatus NetSocket::connect(const std::vector<std::string>& addresses, long long deadline, Waker* waker,
                             std::string& error) {
    close();
    if (!startWinsock(error)) return NetStatus::kFailed;
    const WSAEVENT wakeEvent = waker ? eventOf(waker->m_handle[0]) : WSA_INVALID_EVENT;
    bool allRefused = true;
    for (const std::string& address : addresses) {
        const sockaddr* sa = reinterpret_cast<const sockaddr*>(address.data());
        const SOCKET s = WSASocketW(sa->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
        if (s == INVALID_SOCKET) {
            error = socketError("socket", WSAGetLastError());
            allRefused = false;
            continue;
        }
        // Keeps child processes of the host from inheriting the socket, which would hold the
        // connection open after close().
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        // Each attempt has its own event, closed along with its socket when the address fails, so
        // no event of one attempt can be taken for another's.
        const WSAEVENT event = WSACreateEvent();
        // WSAEventSelect also switches the socket to non-blocking, so it must come before connect
        // for the deadline and the waker to have effect.
        if (event == WSA_INVALID_EVENT ||
            WSAEventSelect(s, event, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
            error = socketError("WSAEventSelect", WSAGetLastError());
            if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
            closesocket(s);
            return NetStatus::kFailed;
        }
        const BOOL one = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
        int code = 0;
        if (::connect(s, sa, static_cast<int>(address.size())) != 0) {
            code = WSAGetLastError();
            // A non-blocking connect normally starts with WSAEWOULDBLOCK. The loop ends once
            // FD_CONNECT is recorded and its code replaces that value: 0 for a connection,
            // WSAECONNREFUSED for a refusal.
            while (code == WSAEWOULDBLOCK) {
                WSANETWORKEVENTS events{};
                const NetStatus w = waitEvent(s, event, deadline, waker, wakeEvent, events, error);
                // Both handles still belong to this function, so they are closed before leaving.
                // The remaining addresses are not tried, as the deadline or the wake applies to
                // them too.
                if (w != NetStatus::kOk) {
                    WSACloseEvent(event);
                    closesocket(s);
                    if (w == NetStatus::kTimedOut) error = "connect timed out";
                    return w;
                }
                if (events.lNetworkEvents & FD_CONNECT) code = events.iErrorCode[FD_CONNECT_BIT];
            }
        }
        if (code == 0) {
            // From here the object owns the socket and the event, and close() releases them.
            m_fd = static_cast<std::intptr_t>(s);
            m_event = event;
            return NetStatus::kOk;
        }
        WSACloseEvent(event);
        closesocket(s);
        error = socketError("connect", code);
        if (code != WSAECONNREFUSED) allRefused = false;
        // The time is used up, so the next address is not started; error keeps the reason this one
        // failed.
        if (deadline != 0 && steadyMs() >= deadline) return NetStatus::kTimedOut;
    }
    if (addresses.empty()) error = "no address";
    // kRefused needs at least one address and a refusal from each; a single other failure makes it
    // kFailed.
    return allRefused && !addresses.empty() ? NetStatus::kRefused : NetStatus::kFailed;
}

NetStatus NetSocket::send(const char* data, std::size_t size, long long deadline, Waker* waker, std::string& error) {
    const SOCKET s = static_cast<SOCKET>(m_fd);
    const WSAEVENT wakeEvent = waker ? eventOf(waker->m_handle[0]) : WSA_INVALID_EVENT;
    while (size > 0) {
        // Winsock takes the length as an int, so large data goes out in pieces of at most 1 GiB:
        // 2.5 GiB needs at least three calls.
        const int part = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
        const int n = ::send(s, data, part, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        const int code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            WSANETWORKEVENTS events{};
            // The events themselves are not looked at. Any of them, even arriving data, only leads
            // to another send, which waits again if there is still no room.
            const NetStatus w = waitEvent(s, static_cast<WSAEVENT>(m_event), deadline, waker, wakeEvent, events, error);
            if (w != NetStatus::kOk) return w;
            continue;
        }
        error = socketError("send", code);
        // A broken connection is told apart from other failures so that the transport can repeat
        // the request when the connection was a kept one.
        return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAESHUTDOWN ? NetStatus::kClosed
                                                                                       : NetStatus::kFailed;
    }
    return NetStatus::kOk;
}

NetStatus NetSocket::receive(char* data, std::size_t size, std::size_t& got, long long deadline, Waker* waker,
                             std::string& error) {
    got = 0;
    const SOCKET s = static_cast<SOCKET>(m_fd);
    const WSAEVENT wakeEvent = waker ? eventOf(waker->m_handle[0]) : WSA_INVALID_EVENT;
    // Capped to fit an int; a shorter read is allowed, since the caller is told the count in got.
    const int part = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    for (;;) {
        const int n = ::recv(s, data, part, 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return NetStatus::kOk;
        }
        if (n == 0) return NetStatus::kClosed;
        const int code = WSAGetLastError();
        // An event left from earlier data may end the wait with nothing to read; recv then says so
        // again and the loop waits once more.
        if (code == WSAEWOULDBLOCK) {
            WSANETWORKEVENTS events{};
            const NetStatus w = waitEvent(s, static_cast<WSAEVENT>(m_event), deadline, waker, wakeEvent, events, error);
            if (w != NetStatus::kOk) return w;
            continue;
        }
        error = socketError("recv", code);
        return code == WSAECONNRESET || code == WSAECONNABORTED ? NetStatus::kClosed : NetStatus::kFailed;
    }
}

bool NetSocket::idleUsable() {
    if (m_fd == -1) return false;
    // MSG_PEEK leaves a byte that has arrived in place. A result of 1 means unasked data and 0 a
    // close by the peer; both make the connection unusable.
    char byte;
    // Nothing to read while idle (would block) is the one usable state.
    return ::recv(static_cast<SOCKET>(m_fd), &byte, 1, MSG_PEEK) == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK;
}

}  // namespace vccsdk
