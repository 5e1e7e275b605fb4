// The library's UTF-8 codec against the system converter (iconv on Linux, the
// UTF-8 code page of the Windows functions on Windows), on ASCII and on CJK text,
// in both directions. Both sides make a fresh result per call the same way (see
// Converted below).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "strings/convert.h"

namespace {

using vccbs::StdWideString;

// Whole pieces are appended until the text has at least the asked size, so a CJK character is
// never cut, but the result overshoots. With 24 asked, the 20-byte ASCII piece gives 40 bytes and
// the 18-byte CJK piece 36; callers therefore count s.size(), not the argument.
std::string sampleText(bool cjk, std::size_t bytes) {
    // "configuration value " and a CJK phrase of the same job.
    const std::string piece = cjk ? "\xE9\x85\x8D\xE7\xBD\xAE\xE4\xB8\xAD\xE5\xBF\x83\xE7\x9A\x84\xE5\x80\xBC"
                                  : "configuration value ";
    std::string s;
    while (s.size() < bytes) s += piece;
    return s;
}

StdWideString sampleWide(bool cjk, std::size_t bytes) {
    const std::string s = sampleText(cjk, bytes);
    const vccbs::WideString w = vccbs::utf8ToWide(s.data(), static_cast<std::ptrdiff_t>(s.size()));
    return StdWideString(w.data(), w.size());
}

// Each system call's result gets what the library's result gets: one fresh
// buffer per call, not zero-filled (the library sizes its result exactly in a
// first pass; the Windows functions are asked for the size first, iconv's buffer
// takes the largest size the input can need, which costs an allocation of the
// same kind since nothing is written into it in advance).
template <class C>
struct Converted {
    std::unique_ptr<C[]> data;
    std::size_t size = 0;
};

#if defined(_WIN32)
class SystemCodec {
public:
    Converted<qn_utf16_char> toWide(const std::string& in) {
        Converted<qn_utf16_char> r;
        const int n = MultiByteToWideChar(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), nullptr, 0);
        r.data.reset(new qn_utf16_char[static_cast<std::size_t>(n)]);
        r.size = static_cast<std::size_t>(
            MultiByteToWideChar(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), r.data.get(), n));
        return r;
    }
    Converted<char> toUtf8(const StdWideString& in) {
        Converted<char> r;
        const int n = WideCharToMultiByte(CP_UTF8, 0, in.data(), static_cast<int>(in.size()), nullptr, 0,
                                          nullptr, nullptr);
        r.data.reset(new char[static_cast<std::size_t>(n)]);
        r.size = static_cast<std::size_t>(WideCharToMultiByte(
            CP_UTF8, 0, in.data(), static_cast<int>(in.size()), r.data.get(), n, nullptr, nullptr));
        return r;
    }
};
#else
// Converter descriptors opened once, as a caller that cares for speed would keep them.
class SystemCodec {
public:
    SystemCodec() : m_toWide(iconv_open("UTF-16LE", "UTF-8")), m_toUtf8(iconv_open("UTF-8", "UTF-16LE")) {}
    ~SystemCodec() {
        iconv_close(m_toWide);
        iconv_close(m_toUtf8);
    }
    Converted<qn_utf16_char> toWide(const std::string& in) {
        Converted<qn_utf16_char> r;
        r.data.reset(new qn_utf16_char[in.size()]);  // never more units than bytes
        r.size =
            run(m_toWide, in.data(), in.size(), reinterpret_cast<char*>(r.data.get()), in.size() * 2) / 2;
        return r;
    }
    Converted<char> toUtf8(const StdWideString& in) {
        Converted<char> r;
        r.data.reset(new char[in.size() * 3]);  // never more than three bytes a unit
        r.size = run(m_toUtf8, reinterpret_cast<const char*>(in.data()), in.size() * 2, r.data.get(),
                     in.size() * 3);
        return r;
    }

private:
    static std::size_t run(iconv_t cd, const char* in, std::size_t inBytes, char* out, std::size_t outBytes) {
        char* src = const_cast<char*>(in);
        char* dst = out;
        std::size_t left = inBytes, room = outBytes;
        iconv(cd, &src, &left, &dst, &room);
        return static_cast<std::size_t>(dst - out);
    }
    iconv_t m_toWide;
    iconv_t m_toUtf8;
};
#endif

// bytes is the input size of one iteration. The UTF-8 benchmarks pass UTF-8 bytes and the wide
// ones two per unit, so the same CJK text counts as 36 in one direction and 24 in the other;
// compare rates only within a direction.
void setCounters(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void Utf8ToWide_Library(benchmark::State& state, bool cjk) {
    const std::string s = sampleText(cjk, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        vccbs::WideString w = vccbs::utf8ToWide(s.data(), static_cast<std::ptrdiff_t>(s.size()));
        benchmark::DoNotOptimize(w.data());
    }
    setCounters(state, s.size());
}

void Utf8ToWide_System(benchmark::State& state, bool cjk) {
    const std::string s = sampleText(cjk, static_cast<std::size_t>(state.range(0)));
    SystemCodec codec;
    for (auto _ : state) {
        Converted<qn_utf16_char> w = codec.toWide(s);
        benchmark::DoNotOptimize(w.data.get());
    }
    setCounters(state, s.size());
}

void WideToUtf8_Library(benchmark::State& state, bool cjk) {
    const StdWideString w = sampleWide(cjk, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string s = vccbs::wideToUtf8(w.data(), w.size());
        benchmark::DoNotOptimize(s.data());
    }
    setCounters(state, w.size() * 2);
}

void WideToUtf8_System(benchmark::State& state, bool cjk) {
    const StdWideString w = sampleWide(cjk, static_cast<std::size_t>(state.range(0)));
    SystemCodec codec;
    for (auto _ : state) {
        Converted<char> s = codec.toUtf8(w);
        benchmark::DoNotOptimize(s.data.get());
    }
    setCounters(state, w.size() * 2);
}

// Side by side: each direction and text kind, library then system, at a short key
// size and at a long value size.
#define VCCBS_CONVERT_BENCH(fn, kind, cjk) BENCHMARK_CAPTURE(fn, kind, cjk)->Arg(24)->Arg(4096)

VCCBS_CONVERT_BENCH(Utf8ToWide_Library, ascii, false);
VCCBS_CONVERT_BENCH(Utf8ToWide_System, ascii, false);
// The first cjk only names the row; true is the argument passed to the function.
VCCBS_CONVERT_BENCH(Utf8ToWide_Library, cjk, true);
VCCBS_CONVERT_BENCH(Utf8ToWide_System, cjk, true);
VCCBS_CONVERT_BENCH(WideToUtf8_Library, ascii, false);
VCCBS_CONVERT_BENCH(WideToUtf8_System, ascii, false);
VCCBS_CONVERT_BENCH(WideToUtf8_Library, cjk, true);
VCCBS_CONVERT_BENCH(WideToUtf8_System, cjk, true);

}  // namespace

BENCHMARK_MAIN();
