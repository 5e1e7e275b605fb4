// One owning file descriptor: closed when its owner goes, unless released. The
// POSIX implementation holds every descriptor it opens in one, so that no early
// return leaks one and none is closed twice. A close that fails is not reported:
// the descriptor is gone either way (POSIX leaves it unspecified, Linux frees it).
#ifndef VCCBS_PLATFORM_POSIX_UNIQUE_FD_H
#define VCCBS_PLATFORM_POSIX_UNIQUE_FD_H

#include <unistd.h>

namespace vccbs::platform::posix {

class UniqueFd {
public:
    UniqueFd() = default;
    // Takes fd (negative: none).
    explicit UniqueFd(int fd) : m_fd(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    // The descriptor, still owned; negative for none.
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // For a call that opens into an int& out-parameter: closes the one held and
    // lends its slot, which then owns what the call stores there (a negative
    // value stays none).
    int& receive() {
        reset();
        return m_fd;
    }
    // Closes the one held, then takes fd.
    void reset(int fd = -1) {
        if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
        m_fd = fd < 0 ? -1 : fd;
    }

private:
    int m_fd = -1;
};

}  // namespace vccbs::platform::posix

#endif
