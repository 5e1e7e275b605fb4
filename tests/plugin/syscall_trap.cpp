#include "syscall_trap.h"

#if !defined(_WIN32)

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>

namespace vccbs_test {

namespace {

// The filter: openat, read and pread64 go to the listener, all else runs.
int installFilter() {
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(
        syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// A NUL-terminated text of the trapped thread, read through the kernel (the
// thread waits in its call, but a sanitizer cannot know that of a direct read).
std::string trappedText(std::uint64_t address) {
    std::string text;
    while (text.size() < PATH_MAX) {
        char chunk[256];
        const std::uint64_t at = address + text.size();
        const std::size_t toPage = 4096 - static_cast<std::size_t>(at % 4096);
        struct iovec local = {chunk, toPage < sizeof chunk ? toPage : sizeof chunk};
        struct iovec remote = {reinterpret_cast<void*>(at), local.iov_len};
        const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (n <= 0) break;
        const std::size_t length = strnlen(chunk, static_cast<std::size_t>(n));
        text.append(chunk, length);
        if (length < static_cast<std::size_t>(n)) break;
    }
    return text;
}

std::string descriptorTarget(long fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

bool runTrapped(const std::function<void()>& body, const std::function<void(const TrappedCall&)>& hook,
                std::string* reason) {
    std::promise<int> listener;
    std::future<int> listening = listener.get_future();
    std::atomic<bool> done{false};
    std::thread trapped([&] {
        const int fd = installFilter();
        const int error = errno;
        listener.set_value(fd < 0 ? -error : fd);
        if (fd >= 0) body();
        done = true;
    });
    const int fd = listening.get();
    if (fd < 0) {
        trapped.join();
        if (reason) *reason = std::string("seccomp user notification: ") + std::strerror(-fd);
        return false;
    }
    while (!done) {
        struct pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) continue;
        struct seccomp_notif request;
        std::memset(&request, 0, sizeof request);
        if (ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
        TrappedCall call;
        if (request.data.nr == __NR_openat) {
            call.kind = TrappedCall::Open;
            call.path = trappedText(request.data.args[1]);
        } else {
            call.kind = TrappedCall::Read;
            call.path = descriptorTarget(static_cast<long>(request.data.args[0]));
        }
        hook(call);
        struct seccomp_notif_resp response;
        std::memset(&response, 0, sizeof response);
        response.id = request.id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
    trapped.join();
    close(fd);
    return true;
}

}  // namespace vccbs_test

#endif
