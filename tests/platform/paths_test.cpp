// Joining a folder and a name: one separator between them, never two, on each
// platform's own terms.
#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"

namespace {

using vccbs::platform::joinPath;
using vccbs::platform::wstring;

struct JoinCase {
    const vccbs::platform::wchar* folder;
    const vccbs::platform::wchar* name;
    const vccbs::platform::wchar* joined;
};

// The expected paths are written out by hand.
const JoinCase kCases[] = {
#if defined(_WIN32)
    {L"C:\\suite\\raruvu6", L"vso.dll", L"C:\\suite\\raruvu6\\vso.dll"},
    {L"C:\\suite\\", L"vso.dll", L"C:\\suite\\vso.dll"},
    {L"C:\\suite/", L"vso.dll", L"C:\\suite/vso.dll"},  // either separator ends a folder
    {L"C:/suite", L"vso.dll", L"C:/suite\\vso.dll"},    // the separator added is '\'
    {L"C:", L"vso.dll", L"C:\\vso.dll"},
    {L"\\\\server\\share\\", L"a", L"\\\\server\\share\\a"},
    {L"", L"vso.dll", L"vso.dll"},
    {L"", L"", L""},
    {L"C:\\suite", L"", L"C:\\suite\\"},
    {L"C:\\suite", L"cfgs\\setup.cfg", L"C:\\suite\\cfgs\\setup.cfg"},
    {L"C:\\suite\\\\", L"a", L"C:\\suite\\\\a"},  // a doubled separator given stays as given
#else
    {u"/opt/suite/raruvu6", u"vso.so", u"/opt/suite/raruvu6/vso.so"},
    {u"/opt/suite/", u"vso.so", u"/opt/suite/vso.so"},
    {u"/", u"etc", u"/etc"},
    {u"relative", u"name", u"relative/name"},
    {u"a\\", u"b", u"a\\/b"},  // a backslash is an ordinary character here
    {u"", u"vso.so", u"vso.so"},
    {u"", u"", u""},
    {u"/opt/suite", u"", u"/opt/suite/"},
    {u"/opt/suite", u"cfgs/setup.cfg", u"/opt/suite/cfgs/setup.cfg"},
    {u"/opt/suite//", u"a", u"/opt/suite//a"},  // a doubled separator given stays as given
#endif
};

TEST(JoinPath, AddsOneSeparatorUnlessTheFolderEndsWithOneAndTakesAnEmptyFolderAsNone) {
    for (const JoinCase& c : kCases) {
        const wstring folder(c.folder), name(c.name), joined(c.joined);
        EXPECT_TRUE(joinPath(folder, name) == joined)
            << "case " << (&c - kCases) << ": got "
            << std::string(joinPath(folder, name).begin(), joinPath(folder, name).end());
    }
}

}  // namespace
