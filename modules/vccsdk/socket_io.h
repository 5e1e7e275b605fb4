// The few socket calls of the module's own HTTP client (socket_transport.h), one
// file per platform: socket_io_posix.cpp (BSD sockets and poll) and
// socket_io_win32.cpp (Winsock 2, event objects).
//
// Every wait has a deadline (milliseconds of steadyMs(); 0: none) and may be
// woken from another thread by a Waker. Sockets are non-blocking TCP with
// TCP_NODELAY and keep-alive probes; sends never raise SIGPIPE.
#ifndef VCCSDK_SOCKET_IO_H
#define VCCSDK_SOCKET_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http_transport.h"  // steadyMs

namespace vccsdk {

enum class NetStatus {
    kOk,
    kRefused,   // connect: every address refused the connection (nothing listens)
    kTimedOut,  // the deadline passed
    kWoken,     // the waker was woken
    kClosed,    // receive: the peer closed the connection
    kFailed,    // anything else: error says what
};

// Wakes the waits of one socket operation at a time from another thread. The
// wake stays until reset().
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    bool ok() const;
    void wake();

private:
    friend class NetSocket;
    std::intptr_t m_handle[2];  // POSIX: a pipe's two ends; Windows: an event
};

// Resolves host (a name, an IPv4 or an IPv6 literal without brackets) and port
// to socket addresses (opaque bytes), blocking. numericOnly: literals alone
// (no name service is asked).
NetStatus resolveAddresses(const std::string& host, const std::string& port, bool numericOnly,
                           std::vector<std::string>& addresses, std::string& error);

class NetSocket {
public:
    NetSocket() = default;
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    // Connects to the first of addresses that takes the connection, in turn,
    // until deadline. kRefused only when every address refused it.
    NetStatus connect(const std::vector<std::string>& addresses, long long deadline, Waker* waker,
                      std::string& error);
    // Sends all of data.
    NetStatus send(const char* data, std::size_t size, long long deadline, Waker* waker, std::string& error);
    // Receives what has arrived (at least one byte, at most size) into got.
    NetStatus receive(char* data, std::size_t size, std::size_t& got, long long deadline, Waker* waker,
                      std::string& error);
    // For an idle connection before it is used again: false when the peer closed
    // it or sent something unasked (it cannot carry a request then).
    bool idleUsable();
    void close();

private:
    std::intptr_t m_fd = -1;
    void* m_event = nullptr;  // Windows: the socket's network event
};

}  // namespace vccsdk

#endif  // VCCSDK_SOCKET_IO_H
