/*
 * Implements the waker, address lookup and deadline-bound socket calls on BSD sockets. The sockets
 * are non-blocking: connect, send and receive try the system call first and enter the shared poll
 * wait only when it cannot finish at once. That wait watches the socket together with the read end
 * of the waker's pipe, so a byte written by another thread ends it. Addresses travel from lookup
 * to connect as raw sockaddr bytes. A waker must outlive the calls it is passed to.
 */
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "socket_io.h"

namespace vccsdk {
namespace {

std::string systemError(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

// The milliseconds poll may wait for deadline (-1: none), at least 0.
int waitFor(long long deadline) {
    if (deadline == 0) return -1;
    const long long left = deadline - steadyMs();
    // A deadline already passed gives 0, so poll still looks once at what is ready without
    // sleeping.
    if (left <= 0) return 0;
    // Keeps the value within poll's int; a longer wait is made of several polls, since waitReady
    // goes round again while the deadline is ahead.
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Waits until fd is ready for events, the deadline passes or waker is woken.
NetStatus waitReady(int fd, short events, long long deadline, Waker* waker, int wakeFd, std::string& error) {
    for (;;) {
        // Without a waker the second entry holds -1 and is left out by the count of 1.
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, waker ? 2 : 1, waitFor(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = systemError("poll", errno);
            return NetStatus::kFailed;
        }
        // Looked at before the socket, so a wake wins when both are ready.
        if (waker && (fds[1].revents & POLLIN)) return NetStatus::kWoken;
        if (n == 0) {
            // poll may time out early because of the cap in waitFor, so the clock decides whether
            // the deadline has really passed.
            if (deadline != 0 && steadyMs() < deadline) continue;
            return NetStatus::kTimedOut;
        }
        // Errors and hang-ups count as ready too: the caller's next socket call then reports what
        // happened.
        if (fds[0].revents) return NetStatus::kOk;
    }
}

}  // namespace

Waker::Waker() {
    int fds[2] = {-1, -1};
    // Non-blocking, so that wake() cannot hang on a full pipe; close-on-exec keeps both ends out
    // of programs the host starts. On failure both ends are -1, which is why ok() need test only
    // one.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
    m_handle[0] = fds[0];
    m_handle[1] = fds[1];
}

Waker::~Waker() {
    if (m_handle[0] >= 0) ::close(static_cast<int>(m_handle[0]));
    if (m_handle[1] >= 0) ::close(static_cast<int>(m_handle[1]));
}

bool Waker::ok() const { return m_handle[0] >= 0; }

// The byte is not read back by the waits, so the pipe stays readable and later waits with this
// waker end at once as well.
void Waker::wake() {
    const char byte = 1;
    // A full pipe is woken already.
    while (::write(static_cast<int>(m_handle[1]), &byte, 1) < 0 && errno == EINTR) {
    }
}

NetStatus resolveAddresses(const std::string& host, const std::string& port, bool numericOnly,
                           std::vector<std::string>& addresses, std::string& error) {
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The port must be a number in either case. Literals skip the name service; names yield only
    // address families configured on this machine.
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : AI_ADDRCONFIG);
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return NetStatus::kFailed;
    }
    // Copies each sockaddr into a string of its own, because the list is freed right after.
    for (addrinfo* a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6)
            addresses.emplace_back(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen);
    ::freeaddrinfo(found);
    if (addresses.empty()) {
        error = "no address for " + host;
        return NetStatus::kFailed;
    }
    return NetStatus::kOk;
}

NetSocket::~NetSocket() { close(); }

void NetSocket::close() {
    if (m_fd >= 0) ::close(static_cast<int>(m_fd));
    m_fd = -1;
}

NetStatus NetSocket::connect(const std::vector<std::string>& addresses, long long deadline, Waker* waker,
                             std::string& error) {
    close();
    const int wakeFd = waker ? static_cast<int>(waker->m_handle[0]) : -1;
    bool allRefused = true;
    for (const std::string& address : addresses) {
        const sockaddr* sa = reinterpret_cast<const sockaddr*>(address.data());
        const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            error = systemError("socket", errno);
            allRefused = false;
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        int rc = ::connect(fd, sa, static_cast<socklen_t>(address.size()));
        int code = rc == 0 ? 0 : errno;
        // The usual case for a non-blocking socket: the connection is still being made, and
        // writability marks its end, good or bad.
        if (rc != 0 && code == EINPROGRESS) {
            const NetStatus w = waitReady(fd, POLLOUT, deadline, waker, wakeFd, error);
            // A timeout or wake ends the whole call, not just this address, as it would hold for
            // the remaining ones too.
            if (w != NetStatus::kOk) {
                ::close(fd);
                if (w == NetStatus::kTimedOut) error = "connect timed out";
                return w;
            }
            socklen_t len = sizeof code;
            // Writability alone does not mean success; SO_ERROR holds the outcome, 0 when
            // connected.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &len) != 0) code = errno;
        }
        if (code == 0) {
            m_fd = fd;
            return NetStatus::kOk;
        }
        ::close(fd);
        error = systemError("connect", code);
        if (code != ECONNREFUSED) allRefused = false;
        if (deadline != 0 && steadyMs() >= deadline) return NetStatus::kTimedOut;
    }
    if (addresses.empty()) error = "no address";
    // One refusal and one unreachable host give kFailed, two refusals give kRefused. An empty list
    // leaves allRefused true, hence the extra test.
    return allRefused && !addresses.empty() ? NetStatus::kRefused : NetStatus::kFailed;
}

NetStatus NetSocket::send(const char* data, std::size_t size, long long deadline, Waker* waker, std::string& error) {
    const int fd = static_cast<int>(m_fd);
    const int wakeFd = waker ? static_cast<int>(waker->m_handle[0]) : -1;
    while (size > 0) {
        // With MSG_NOSIGNAL a connection closed by the peer gives EPIPE instead of a signal that
        // could end the host process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            // The kernel may take only part: of 10000 bytes with 4000 taken, the loop goes on with
            // the remaining 6000.
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const NetStatus w = waitReady(fd, POLLOUT, deadline, waker, wakeFd, error);
            if (w != NetStatus::kOk) return w;
            continue;
        }
        error = systemError("send", errno);
        return errno == EPIPE || errno == ECONNRESET ? NetStatus::kClosed : NetStatus::kFailed;
    }
    return NetStatus::kOk;
}

