// Records what Windows' own calls answer (run under Wine, see record.sh) for the
// cases where the POSIX platform layer imitates them, so that the tests of both
// platforms replay the same cases against these answers
// (tests/support/wine_answers/). Every text field is hexadecimal: bytes as two
// digits each, UTF-16 text as four digits a unit, "-" for empty.
//   ini.txt      INI reads: file bytes, section, key -> returned count, value
//   utf8.txt     code page 65001 decoding of random strings: bytes -> units
//   registry.txt value queries (REG_SZ and kin stored without terminator or of
//                odd length, buffers of every size around the value), key paths,
//                and name folding of registry values and environment names
// Exit code 0 when every file was written.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Ends the process on the spot, so callers need no error path after it. Answer files written so
// far may be incomplete at that point, and the registry key or the scratch file may still exist.
// Only exit code 0 marks a complete set.
[[noreturn]] void fail(const char* what, long code = 0) {
    std::fprintf(stderr, "record_answers: %s (%ld)\n", what, code);
    std::exit(1);
}

// The loop variable is unsigned char on purpose: a plain char holding EF could be negative, widen
// to FFFFFFEF and no longer fit the two digits and terminator that b is meant for. The "-" for
// empty text keeps the number of space-separated fields on a line constant for whoever splits it.
std::string hexBytes(const std::string& bytes) {
    if (bytes.empty()) return "-";
    std::string out;
    char b[4];
    for (unsigned char c : bytes) std::snprintf(b, sizeof b, "%02X", c), out += b;
    return out;
}

// One wchar_t is one UTF-16 unit on Windows, so a character outside the basic plane comes out as
// two groups of four digits, its surrogate pair.
std::string hexUnits(const std::wstring& text) {
    if (text.empty()) return "-";
    std::string out;
    char b[8];
    for (wchar_t c : text) std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(c)), out += b;
    return out;
}

// Opens in binary mode so that "\n" stays a single byte in the answer files. The header goes
// through "%s", so a percent sign in it would be printed as it is. The caller owns the returned
// stream and must close it; null is never returned, because a failed open ends the program.
FILE* openOut(const std::string& folder, const char* name, const char* header) {
    FILE* f = std::fopen((folder + "\\" + name).c_str(), "wb");
    if (!f) fail("cannot write an answer file");
    std::fprintf(f, "%s", header);
    return f;
}

// Low byte first: "A" (0041) becomes 41 00. No byte order mark is added here; the caller puts it
// in front.
std::string le16(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text)
        out.push_back(static_cast<char>(c & 0xFF)), out.push_back(static_cast<char>(c >> 8));
    return out;
}
// High byte first: "A" (0041) becomes 00 41.
std::string be16(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text)
        out.push_back(static_cast<char>(c >> 8)), out.push_back(static_cast<char>(c & 0xFF));
    return out;
}

// ---- INI -------------------------------------------------------------------

struct IniFile {
    // Written as the first field of each answer line, so it must not contain a space.
    const char* name;
    std::wstring text;  // ASCII only, so that every encoding below says the same
    std::vector<std::pair<std::wstring, std::wstring>> queries;  // section, key
};

// Texts with a NUL inside pass an explicit length, since the plain constructor would stop at the
// first NUL. Those lengths also count the literal's own terminator: "nul-at-start" has 18 units of
// text and is given 19, so its file ends with a NUL. Recount when changing such a literal. Some
// queries ask for a key that exists under just one reading of the text, as "cd" does in
// "cr-inside-crlf" if a lone CR ends a line.
std::vector<IniFile> iniFiles() {
    using Q = std::vector<std::pair<std::wstring, std::wstring>>;
    // Shared by the cases that differ only in their line ends, so that their answers can be
    // compared key by key.
    const Q version = {{L"Version", L"MajorVersion"}, {L"Version", L"FirstVersion"}, {L"Version", L"Last"}};
    return {
        {"cr", L"[Version]\rMajorVersion=12\rFirstVersion=3\rLast=x\r", version},
        {"lf", L"[Version]\nMajorVersion=12\nFirstVersion=3\nLast=x\n", version},
        {"crlf", L"[Version]\r\nMajorVersion=12\r\nFirstVersion=3\r\nLast=x\r\n", version},
        {"lfcr", L"[Version]\n\rMajorVersion=12\n\rFirstVersion=3\n\rLast=x", version},
        {"mixed", L"[Version]\r\nMajorVersion=12\rFirstVersion=3\nLast=x", version},
        {"cr-inside-crlf",
         L"[S]\r\nk=ab\rcd=x\r\nab\rcd=y\r\nz=1\r\n",
         {{L"S", L"k"}, {L"S", L"cd"}, {L"S", L"ab"}, {L"S", L"z"}}},
        {"cr-section", L"[A]\rk=1\r[B]\rk=2\r", {{L"A", L"k"}, {L"B", L"k"}}},
        {"cr-blank-lines", L"\r\r[S]\r\r k = v \r\r", {{L"S", L"k"}}},
        {"nul-in-value", std::wstring(L"[S]\r\nk=ab\0cd\r\nk2=z\r\n", 21), {{L"S", L"k"}, {L"S", L"k2"}}},
        {"nul-at-start", std::wstring(L"[S]\r\nk=\0cd\r\nk2=z\r\n", 19), {{L"S", L"k"}, {L"S", L"k2"}}},
        {"nul-in-quotes", std::wstring(L"[S]\r\nk=\"ab\0cd\"\r\n", 17), {{L"S", L"k"}}},
        {"nul-in-key",
         std::wstring(L"[S]\r\nk\0x=1\r\nk2=z\r\n", 19),
         {{L"S", L"k"}, {L"S", L"kx"}, {L"S", L"k2"}}},
        {"nul-in-section", std::wstring(L"[S\0T]\r\nk=1\r\n", 13), {{L"S", L"k"}, {L"ST", L"k"}}},
    };
}

