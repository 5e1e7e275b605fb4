// Reading .reg files: time and heap memory per byte of file as the files grow,
// which stay flat when reading is linear in the file's size.
//   chains/tree   the emulation's reader on chains of nested keys, each section
//                 one level below the previous one, down to 512 levels (the
//                 deepest the registry allows), then a new chain; one value each
//   chains/paths  the same files into a map keyed by full folded paths with every
//                 parent path inserted, as the emulation stored keys before (its
//                 cost per section grows with the square of the depth)
//   deep/tree     one section 10,000 to 100,000 levels deep, which the reader
//                 must refuse in time linear in its length (the full-path map
//                 takes minutes and gigabytes there, so it has no pair)
// Counters: bytes (of file), time_per_byte, heap_per_byte (heap bytes the result
// holds per byte of file, from mallinfo2).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <string>

#include "platform/posix/reg_file.h"
#include "platform/posix/upper_case.h"

namespace {

using namespace vccbs::platform::posix;

std::string chainsFile(std::size_t sections) {
    std::string file = "Windows Registry Editor Version 5.00\r\n\r\n";
    std::string path;
    for (std::size_t i = 0; i < sections; ++i) {
        if (i % kRegMaxDepth == 0)
            path = "HKEY_CURRENT_USER\\Chain" + std::to_string(i / kRegMaxDepth);
        else
            path += "\\Level";
        file += "[" + path + "]\r\n\"v\"=dword:" + std::to_string(i % 10) + "\r\n";
    }
    return file;
}

std::string deepFile(std::size_t levels) {
    std::string file = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER";
    for (std::size_t i = 0; i < levels; ++i) file += "\\k";
    return file + "]\r\n\"v\"=dword:1\r\n";
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

// The full-path map: every parent path of a section inserted as a whole string.
struct PathKey {
    std::map<std::u16string, std::string> values;
};
typedef std::map<std::u16string, PathKey> PathMap;

void readAsPaths(const std::string& file, PathMap& keys) {
    std::size_t pos = 0;
    PathKey* key = nullptr;
    while (pos < file.size()) {
        std::size_t end = file.find('\n', pos);
        if (end == std::string::npos) end = file.size();
        std::string line = file.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '[') {
            std::u16string path = upperCaseCopy(std::u16string(line.begin() + 1, line.end() - 1));
            for (std::size_t at = path.find(u'\\'); at != std::u16string::npos; at = path.find(u'\\', at + 1))
                keys[path.substr(0, at)];
            key = &keys[path];
        } else if (key && line[0] == '"') {
            std::size_t eq = line.find('=');
            key->values[upperCaseCopy(std::u16string(line.begin() + 1, line.begin() + eq - 1))] =
                line.substr(eq + 1);
        }
    }
}

template <class Read>
void measure(benchmark::State& state, const std::string& file, Read read) {
    std::size_t heap = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto result = read(file);
        heap = heapInUse() - before;
        benchmark::DoNotOptimize(result);
    }
    const double bytes = static_cast<double>(file.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.counters["bytes"] = bytes;
    state.counters["time_per_byte"] = benchmark::Counter(
        bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["heap_per_byte"] = static_cast<double>(heap) / bytes;
}

void chainsTree(benchmark::State& state) {
    measure(state, chainsFile(static_cast<std::size_t>(state.range(0))), [](const std::string& f) {
        auto tree = std::make_unique<RegTree>();
        applyRegFile(f, *tree);
        return tree;
    });
}

void chainsPaths(benchmark::State& state) {
    measure(state, chainsFile(static_cast<std::size_t>(state.range(0))), [](const std::string& f) {
        auto keys = std::make_unique<PathMap>();
        readAsPaths(f, *keys);
        return keys;
    });
}

void deepTree(benchmark::State& state) {
    measure(state, deepFile(static_cast<std::size_t>(state.range(0))), [](const std::string& f) {
        auto tree = std::make_unique<RegTree>();
        applyRegFile(f, *tree);
        return tree;
    });
}

BENCHMARK(chainsTree)
    ->Name("chains/tree")
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(8192)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(chainsPaths)->Name("chains/paths")->Arg(512)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(deepTree)->Name("deep/tree")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
