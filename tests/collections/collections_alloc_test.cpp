// The collections under allocation failure: every allocation of an append or a
// resize is made to fail in turn, and the collection must stay whole (each key in
// its order exactly once, removable) whichever one failed.
//
// The executable replaces the global operator new, so it links the library
// statically: a DLL or shared library would keep allocating with its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/collections_impl.h"

namespace {

// Allocations left before one fails; negative: none fails.
std::atomic<long> g_allocationsLeft{-1};

void* allocate(std::size_t size) {
    if (g_allocationsLeft.load() >= 0 && g_allocationsLeft.fetch_sub(1) == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// Runs step with the n-th allocation failing, for n = 0, 1, ... until step runs
// through without meeting a failure (the step checks the collection itself after
// a failure, then rethrows). Returns how many allocations the step made.
template <typename Step>
long sweepFailures(Step step) {
    for (long n = 0;; ++n) {
        bool failed = false;
        g_allocationsLeft = n;
        try {
            step();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        g_allocationsLeft = -1;
        if (!failed || testing::Test::HasFailure()) return n;
    }
}

// Keys long enough for heap blocks of the string type.
const char kKey[] = "a key long enough for a heap block";
const char kOther[] = "another key long enough for a block";

TEST(CollectionsUnderAllocationFailure, ConfigsAppendLeavesNoKeyThatRemoveCannotErase) {
    // Fresh collections, and one whose order must grow (a power of two full).
    for (int preset : {0, 1, 4}) {
        const long made = sweepFailures([&] {
            vccbs::VCCBasicMultiConfigsImpl c;
            for (int i = 0; i < preset; ++i) c.append(("k" + std::to_string(i)).c_str(), "v");
            try {
                c.append(kKey, "value");
            } catch (const std::bad_alloc&) {
                // The failed key is wholly absent; the others are intact.
                g_allocationsLeft = -1;
                EXPECT_EQ(c.size(), static_cast<std::uint64_t>(preset));
                EXPECT_EQ(c.valueOf(kKey), nullptr);
                for (std::uint64_t i = 0; i < c.size(); ++i) EXPECT_STRNE(c.keyAt(i), kKey);
                // It can be appended again and removed for good.
                c.append(kKey, "again");
                ASSERT_EQ(c.size(), static_cast<std::uint64_t>(preset + 1));
                EXPECT_STREQ(c.keyAt(c.size() - 1), kKey);
                EXPECT_STREQ(c.valueOf(kKey), "again");
                c.remove(kKey);
                EXPECT_EQ(c.size(), static_cast<std::uint64_t>(preset));
                EXPECT_EQ(c.valueOf(kKey), nullptr);
                throw;
            }
            g_allocationsLeft = -1;
            EXPECT_EQ(c.size(), static_cast<std::uint64_t>(preset + 1));
            EXPECT_STREQ(c.valueOf(kKey), "value");
        });
        EXPECT_GE(made, 1) << "the sweep never reached the append";
    }
}

TEST(CollectionsUnderAllocationFailure, KeyListAppendAndResizeStayConsistent) {
    for (int preset : {0, 1, 4}) {
        sweepFailures([&] {
            vccbs::VCCBasicMultiKeyListImpl l;
            for (int i = 0; i < preset; ++i) l.append(("k" + std::to_string(i)).c_str());
            try {
                l.append(kKey);
            } catch (const std::bad_alloc&) {
                g_allocationsLeft = -1;
                EXPECT_EQ(l.size(), static_cast<std::uint64_t>(preset));
                // Appended again, it is there once, and remove takes it out.
                l.append(kKey);
                l.append(kKey);
                ASSERT_EQ(l.size(), static_cast<std::uint64_t>(preset + 1));
                EXPECT_STREQ(l.at(l.size() - 1), kKey);
                l.remove(kKey);
                EXPECT_EQ(l.size(), static_cast<std::uint64_t>(preset));
                throw;
            }
            g_allocationsLeft = -1;
            EXPECT_EQ(l.size(), static_cast<std::uint64_t>(preset + 1));
        });
    }
    // A failed resize leaves the list as it was: an empty key appended later is
    // not taken for one already present.
    sweepFailures([&] {
        vccbs::VCCBasicMultiKeyListImpl l;
        l.append(kOther);
        try {
            l.resize(3);
        } catch (const std::bad_alloc&) {
            g_allocationsLeft = -1;
            EXPECT_EQ(l.size(), 1u);
            l.append("");
            EXPECT_EQ(l.size(), 2u);
            throw;
        }
        g_allocationsLeft = -1;
        EXPECT_EQ(l.size(), 3u);
    });
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