std::wstring iniQuery(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                      DWORD& n) {
    wchar_t buf[64];
    // The count returned leaves out the terminator, and the string is built from that count rather
    // than up to the first NUL. A missing key shows as "dflt" with count 4. The path should be a
    // full one, as the call looks for a bare file name in the Windows folder.
    n = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"dflt", buf, 64, path.c_str());
    return std::wstring(buf, n);
}

// Writes one line per query for each text in each of the four encodings. All of them reuse one
// scratch file, which is rewritten before its queries and deleted at the end.
void recordIni(const std::string& folder, const std::wstring& scratch) {
    FILE* f = openOut(folder, "ini.txt",
                      "# GetPrivateProfileStringW(section, key, \"dflt\", buffer of 64, file) under Wine 8.\n"
                      "# name encoding file-bytes section key returned value\n");
    struct Encoding {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        std::string (*encode)(const std::wstring&);
    };
    const Encoding encodings[] = {
        {"ansi",
         [](const std::wstring& t) {
             std::string s;
             // Keeps the low byte of each unit, which is right only while the texts stay ASCII.
             for (wchar_t c : t) s.push_back(static_cast<char>(c));
             return s;
         }},
        {"utf8bom",
         [](const std::wstring& t) {
             std::string s("\xEF\xBB\xBF");
             for (wchar_t c : t) s.push_back(static_cast<char>(c));
             return s;
         }},
        {"utf16le", [](const std::wstring& t) { return std::string("\xFF\xFE", 2) + le16(t); }},
        {"utf16be", [](const std::wstring& t) { return std::string("\xFE\xFF", 2) + be16(t); }},
    };
    const std::wstring path = scratch + L"\\case.ini";
    for (const IniFile& file : iniFiles()) {
        for (const Encoding& e : encodings) {
            const std::string bytes = e.encode(file.text);
            // CREATE_ALWAYS empties the file first, so a shorter case keeps no tail of a longer
            // one before it.
            HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD written = 0;
            if (h == INVALID_HANDLE_VALUE ||
                !WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
                fail("cannot write an INI file", static_cast<long>(GetLastError()));
            // Must come before the queries: the handle was opened with share mode 0, so nothing
            // else can open the file until it is closed.
            CloseHandle(h);
            for (const auto& q : file.queries) {
                DWORD n = 0;
                const std::wstring value = iniQuery(path, q.first, q.second, n);
                // The count is recorded beside the value, so the two can be checked separately. A
                // query that fell back to the default ends in "4 00640066006C0074".
                std::fprintf(f, "%s %s %s %s %s %lu %s\n", file.name, e.name, hexBytes(bytes).c_str(),
                             hexUnits(q.first).c_str(), hexUnits(q.second).c_str(),
                             static_cast<unsigned long>(n), hexUnits(value).c_str());
            }
        }
    }
    DeleteFileW(path.c_str());
    std::fclose(f);
}

// ---- UTF-8 -----------------------------------------------------------------

void recordUtf8(const std::string& folder) {
    FILE* f =
        openOut(folder, "utf8.txt", "# MultiByteToWideChar(65001, 0, bytes) under Wine 8.\n# bytes units\n");
    // Bytes around every boundary of the encoding: ASCII, continuations, the
    // leads of each length and the bytes that never occur.
    const unsigned char kEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                    0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3,
                                    0xF4, 0xF5, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
    // The cases that show the rule first, then random strings.
    std::vector<std::string> strings = {"\xF5\x80\x80",     "\xE1\x80\x41",     "\xED\xA0\x80",
                                        "\xF0\x90\x80\x81", "\xE0\x80\x80",     "\xF4\x8F\xBF\xBF",
                                        "\xF4\x90\x80\x80", "\xC0\x80",         "a\xE1",
                                        "a\xE1\x40",        "\xF0\x80\x80\x80", "\xEF\xBF\xBF"};
    // A fixed start makes the strings repeat from run to run. Adding or removing a call of next()
    // changes every random string after it.
    unsigned seed = 20240601;
    // A linear congruential generator that relies on unsigned wrap-around. It hands out bits 8 to
    // 23 because the lowest bits of such a generator repeat after very few steps.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    // Applies the bit layout without checking the value, so surrogates and values above 10FFFF get
    // encoded as well. The value must stay below 200000 hex, or the lead byte of the four-byte
    // form overflows.
    auto encode = [](unsigned cp, std::string& s) {
        if (cp < 0x80)
            s.push_back(static_cast<char>(cp));
        else if (cp < 0x800)
            s.push_back(static_cast<char>(0xC0 | (cp >> 6))),
                s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        else if (cp < 0x10000) {
            // For D800 the three bytes are E0|0D = ED, 80|20 = A0 and 80|00 = 80, the same bytes
            // as one of the fixed cases.
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // For 110000 hex this gives F4 90 80 80, and the largest 21-bit value, 1FFFFF, gives
            // F7 BF BF BF.
            s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    };
    for (int round = 0; round < 4000; ++round) {
        std::string s;
        if (!strings.empty()) {
            s = strings.front();
            strings.erase(strings.begin());
            // Cancels the loop's increment, so the 12 fixed strings do not use up any of the 4000
            // random rounds and the file gets 4012 data lines.
            --round;
        } else {
            // One to six pieces, so the string is never empty; MultiByteToWideChar rejects a
            // length of 0. Six pieces of four bytes make at most 24 bytes, well within the output
            // buffer.
            const unsigned pieces = 1 + next() % 6;
            for (unsigned k = 0; k < pieces; ++k) {
                // About a quarter of the pieces are edge bytes, a quarter are arbitrary bytes, and
                // the other half, values 2 and 3, take the default branch.
                switch (next() % 4) {
                    case 0:
                        s.push_back(static_cast<char>(kEdges[next() % sizeof kEdges]));
                        break;
                    case 1:
                        s.push_back(static_cast<char>(next() & 0xFF));
                        break;
                    default: {
                        // A whole sequence (surrogates and values past U+10FFFF among
                        // them, by the encoder's arithmetic), sometimes cut short.
                        const unsigned bits = 7 + next() % 15;
                        // Picking the width first, 7 to 21 bits, gives short sequences a fair
                        // share. Values drawn evenly from 21 bits would nearly all need four
                        // bytes.
                        unsigned cp = ((next() << 16) | next()) & ((1u << bits) - 1);
                        // Roughly one in eight values is replaced by a surrogate, D800 to DFFF,
                        // which random values would seldom hit.
                        if (next() % 8 == 0) cp = 0xD800 + next() % 0x800;
                        std::string seq;
                        encode(cp, seq);
                        // Keeps at least the lead byte and drops at least one byte: a three-byte
                        // sequence is cut to one or two. The size test comes first because a
                        // one-byte sequence would make the modulus zero.
                        if (seq.size() > 1 && next() % 3 == 0) seq.resize(1 + next() % (seq.size() - 1));
                        s += seq;
                    }
                }
            }
        }
        wchar_t out[128];
        // With flags 0, invalid bytes are replaced instead of failing the call. The explicit
        // length lets NUL bytes be decoded like others and means no terminator is added to the
        // output.
        const int n = MultiByteToWideChar(65001, 0, s.data(), static_cast<int>(s.size()), out, 128);
        if (n <= 0) fail("MultiByteToWideChar failed", static_cast<long>(GetLastError()));
        std::fprintf(f, "%s %s\n", hexBytes(s).c_str(),
                     hexUnits(std::wstring(out, static_cast<std::size_t>(n))).c_str());
    }
    std::fclose(f);
}

// ---- Registry and environment ----------------------------------------------

const wchar_t kBase[] = L"Software\\VccbsWineAnswers";

// Stores each of the 7 byte strings under each of the 4 types, as v0 to v27, and queries each
// value with a range of buffer sizes. Odd lengths and missing terminators are the point of the
// data, so it must not be tidied.
void recordValues(FILE* f, HKEY key) {
    const DWORD types[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY};
    const std::string datas[] = {std::string(),
                                 std::string("a"),
                                 std::string("a\0b\0", 4),
                                 std::string("a\0b\0c", 5),
                                 std::string("a\0b\0\0\0", 6),
                                 std::string("a\0b\0\0\0c", 7),
                                 std::string("a\0\0\0b\0", 6)};
    int index = 0;
    for (DWORD type : types) {
        for (const std::string& data : datas) {
            const std::wstring name = L"v" + std::to_wstring(index++);
            // Bytes that are not NUL after the data: RegSetValueExW adds a terminator
            // to a string whose next unit in memory is NUL, and the stored value
            // must be exactly these bytes.
            const std::string padded = data + "XX";
            // The size passed is that of data, not of padded, so the two X bytes stay out of the
            // stored value.
            LONG rc = RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(padded.data()),
                                     static_cast<DWORD>(data.size()));
            if (rc != ERROR_SUCCESS) fail("RegSetValueExW failed", rc);
            const long size = static_cast<long>(data.size());
            // For 5 bytes of data the rooms are -1, 0, 4, 5, 6, 7, 8 and 40. For empty data, size
            // - 1 is -1 as well, so the query without a buffer is recorded twice. No room may
            // exceed the 40 bytes of buf.
            for (long room : {-1L, 0L, size - 1, size, size + 1, size + 2, size + 3, 40L}) {
                if (room < -1) continue;
                unsigned char buf[40];
                // The filler shows which bytes the call left alone, also when it reports that the
                // buffer is too small.
                for (unsigned char& b : buf) b = 0xCC;
                // cb goes in as the room available and comes back as the size the call reports;
                // both are recorded.
                DWORD got = 0, cb = room < 0 ? 0 : static_cast<DWORD>(room);
                rc = RegQueryValueExW(key, name.c_str(), nullptr, &got, room < 0 ? nullptr : buf, &cb);
                // Takes the whole room rather than cb bytes, so that untouched filler and any
                // added terminator appear in the answer.
                const std::string seen(reinterpret_cast<const char*>(buf),
                                       room < 0 ? 0 : static_cast<std::size_t>(room));
                std::fprintf(f, "value %lu %s %ld %ld %lu %lu %s\n", static_cast<unsigned long>(type),
                             hexBytes(data).c_str(), room, static_cast<long>(rc),
                             static_cast<unsigned long>(got), static_cast<unsigned long>(cb),
                             hexBytes(seen).c_str());
            }
        }
    }
}

// Needs the key Base\Sub to exist already. The paths vary leading, trailing and doubled
// backslashes around it.
void recordPaths(FILE* f) {
    const std::wstring base(kBase);
    const std::wstring paths[] = {base + L"\\Base",
                                  L"\\" + base + L"\\Base",
                                  L"\\\\" + base + L"\\Base",
                                  base + L"\\Base\\",
                                  base + L"\\\\Base",
                                  base + L"\\Base\\\\",
                                  L"\\",
                                  L"\\Software",
                                  L"Software",
                                  base + L"\\Base\\Sub",
                                  L"\\" + base + L"\\Base\\Sub"};
    for (const std::wstring& path : paths) {
        HKEY k = nullptr;
        // A failure here is an answer to record, not an error, so the status is written either way
        // and the key is closed only when it was opened.
        const LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k);
        if (rc == ERROR_SUCCESS) RegCloseKey(k);
        std::fprintf(f, "open %s %ld\n", hexUnits(path).c_str(), static_cast<long>(rc));
    }
}

