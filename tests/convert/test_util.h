// Helpers of the conversion tests: UTF-16 literals as vectors of units, and a
// fixture that sets the process's active code page where the platform allows it.
#ifndef VCCBS_TESTS_CONVERT_TEST_UTIL_H
#define VCCBS_TESTS_CONVERT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include "strings/convert.h"

namespace vccbs_test {

// The string types of the conversions under test.
using vccbs::StdWideString;
using vccbs::WideString;

typedef std::vector<std::uint16_t> Units;

inline Units unitsOf(const WideString& w) { return Units(w.begin(), w.end()); }
inline Units unitsOf(const StdWideString& w) { return Units(w.begin(), w.end()); }
inline StdWideString wideOf(const Units& u) { return StdWideString(u.begin(), u.end()); }
inline std::string bytesOf(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// On Linux the code page comes from VCCBS_ACP, set here and restored afterwards.
// Windows fixes it for the whole process: useCodePage answers whether it is the one
// asked for, and the test skips otherwise.
class CodePageTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(_WIN32)
        const char* v = getenv("VCCBS_ACP");
        m_had = v != nullptr;
        if (v) m_saved = v;
#endif
    }
    void TearDown() override {
#if !defined(_WIN32)
        if (m_had)
            setenv("VCCBS_ACP", m_saved.c_str(), 1);
        else
            unsetenv("VCCBS_ACP");
#endif
    }
    static bool useCodePage(unsigned cp) {
#if defined(_WIN32)
        return GetACP() == cp;
#else
        setenv("VCCBS_ACP", std::to_string(cp).c_str(), 1);
        return true;
#endif
    }
    static unsigned processCodePage() {
#if defined(_WIN32)
        return GetACP();
#else
        return 65001;
#endif
    }

private:
    bool m_had = false;
    std::string m_saved;
};

#define VCCBS_REQUIRE_CODE_PAGE(cp)                                                                         \
    if (!useCodePage(cp))                                                                                   \
    GTEST_SKIP() << "the process runs with code page " << processCodePage() << ", this test needs " << (cp) \
                 << " (Windows fixes the code page per process)"

}  // namespace vccbs_test

#endif