NetStatus NetSocket::receive(char* data, std::size_t size, std::size_t& got, long long deadline, Waker* waker,
                             std::string& error) {
    got = 0;
    const int fd = static_cast<int>(m_fd);
    const int wakeFd = waker ? static_cast<int>(waker->m_handle[0]) : -1;
    for (;;) {
        // Tried before any wait, so bytes that have already arrived are returned even when the
        // deadline has passed or the waker is woken.
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return NetStatus::kOk;
        }
        // An orderly close by the peer. A size of 0 would give the same result, so callers must
        // offer room for at least one byte.
        if (n == 0) return NetStatus::kClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const NetStatus w = waitReady(fd, POLLIN, deadline, waker, wakeFd, error);
            if (w != NetStatus::kOk) return w;
            continue;
        }
        error = systemError("recv", errno);
        return errno == ECONNRESET ? NetStatus::kClosed : NetStatus::kFailed;
    }
}

bool NetSocket::idleUsable() {
    if (m_fd < 0) return false;
    // The zero timeout only looks. A result of 1 (readable, closed or in error) or -1 makes the
    // connection unusable.
    pollfd p{static_cast<int>(m_fd), POLLIN, 0};
    // Readable while idle: closed by the peer, or bytes nobody asked for.
    return ::poll(&p, 1, 0) == 0;
}

}  // namespace vccsdk