// Letters whose Unicode simple upper case differs from the table Windows folds
// names with, and some where both agree; each with its Unicode upper case.
const std::pair<wchar_t, wchar_t> kFoldPairs[] = {
    {0x00B5, 0x039C}, {0x0131, 0x0049}, {0x017F, 0x0053}, {0x01C5, 0x01C4}, {0x01C8, 0x01C7},
    {0x01CB, 0x01CA}, {0x01F2, 0x01F1}, {0x0345, 0x0399}, {0x03C2, 0x03A3}, {0x03D0, 0x0392},
    {0x03D1, 0x0398}, {0x03D5, 0x03A6}, {0x03D6, 0x03A0}, {0x03F0, 0x039A}, {0x03F1, 0x03A1},
    {0x03F5, 0x0395}, {0x1C80, 0x0412}, {0x1C88, 0xA64A}, {0x1E9B, 0x1E60}, {0x1FBE, 0x0399},
    {0x00E4, 0x00C4}, {0x03C3, 0x03A3}, {0x044F, 0x042F}, {0x00FF, 0x0178}, {0x0069, 0x0049},
    {0x00DF, 0x1E9E}, {0x0101, 0x0100}, {0x1F00, 0x1F08}, {0xFF41, 0xFF21}, {0x2170, 0x2160},
};

