// Differential: the value cache's map against std::unordered_map. The input is
// a series of steps on one map: set a new key, set a key it already holds to a
// value of another size (values up to 600 bytes, so blocks move between the
// pool's sizes and to and from the C heap), or look a key up. After each lookup
// and at the end the two maps agree on every key. The first byte may narrow the
// hash to four bits, so that probes walk long runs of equal hashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/flat_string_map.h"

namespace {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_at >= m_size; }
    unsigned byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::string bytes(std::size_t n) {
        std::string s;
        while (n-- > 0 && !done()) s += static_cast<char>(byte());
        return s;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const bool narrow = in.byte() & 1;
    const auto hashOf = [narrow](std::string_view k) {
        const std::size_t h = vccbs::KFlatStringMap::hashOf(k);
        return narrow ? h & 0xF : h;
    };
    vccbs::KFlatStringMap map;
    std::unordered_map<std::string, std::string> model;
    std::vector<std::string> keys;
    const auto agree = [&](const std::string& key) {
        std::string_view got;
        const bool found = map.find(key, hashOf(key), got);
        const auto it = model.find(key);
        if (found != (it != model.end()) || (found && got != it->second)) std::abort();
    };
    for (unsigned step = 0; !in.done() && step < 4000; ++step) {
        const unsigned op = in.byte();
        std::string key;
        if (op % 3 == 0 || keys.empty()) {
            key = in.bytes(in.byte() % 40);
        } else {
            key = keys[(in.byte() << 8 | in.byte()) % keys.size()];
        }
        if (op % 3 == 2) {
            agree(key);
            continue;
        }
        const std::size_t length = (in.byte() << 8 | in.byte()) % 600;
        // The step's number in the value tells one step's value from another's.
        std::string value = std::to_string(step) + ":";
        value.resize(length, static_cast<char>('a' + step % 26));
        if (model.find(key) == model.end()) keys.push_back(key);
        model[key] = value;
        map.assign(key, hashOf(key), value);
        if (map.size() != model.size()) std::abort();
    }
    for (const std::string& key : keys) agree(key);
    return 0;
}
