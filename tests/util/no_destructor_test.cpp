#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "util/no_destructor.h"

namespace {

int g_destroyed = 0;

struct alignas(64) Probe {
    Probe(std::string text, int number) : text(std::move(text)), number(number) {}
    ~Probe() { ++g_destroyed; }
    std::string text;
    int number;
};

TEST(NoDestructor, BuildsTheObjectFromItsArgumentsAndNeverDestroysIt) {
    g_destroyed = 0;
    {
        // A short text stays inside the string: the object that is never
        // destroyed then leaves no heap block behind for the leak checker.
        vccbs::KNoDestructor<Probe> probe(std::string("short"), 7);
        EXPECT_EQ(probe->text, std::string("short"));
        EXPECT_EQ((*probe).number, 7);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(probe.get()) % alignof(Probe), 0u);
        probe->number = 8;
        EXPECT_EQ(probe.get()->number, 8);
    }
    EXPECT_EQ(g_destroyed, 0);  // the wrapper went, the object was left alone
}

TEST(NoDestructor, AFunctionLocalOneIsMadeOnce) {
    const auto instance = []() -> Probe& {
        static vccbs::KNoDestructor<Probe> probe(std::string("once"), 1);
        ++probe->number;
        return *probe;
    };
    Probe& first = instance();
    Probe& second = instance();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.number, 3);
}

}  // namespace
