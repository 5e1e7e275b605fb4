// A functional-switch lookup in a product.dat of 1,000 entries: uncached (a
// fresh configuration object, so the file is read and two names encrypted),
// cached (the same keys already looked up), and, as the floor of the uncached
// case, the private-profile read of the same raw entry alone. Keys cycle through
// all 1,000 entries, so every iteration asks for another line of the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/types.h"
#include "product/product_cipher.h"
#include "product/product_config.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using vccbs::platform::wstring;

// Both the number of entries written and the modulus of the lookup loops, so an index never runs
// past the vectors: i = 999 takes the last entry, i = 1000 the first again.
constexpr int kEntries = 1000;

// Widens char by char without decoding, so it is right for ASCII only; the directory path goes
// through it too, not just the names.
wstring widen(const std::string& ascii) { return wstring(ascii.begin(), ascii.end()); }

// keys[i] and rawNames[i] name the same entry, once in clear with its section and once as it
// stands in the file; the constructor must fill both in step.
struct Installation {
    std::string dir;
    std::vector<wstring> keys;      // "Support/SwitchN"
    std::vector<wstring> rawNames;  // the encrypted entry names

    Installation() {
#if defined(_WIN32)
        char base[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, base);
        dir = std::string(base) + "vccbs-product-bench";
        CreateDirectoryA(dir.c_str(), nullptr);
        CreateDirectoryA((dir + "\\cfgs").c_str(), nullptr);
        const std::string file = dir + "\\cfgs\\product.dat";
#else
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vccbs-product-bench-XXXXXX";
        dir = mkdtemp(pattern);
        const std::string cfgs = dir + "/cfgs";
        mkdir(cfgs.c_str(), 0700);
        const std::string file = cfgs + "/product.dat";
#endif
        // Binary mode keeps the "\r\n" written below as it is; text mode on Windows would turn it
        // into "\r\r\n".
        std::ofstream out(file, std::ios::binary);
        out << "[Support]\r\n";
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = "Switch" + std::to_string(i);
            const std::string raw = vccbs::encryptProductName(name);
            // Names and values go through the same cipher. For i = 7 the line holds the encrypted
            // "Switch7", "=", and the encrypted "value of switch 7", and is looked up as
            // "Support/Switch7".
            out << raw << "=" << vccbs::encryptProductName("value of switch " + std::to_string(i)) << "\r\n";
            keys.push_back(widen("Support/" + name));
            rawNames.push_back(widen(raw));
        }
    }
    ~Installation() {
#if defined(_WIN32)
        DeleteFileA((dir + "\\cfgs\\product.dat").c_str());
        RemoveDirectoryA((dir + "\\cfgs").c_str());
        RemoveDirectoryA(dir.c_str());
#else
        std::remove((dir + "/cfgs/product.dat").c_str());
        rmdir((dir + "/cfgs").c_str());
        rmdir(dir.c_str());
#endif
    }
    wstring wideDir() const { return widen(dir); }
};

// Built on the first call and shared by the three benchmarks, which call it ahead of their timed
// loops, so encrypting the entries and writing the file stay out of the figures.
Installation& installation() {
    static Installation* i = new Installation();
    return *i;
}

void ProductLookup_uncached(benchmark::State& state) {
    Installation& inst = installation();
    const wstring dir = inst.wideDir();
    std::size_t i = 0;
    for (auto _ : state) {
        // Declared inside the loop so that no earlier lookup can answer this one; its construction
        // and destruction count in the time.
        vccbs::KProductConfig config(dir, true);  // no oem.ini: product.dat alone
        wstring value = config.functionalValue(inst.keys[i++ % kEntries]);
        benchmark::DoNotOptimize(value.data());
        // Every entry was written with a non-empty value, so an empty result means a failed
        // lookup, whose time would be meaningless.
        if (value.empty()) state.SkipWithError("lookup failed");
    }
}

void ProductLookup_cached(benchmark::State& state) {
    Installation& inst = installation();
    vccbs::KProductConfig config(inst.wideDir(), true);
    // An untimed pass over every key on the same object the loop uses, so that even the first
    // timed lookup is a repeated one.
    for (const wstring& key : inst.keys) config.functionalValue(key);
    std::size_t i = 0;
    for (auto _ : state) {
        wstring value = config.functionalValue(inst.keys[i++ % kEntries]);
        benchmark::DoNotOptimize(value.data());
    }
}

void ProductLookup_rawIniRead(benchmark::State& state) {
    Installation& inst = installation();
    vccbs::KProductConfig config(inst.wideDir(), true);
    // The configuration object serves only to give the path; the loop doesn't use it.
    const wstring path = config.productDatPath();
    const wstring section = widen("Support");
    std::size_t i = 0;
    std::vector<vccbs::platform::wchar> buffer(2048);
    for (auto _ : state) {
        // The entry name was encrypted during setup and the value read is left encrypted, so no
        // cipher work is timed here.
        vccbs::platform::iniReadString(section, inst.rawNames[i++ % kEntries], wstring(), buffer.data(), 2048,
                                       path);
        benchmark::DoNotOptimize(buffer.data());
    }
}

BENCHMARK(ProductLookup_uncached);
BENCHMARK(ProductLookup_cached);
BENCHMARK(ProductLookup_rawIniRead);

}  // namespace

BENCHMARK_MAIN();
