// Differential fuzzer of the string type: the input bytes decode into a sequence
// of editing operations applied in lockstep to a few qn_basic_mutable_string
// values and to std::basic_string models. After every step the contents must
// agree, a failing operation must throw where the model says the arguments are
// out of range (and leave the value unchanged), and the layout must hold its
// invariants: short values NUL-terminated inside the 16 bytes, heap windows
// inside their block, and each block's reference count equal to the number of
// values pointing into it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include <vccbs/mutable_string.h>

namespace {

// Both selectors of a step are taken modulo this count, so i and j often name the same value;
// self-assignment, self-append and edits from a value's own storage come from that.
const std::size_t kValues = 4;
// The steps that lengthen a value test this bound first or draw counts well under it. Case 12
// relies on it: kMaxLength - len must not wrap below zero.
const std::size_t kMaxLength = 400;  // keeps every value small

[[noreturn]] void fail(const char* what, int step) {
    std::fprintf(stderr, "mismatch at step %d: %s\n", step, what);
    std::abort();
}

// The do/while makes the macro a single statement, so it can stand as the body of an unbraced if,
// as in case 12.
#define CHECK(cond, step)                 \
    do {                                  \
        if (!(cond)) fail(#cond, (step)); \
    } while (0)

// Reads past the end yield 0 instead of failing, so a step that starts on the last byte still runs
// to completion, with zeros for its remaining arguments.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_pos < m_size; }
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // A position or count up to limit, now and then a little past it.
    std::size_t upTo(std::size_t limit) { return byte() % (limit + 3); }
    std::size_t wide() { return std::size_t(byte()) << 8 | byte(); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// A value's layout as read from its bytes. For a short value only heap and length are filled in;
// header stays null and must not be read.
struct RawView {
    bool heap;
    std::uint32_t offset, length, refs, capacity;
    const unsigned char* header;
};

// Decodes the 16 bytes without the class's own accessors, so a mistake in those cannot hide itself
// from check(). The copy by memcpy also avoids reading the object through an unrelated type.
template <class C>
RawView raw(const qn_basic_mutable_string<C>& s) {
    unsigned char b[16];
    std::memcpy(b, &s, 16);
    RawView v{};
    v.heap = (b[0] & 1u) != 0;
    if (!v.heap) {
        v.length = b[1];
        return v;
    }
    std::uint32_t word;
    const unsigned char* ptr;
    std::memcpy(&word, b, 4);
    std::memcpy(&v.length, b + 4, 4);
    std::memcpy(&ptr, b + 8, 8);
    // Bit 0 is the heap flag and the rest is the window's offset in characters, so a word of 7
    // means offset 3.
    v.offset = word >> 1;
    // Steps back over the window's offset and the 8 bytes holding count and capacity. With 16-bit
    // characters and offset 3 the header lies 14 bytes before the first character.
    v.header = ptr - v.offset * sizeof(C) - 8;
    std::memcpy(&v.refs, v.header, 4);
    std::memcpy(&v.capacity, v.header + 4, 4);
    return v;
}

template <class C>
class Run {
public:
    typedef qn_basic_mutable_string<C> S;
    typedef std::basic_string<C> Std;
    // One slot of the 14 bytes is kept for the NUL: 13 characters for char, 6 for the 16-bit type.
    static constexpr std::size_t kShort = 14 / sizeof(C) - 1;

    explicit Run(Input& in) : m_in(in) {}

    // Checking after each step ties a mismatch to the step that caused it. The cap bounds the time
    // that one long input can take.
    void go() {
        int step = 0;
        while (m_in.more() && step < 2000) {
            apply(step);
            check(step);
            ++step;
        }
    }

private:
    Input& m_in;
    S m_s[kValues];
    // m_m[k] is the model of m_s[k]. The two hold equal contents between steps, and apply() takes
    // its lengths and ranges from the model.
    Std m_m[kValues];

    Std chars(std::size_t n) {
        Std r;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = m_in.byte();
            // Mostly letters, sometimes NUL or a high character.
            r.push_back(static_cast<C>(b < 200 ? 'a' + b % 26 : b < 230 ? 0 : 0x80 + b));
        }
        return r;
    }

    // Runs op on value i; when the model says the arguments are out of range, the
    // operation must throw E and leave the value (its contents) unchanged.
    template <class E, class F>
    void expectThrow(std::size_t i, F op, int step) {
        // The snapshot comes from the model, so the model must already match the value when this
        // is called; case 14 updates it before its refused calls. An exception of an unrelated
        // type is not caught here and ends the run.
        const Std before = m_m[i];
        bool threw = false;
        try {
            op();
        } catch (const E&) {
            threw = true;
        }
        CHECK(threw, step);
        CHECK(Std(m_s[i].data(), m_s[i].size()) == before, step);
    }

    bool fits(std::size_t i, std::size_t extra) const { return m_m[i].size() + extra <= kMaxLength; }

    void apply(int step) {
        const std::uint8_t op = m_in.byte();
        const std::size_t i = m_in.byte() % kValues;
        const std::size_t j = m_in.byte() % kValues;
        S& s = m_s[i];
        Std& m = m_m[i];
        const std::size_t len = m.size();
        switch (op % 17) {
            case 0: {  // construct from characters
                const Std t = chars(m_in.upTo(60));
                // The count is passed explicitly because the characters may contain NULs, at which
                // a count of -1 would stop.
                s = S(t.data(), static_cast<std::ptrdiff_t>(t.size()));
                m = t;
                break;
            }
            case 1:  // copy assignment
                s = m_s[j];
                m = m_m[j];
                break;
            case 2: {  // copy construction, then move assignment
                // The copy adds a reference that the move then hands over, leaving the copy empty.
                // If either half miscounted, the reference check after the step would show it.
                S copy(m_s[j]);
                s = std::move(copy);
                m = m_m[j];
                break;
            }
            case 3: {  // substr, from a copy or by move
                const std::size_t pos = m_in.upTo(m_m[j].size());
                const std::size_t count = m_in.byte() % 2 ? S::npos : m_in.upTo(m_m[j].size());
                const bool byMove = m_in.byte() % 2;
                if (pos > m_m[j].size()) {
                    expectThrow<std::out_of_range>(
                        j, [&] { (void)m_s[j].substr(pos, count); }, step);
                    break;
                }
                const Std r = m_m[j].substr(pos, count);
                if (byMove) {
                    // The rvalue overload empties its source, so it works on a copy and m_s[j]
                    // keeps matching its model.
                    S src = m_s[j];
                    s = std::move(src).substr(pos, count);
                    CHECK(src.empty(), step);
                } else {
                    // A result longer than kShort is a window into the source's block, not a copy:
                    // 20 characters from position 3 of a char value at offset 0 share the block at
                    // offset 3. Later steps then edit such windows.
                    s = m_s[j].substr(pos, count);
                }
                m = r;
                break;
            }
            case 4: {  // insert characters
                // For a length of 5 this gives 0 to 7, and 6 and 7 take the throwing path. One
                // byte reaches at most 255, so a value longer than 254 characters never gets a
                // position past its end.
                const std::size_t pos = m_in.upTo(len);
                const Std t = chars(m_in.upTo(40));
                if (pos > len) {
                    // This must throw even when t is empty, since the position is tested before
                    // the count.
                    expectThrow<std::out_of_range>(
                        i, [&] { s.insert(pos, t.data(), t.size()); }, step);
                } else if (fits(i, t.size())) {
                    s.insert(pos, t.data(), t.size());
                    m.insert(pos, t);
                }
                break;
            }
            case 5: {  // insert the value's own characters, or another value's
                const std::size_t pos = m_in.upTo(len);
                // The second modulo brings the start back into range, so the pointer below stays
                // within the source: for a size of 5, a draw of 6 becomes 0. The count is folded
                // likewise over what remains after the start.
                const std::size_t from = m_in.upTo(m_m[j].size()) % (m_m[j].size() + 1);
                const std::size_t count = m_in.upTo(m_m[j].size() - from) % (m_m[j].size() - from + 1);
                // Copied from the model before the edit, because with i equal to j the insertion
                // changes the very characters it reads.
                const Std t = m_m[j].substr(from, count);
                if (pos > len) {
                    expectThrow<std::out_of_range>(
                        i, [&] { s.insert(pos, m_s[j].data() + from, count); }, step);
                } else if (fits(i, count)) {
                    s.insert(pos, m_s[j].data() + from, count);
                    m.insert(pos, t);
                }
                break;
            }
            case 6: {  // insert count copies of a character
                const std::size_t pos = m_in.upTo(len);
                const std::size_t count = m_in.upTo(30);
                const C ch = chars(1)[0];
                if (pos > len) {
                    expectThrow<std::out_of_range>(
                        i, [&] { s.insert(pos, count, ch); }, step);
                } else if (fits(i, count)) {
                    s.insert(pos, count, ch);
                    m.insert(pos, count, ch);
                }
                break;
            }
            case 7: {  // push_back
                const C ch = chars(1)[0];
                // Depending on room and sharing, this takes push_back's in-place path or its
                // fallback to the general insertion.
                if (fits(i, 1)) {
                    s.push_back(ch);
                    m.push_back(ch);
                }
                break;
            }
            case 8:    // replace with characters
            case 9: {  // replace with own characters
                const std::size_t pos = m_in.upTo(len);
                const std::ptrdiff_t number =
                    m_in.byte() % 4 == 0 ? -1 : static_cast<std::ptrdiff_t>(m_in.upTo(len));
                Std t;
                const C* p;
                if (op % 17 == 8) {
                    t = chars(m_in.upTo(40));
                    p = t.data();
                } else {
                    const std::size_t from = m_in.upTo(len) % (len + 1);
                    const std::size_t count = m_in.upTo(len - from) % (len - from + 1);
                    t = m.substr(from, count);
                    p = s.data() + from;
                }
                // The position is tested first so that len - pos cannot wrap. With length 5 and
                // position 3, a number of 3 is bad because only 2 characters follow.
                const bool bad = pos > len || (number >= 0 && std::size_t(number) > len - pos);
                if (bad) {
                    expectThrow<std::out_of_range>(
                        i, [&] { s.replace(pos, number, p, t.size()); }, step);
                    break;
                }
                // The model needs a real count, so -1 becomes everything after pos. A count of 0
                // makes replace a plain insertion, and an empty t makes it an erase.
                const std::size_t removed = number < 0 ? len - pos : std::size_t(number);
                if (!fits(i, t.size())) break;
                s.replace(pos, number, p, t.size());
                m.replace(pos, removed, t);
                break;
            }
            case 10: {  // erase
                const std::size_t pos = m_in.upTo(len);
                const std::ptrdiff_t number =
                    m_in.byte() % 4 == 0 ? -1 : static_cast<std::ptrdiff_t>(m_in.upTo(len));
                const bool bad = pos > len || (number >= 0 && std::size_t(number) > len - pos);
                if (bad) {
                    expectThrow<std::out_of_range>(
                        i, [&] { s.erase(pos, number); }, step);
                    break;
                }
                s.erase(pos, number);
                m.erase(pos, number < 0 ? Std::npos : std::size_t(number));
                break;
            }
            case 11: {  // reserve
                const std::size_t capa = m_in.upTo(kMaxLength);
                const std::size_t room = s.capacity();
                s.reserve(capa);
                // Reserving never reduces the room, so a request below the present capacity must
                // leave it at least as large.
                CHECK(s.capacity() >= capa && s.capacity() >= room, step);
                break;
            }
            case 12: {  // grow, sometimes by a negative count
                // Shifting by 8 makes small draws zero or negative, for which grow must do
                // nothing.
                const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(m_in.upTo(kMaxLength - len)) - 8;
                s.grow(n);
                if (n > 0) CHECK(s.capacity() >= len + std::size_t(n), step);
                break;
            }
            case 13: {  // set_at
                const std::size_t pos = m_in.upTo(len);
                const C ch = chars(1)[0];
                // Position len is already out of range here, unlike for an insertion, because
                // there is no character to replace.
                if (pos >= len) {
                    expectThrow<std::out_of_range>(
                        i, [&] { s.set_at(pos, ch); }, step);
                } else {
                    s.set_at(pos, ch);
                    m[pos] = ch;
                }
                break;
            }
            case 14: {  // exclusive writing
                const std::size_t count = m_in.upTo(kMaxLength / 2);
                // The size becomes count at once, and the value must own its block alone, as the
                // writes through p would otherwise show up in other values.
                C* p = s.begin_exclusive_writing(count);
                CHECK(s.size() == count && !s.is_shared(), step);
                const std::size_t common = count < len ? count : len;
                CHECK(Std(p, common) == m.substr(0, common), step);
                m.resize(count);
                const std::size_t written = m_in.upTo(count) % (count + 1);
                const Std t = chars(written);
                for (std::size_t k = 0; k < written; ++k) p[k] = m[k] = t[k];
                // The characters past the old length are whatever the block holds.
                for (std::size_t k = len > written ? len : written; k < count; ++k) m[k] = p[k];
                const std::uint8_t how = m_in.byte() % 8;
                // A refused end leaves the write open; the caller then closes it properly.
                if (how == 0 && raw(s).heap) {  // a short value is never shared
                    // The copy raises the block's count to 2, which the end must refuse. It is
                    // destroyed with this branch, so the proper end below finds the block unshared
                    // again.
                    S sharer = s;
                    expectThrow<std::logic_error>(
                        i, [&] { s.end_exclusive_writing(p, count); }, step);
                } else if (how == 1) {
                    expectThrow<std::out_of_range>(
                        i, [&] { s.end_exclusive_writing(p + 1, 0); }, step);
                } else if (how == 2) {
                    expectThrow<std::out_of_range>(
                        i, [&] { s.end_exclusive_writing(p, count + 1); }, step);
                }
                const std::size_t end = m_in.upTo(count) % (count + 1);
                s.end_exclusive_writing(p, end);
                m.resize(end);
                break;
            }
            case 15: {  // c_str
                const C* z = s.c_str();
                CHECK(z[s.size()] == C(), step);
                break;
            }
            case 16:  // append a value to itself or another one
                if (fits(i, m_m[j].size())) {
                    s += m_s[j];
                    m += m_m[j];
                }
                break;
        }
    }

    void check(int step) {
        // Counts, for each block header, how many of the values point into it. No temporaries from
        // the step are alive by now, so the stored count must match exactly.
        std::map<const unsigned char*, std::uint32_t> holders;
        for (std::size_t k = 0; k < kValues; ++k) {
            const S& s = m_s[k];
            // Sizes are compared first because the memcmp below reads that many characters from
            // both sides.
            CHECK(s.size() == m_m[k].size(), step);
            CHECK(std::memcmp(s.data(), m_m[k].data(), s.size() * sizeof(C)) == 0, step);
            CHECK(s == S(m_m[k].data(), static_cast<std::ptrdiff_t>(m_m[k].size())), step);
            const RawView v = raw(s);
            if (!v.heap) {
                CHECK(v.length <= kShort && s.data()[s.size()] == C(), step);
                continue;
            }
            // The last slot is left for the terminator. A char value built from 20 characters asks
            // for 21 slots and gets 24, so offset plus length may reach 23.
            CHECK(v.offset + v.length <= v.capacity - 1, step);
            CHECK(v.capacity % (sizeof(C) == 1 ? 4 : 2) == 0, step);
            ++holders[v.header];
        }
        for (const auto& h : holders) {
            std::uint32_t refs;
            std::memcpy(&refs, h.first, 4);
            // A count too high would mean the block is never freed, and one too low that it is
            // freed while a value still points into it.
            CHECK(refs == h.second, step);
        }
    }
};

}  // namespace

// The first byte picks the character type, even for char and odd for the 16-bit one, and the rest
// drives the steps. An empty input has no such byte and is skipped. Values live only as long as
// their Run, so nothing carries over between inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Input in(data + 1, size - 1);
    if (data[0] % 2 == 0)
        Run<char>(in).go();
    else
        Run<qn_utf16_char>(in).go();
    return 0;
}
