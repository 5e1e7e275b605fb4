#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/posix/unique_fd.h"

namespace {

using vccbs::platform::posix::UniqueFd;

bool isOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhatItOwnsOnceAndNothingItGaveUp) {
    int seen = -1;
    {
        UniqueFd fd(openNull());
        ASSERT_TRUE(fd);
        seen = fd.get();
        EXPECT_TRUE(isOpen(seen));
    }
    EXPECT_FALSE(isOpen(seen));  // closed with its owner

    UniqueFd kept(openNull());
    const int raw = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(isOpen(raw));  // released: the caller's now
    ::close(raw);

    EXPECT_FALSE(UniqueFd(-5));  // any negative value is none
}

TEST(UniqueFd, MovesAndResetsHandOwnershipOn) {
    UniqueFd a(openNull());
    const int first = a.get();
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    UniqueFd c(openNull());
    const int second = c.get();
    c = std::move(b);  // c's own descriptor is closed, it now owns the first
    EXPECT_FALSE(isOpen(second));
    EXPECT_EQ(c.get(), first);
    c.reset(c.get());  // taking what it holds keeps it open
    EXPECT_TRUE(isOpen(first));
    c.reset();
    EXPECT_FALSE(isOpen(first));
}

// An opening call with an int& out-parameter fills the slot that receive lends.
bool openInto(int& fd) {
    fd = openNull();
    return fd >= 0;
}

TEST(UniqueFd, ReceiveLendsItsSlotToAnOpeningCall) {
    UniqueFd fd;
    ASSERT_TRUE(openInto(fd.receive()));
    EXPECT_TRUE(isOpen(fd.get()));
    const int now = fd.get();
    fd.reset();
    EXPECT_FALSE(isOpen(now));
}

}  // namespace