// Tries each pair in both directions as registry value names, and in one direction as environment
// names, since a lookup may succeed one way only.
void recordFolding(FILE* f, HKEY key) {
    for (const auto& pair : kFoldPairs) {
        const std::wstring stored = std::wstring(L"n") + pair.first, asked = std::wstring(L"n") + pair.second;
        const DWORD one = 1;
        LONG rc = RegSetValueExW(key, stored.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
        if (rc != ERROR_SUCCESS) fail("RegSetValueExW failed", rc);
        // With no type, data or size asked for, the status alone tells whether the other spelling
        // finds the value.
        rc = RegQueryValueExW(key, asked.c_str(), nullptr, nullptr, nullptr, nullptr);
        std::fprintf(f, "regname %s %s %ld\n", hexUnits(stored).c_str(), hexUnits(asked).c_str(),
                     static_cast<long>(rc));
        // Without this, the second query below would find the stored name itself and succeed
        // whatever the folding does.
        RegDeleteValueW(key, stored.c_str());
        // And the other way round: the upper case stored, the lower asked.
        RegSetValueExW(key, asked.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
        rc = RegQueryValueExW(key, stored.c_str(), nullptr, nullptr, nullptr, nullptr);
        std::fprintf(f, "regname %s %s %ld\n", hexUnits(asked).c_str(), hexUnits(stored).c_str(),
                     static_cast<long>(rc));
        // Several pairs share an upper case, such as 0345 and 1FBE with 0399, so a value left
        // behind would answer for a later pair.
        RegDeleteValueW(key, asked.c_str());

        const std::wstring envSet = std::wstring(L"VCCBS_ANSWER_") + pair.first;
        const std::wstring envAsk = std::wstring(L"%VCCBS_ANSWER_") + pair.second + L"%";
        SetEnvironmentVariableW(envSet.c_str(), L"found");
        wchar_t out[128];
        // A reference to an unknown variable is left in the text as it stands, so the result is
        // "found" when the names match and the %...% text otherwise.
        const DWORD n = ExpandEnvironmentStringsW(envAsk.c_str(), out, 128);
        // The returned count includes the terminator: "found" gives 6, and 5 units are kept. A
        // count of 0 means failure and is recorded as empty.
        const std::wstring expanded(out, n ? n - 1 : 0);
        std::fprintf(f, "envname %s %s %s\n", hexUnits(envSet).c_str(), hexUnits(envAsk).c_str(),
                     hexUnits(expanded).c_str());
        // A null value removes the variable, so it cannot match the name asked for by a later
        // pair.
        SetEnvironmentVariableW(envSet.c_str(), nullptr);
    }
}

void recordRegistry(const std::string& folder) {
    FILE* f = openOut(
        folder, "registry.txt",
        "# Under Wine 8, in HKEY_CURRENT_USER\\Software\\VccbsWineAnswers (key Base\\Sub made first):\n"
        "# value type data room status type-out size-out buffer   RegQueryValueExW of a value set\n"
        "#   with those bytes into a buffer of room bytes filled with CC (room -1: no buffer)\n"
        "# open path status                                        RegOpenKeyExW(HKCU, path, KEY_READ)\n"
        "# regname stored asked status                             RegQueryValueExW of another name\n"
        "# envname set asked expanded                              ExpandEnvironmentStringsW\n");
    HKEY key = nullptr;
    const std::wstring sub = std::wstring(kBase) + L"\\Base\\Sub";
    // Creates the missing keys along the path as well, so Base exists for recordPaths. An existing
    // key is simply opened.
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr);
    if (rc != ERROR_SUCCESS) fail("RegCreateKeyExW failed", rc);
    recordValues(f, key);
    recordPaths(f);
    recordFolding(f, key);
    RegCloseKey(key);
    // Removes the key with all its subkeys and the values left by recordValues, after the handle
    // to Sub has been closed.
    RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2, which sets it apart from the 1 of a failed recording.
    if (argc != 3) {
        std::fprintf(stderr, "usage: record_answers OUTPUT-FOLDER SCRATCH-FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string scratchNarrow = argv[2];
    // Widens char by char without any code page conversion, so the scratch folder's name has to be
    // ASCII.
    const std::wstring scratch(scratchNarrow.begin(), scratchNarrow.end());
    recordIni(folder, scratch);
    recordUtf8(folder);
    recordRegistry(folder);
    return 0;
}
