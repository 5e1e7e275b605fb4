// The string type side by side with std::basic_string in the same run: each
// benchmark has a "std" and a "qn" variant over the same text and the same work
// (a copy is a deep copy on both sides, or a shared one on both sides).
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include <vccbs/mutable_string.h>

namespace {

template <class C>
std::basic_string<C> text(std::size_t n) {
    std::basic_string<C> r;
    for (std::size_t i = 0; i < n; ++i) r.push_back(static_cast<C>('a' + i % 26));
    return r;
}

template <class S>
S makeString(const std::string& t) {
    return S(t.data(), t.size());
}
template <>
qn_mutable_string makeString<qn_mutable_string>(const std::string& t) {
    return qn_mutable_string(t.data(), static_cast<std::ptrdiff_t>(t.size()));
}

// Construct from characters and destroy.
template <class S>
void constructDestroy(benchmark::State& state) {
    const std::string t = text<char>(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        S s = makeString<S>(t);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK_TEMPLATE(constructDestroy, std::string)->Name("construct_destroy/std")->Arg(10)->Arg(100);
BENCHMARK_TEMPLATE(constructDestroy, qn_mutable_string)->Name("construct_destroy/qn")->Arg(10)->Arg(100);

// Copies of a short (10) and a long (100 character) string, like with like:
// deep copies (std::string's copy constructor against a qn string built from the
// source's characters: a block of its own each), and shared copies (a copy of a
// std::shared_ptr<const std::string> against the qn string's copy constructor,
// which shares its block: one atomic count each).
template <class S>
S deepCopy(const S& source) {
    return S(source);
}
template <>
qn_mutable_string deepCopy<qn_mutable_string>(const qn_mutable_string& source) {
    return qn_mutable_string(source.data(), static_cast<std::ptrdiff_t>(source.size()));
}

template <class S>
void copyDeep(benchmark::State& state) {
    const S source = makeString<S>(text<char>(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        S c = deepCopy(source);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK_TEMPLATE(copyDeep, std::string)->Name("copy_deep/std")->Arg(10)->Arg(100);
BENCHMARK_TEMPLATE(copyDeep, qn_mutable_string)->Name("copy_deep/qn")->Arg(10)->Arg(100);

void copySharedStd(benchmark::State& state) {
    const auto source =
        std::make_shared<const std::string>(text<char>(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        std::shared_ptr<const std::string> c(source);
        benchmark::DoNotOptimize(c);
    }
}
void copySharedQn(benchmark::State& state) {
    const qn_mutable_string source =
        makeString<qn_mutable_string>(text<char>(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        qn_mutable_string c(source);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(copySharedStd)->Name("copy_shared/std_shared_ptr")->Arg(10)->Arg(100);
BENCHMARK(copySharedQn)->Name("copy_shared/qn")->Arg(10)->Arg(100);

// substr of a 100-character string: 50 characters from position 20.
template <class S>
void substr(benchmark::State& state) {
    const S source = makeString<S>(text<char>(100));
    for (auto _ : state) {
        S part = source.substr(20, 50);
        benchmark::DoNotOptimize(part);
    }
}
BENCHMARK_TEMPLATE(substr, std::string)->Name("substr_50_of_100/std");
BENCHMARK_TEMPLATE(substr, qn_mutable_string)->Name("substr_50_of_100/qn");

// Appending character by character to 1,000 characters, from empty.
template <class S>
void appendChars(benchmark::State& state) {
    for (auto _ : state) {
        S s;
        for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>('a' + i % 26));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK_TEMPLATE(appendChars, std::string)->Name("push_back_to_1000/std");
BENCHMARK_TEMPLATE(appendChars, qn_mutable_string)->Name("push_back_to_1000/qn");

// Hash of a 10- and a 100-character key: std::hash<std::string> against FNV-1a.
template <class S>
void hash(benchmark::State& state) {
    const S key = makeString<S>(text<char>(static_cast<std::size_t>(state.range(0))));
    const std::hash<S> h;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(h(key));
    }
}
BENCHMARK_TEMPLATE(hash, std::string)->Name("hash/std")->Arg(10)->Arg(100);
BENCHMARK_TEMPLATE(hash, qn_mutable_string)->Name("hash/qn")->Arg(10)->Arg(100);

// The UTF-16 instance against std::basic_string of the same unit type: deep
// copies on both sides, as above.
template <class S>
S deepCopy16(const S& source) {
    return S(source);
}
template <>
qn_mutable_u16string deepCopy16<qn_mutable_u16string>(const qn_mutable_u16string& source) {
    return qn_mutable_u16string(source.data(), static_cast<std::ptrdiff_t>(source.size()));
}

template <class S>
void copy16(benchmark::State& state) {
    const auto t = text<qn_utf16_char>(static_cast<std::size_t>(state.range(0)));
    const S source(t.data(), t.size());
    for (auto _ : state) {
        S c = deepCopy16(source);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK_TEMPLATE(copy16, std::basic_string<qn_utf16_char>)->Name("copy_u16_deep/std")->Arg(5)->Arg(100);
BENCHMARK_TEMPLATE(copy16, qn_mutable_u16string)->Name("copy_u16_deep/qn")->Arg(5)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
