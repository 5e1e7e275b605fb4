// qn_basic_mutable_string: the 16-byte, reference-counted, copy-on-write string
// that crosses the library's exported interface.
//
// Layout (little-endian), bit 0 of byte 0 selecting the form:
//   short form: byte 0 = 0, byte 1 = length, bytes 2..15 = characters and a NUL
//               (13 chars for char, 6 UTF-16 units for the 16-bit instance);
//   heap form:  u32 (offset << 1) | 1, u32 length, pointer to the first character
//               inside a shared block.
// Shared block (malloc/free of the C run-time heap that host, library and SDK
// module share): u32 reference count, u32 capacity in character slots (the
// terminator's included), then the slots.
//
// The type is implemented entirely in this header, so hosts and the library
// create, copy and free blocks on both sides of the boundary the same way.
#ifndef VCCBS_MUTABLE_STRING_H
#define VCCBS_MUTABLE_STRING_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

// The 16-bit character type of UTF-16 text: wchar_t on Windows, char16_t elsewhere.
#if defined(_WIN32)
typedef wchar_t qn_utf16_char;
#else
typedef char16_t qn_utf16_char;
#endif

template <class C>
class qn_basic_xmutable_string_base {
    static_assert(sizeof(C) == 1 || sizeof(C) == 2, "8- or 16-bit characters only");

public:
    typedef C value_type;
    typedef std::size_t size_type;
    static constexpr size_type npos = static_cast<size_type>(-1);

    // Characters that fit in the value itself.
    static constexpr std::uint32_t short_limit = 14 / sizeof(C) - 1;
    // Room of the first block when a short value grows.
    static constexpr std::uint32_t first_heap_room = sizeof(C) == 1 ? 19 : 9;
    static constexpr std::uint32_t max_length = 0x7FFFFFFFu;
    // The largest room a block may be asked for: 0x7FFFFFFF slots less the terminator's.
    static constexpr std::uint32_t max_room = max_length - 1u;

    qn_basic_xmutable_string_base() noexcept { clear_rep(); }

    qn_basic_xmutable_string_base(const C* p) {  // NOLINT: implicit by design
        clear_rep();
        if (p) assign_checked(p, traits_length(p));
    }

    // Exactly count characters (they may contain NULs); a negative count means up
    // to the first NUL. NULL gives the empty value.
    qn_basic_xmutable_string_base(const C* p, std::ptrdiff_t count) {
        clear_rep();
        if (count < 0) {
            if (p) assign_checked(p, traits_length(p));
            return;
        }
        assign_checked(p, static_cast<std::size_t>(count));
    }

    explicit qn_basic_xmutable_string_base(const std::basic_string<C>& s)
        : qn_basic_xmutable_string_base(s.data(), static_cast<std::ptrdiff_t>(s.size())) {}
    explicit qn_basic_xmutable_string_base(std::basic_string_view<C> s)
        : qn_basic_xmutable_string_base(s.data(), static_cast<std::ptrdiff_t>(s.size())) {}

    qn_basic_xmutable_string_base(const qn_basic_xmutable_string_base& o) noexcept {
        std::memcpy(&m_rep, &o.m_rep, sizeof m_rep);
        if (is_heap()) add_ref(block());
    }

    qn_basic_xmutable_string_base(qn_basic_xmutable_string_base&& o) noexcept {
        std::memcpy(&m_rep, &o.m_rep, sizeof m_rep);
        o.clear_rep();
    }

    qn_basic_xmutable_string_base& operator=(const qn_basic_xmutable_string_base& o) noexcept {
        if (this == &o) return *this;
        if (o.is_heap()) {
            Block* ob = o.block();
            if (is_heap() && block() == ob) {
                std::memcpy(&m_rep, &o.m_rep, sizeof m_rep);
                return *this;
            }
            add_ref(ob);
            release();
            std::memcpy(&m_rep, &o.m_rep, sizeof m_rep);
        } else {
            release();
            std::memcpy(&m_rep, &o.m_rep, sizeof m_rep);
        }
        return *this;
    }

    qn_basic_xmutable_string_base& operator=(qn_basic_xmutable_string_base&& o) noexcept {
        if (this == &o) return *this;
        release();
        std::memcpy(&m_rep, &o.m_rep, sizeof m_rep);
        o.clear_rep();
        return *this;
    }

    ~qn_basic_xmutable_string_base() { release(); }

    // --- access -------------------------------------------------------------

    size_type size() const noexcept { return length32(); }
    size_type length() const noexcept { return length32(); }
    bool empty() const noexcept { return length32() == 0; }
    // The characters; not necessarily followed by a NUL (see c_str).
    const C* data() const noexcept { return chars(); }
    const C* begin() const noexcept { return chars(); }
    const C* end() const noexcept { return chars() + length32(); }
    C operator[](size_type i) const noexcept { return chars()[i]; }
    std::basic_string_view<C> view() const noexcept { return {chars(), length32()}; }
    std::basic_string<C> str() const { return std::basic_string<C>(chars(), length32()); }

    // Characters followed by a NUL. A window into a shared block is copied into a
    // block of its own the first time; this counts as a modification of the value.
    const C* c_str() const {
        const_cast<qn_basic_xmutable_string_base*>(this)->terminate();
        return chars();
    }

    // Room: the number of characters the value holds without a new block.
    size_type capacity() const noexcept { return room(); }

    bool is_shared() const noexcept {
        // Acquire: a count of 1 seen here means every other sharer's reads of the
        // block happened before its release, so writing in place is safe.
        return is_heap() && __atomic_load_n(&block()->refs, __ATOMIC_ACQUIRE) > 1;
    }

    // 64-bit FNV-1a; each character is widened as a signed value before the XOR.
    std::uint64_t hash() const noexcept {
        std::uint64_t h = 0xcbf29ce484222325ull;
        const C* p = chars();
        for (std::uint32_t i = 0, n = length32(); i < n; ++i) {
            h ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(to_signed(p[i])));
            h *= 0x100000001b3ull;
        }
        return h;
    }

    size_type find(C ch, size_type pos = 0) const noexcept {
        const C* p = chars();
        for (size_type i = pos, n = length32(); i < n; ++i)
            if (p[i] == ch) return i;
        return npos;
    }
    size_type rfind(C ch) const noexcept {
        const C* p = chars();
        for (size_type i = length32(); i > 0; --i)
            if (p[i - 1] == ch) return i - 1;
        return npos;
    }

    // --- editing --------------------------------------------------------------

    qn_basic_xmutable_string_base substr(size_type pos, size_type count = npos) const& {
        qn_basic_xmutable_string_base r;
        substr_into(r, pos, count);
        return r;
    }

    // The same result; then the source is released.
    qn_basic_xmutable_string_base substr(size_type pos, size_type count = npos) && {
        qn_basic_xmutable_string_base r;
        substr_into(r, pos, count);
        release_and_clear();
        return r;
    }

    void insert(size_type pos, const C* p, size_type count) {
        const std::uint32_t len = length32();
        if (pos > len)
            throw std::out_of_range("qn_basic_xmutable_string_base::insert(pos, ...) out-of-range exception");
        if (count == 0) return;
        check_total(len, count, "qn_basic_xmutable_string_base::grow(capa) overflow exception");
        SourceGuard src(*this, p, count, pos, static_cast<std::int64_t>(count));
        const std::uint32_t n = static_cast<std::uint32_t>(count);
        grow(n);
        make_exclusive();
        C* d = mutable_chars();
        std::memmove(d + pos + n, d + pos, (len - pos) * sizeof(C));
        std::memcpy(d + pos, src.data(), n * sizeof(C));
        set_length(len + n);
        terminate();
    }

    void insert(size_type pos, size_type count, C ch, bool fill = true) {
        const std::uint32_t len = length32();
        if (pos > len)
            throw std::out_of_range("qn_basic_xmutable_string_base::insert(pos, ...) out-of-range exception");
        if (count == 0) return;
        check_total(len, count, "qn_basic_xmutable_string_base::grow(capa) overflow exception");
        const std::uint32_t n = static_cast<std::uint32_t>(count);
        grow(n);
        make_exclusive();
        C* d = mutable_chars();
        std::memmove(d + pos + n, d + pos, (len - pos) * sizeof(C));
        if (fill)
            for (std::uint32_t i = 0; i < n; ++i) d[pos + i] = ch;
        set_length(len + n);
        terminate();
    }

    void push_back(C ch) {
        // The common case in place: room left and nothing shared; the same result
        // as the general insertion at the end.
        const std::uint32_t len = length32();
        if (len < room() && !is_shared()) {
            C* d = mutable_chars();
            d[len] = ch;
            d[len + 1] = C();
            set_length(len + 1);
            return;
        }
        insert(len, 1, ch, true);
    }

    qn_basic_xmutable_string_base& append(const C* p, size_type count) {
        insert(length32(), p, count);
        return *this;
    }
    qn_basic_xmutable_string_base& append(const C* p) { return append(p, p ? traits_length(p) : 0); }
    qn_basic_xmutable_string_base& append(const qn_basic_xmutable_string_base& s) {
        return append(s.data(), s.size());
    }
    qn_basic_xmutable_string_base& operator+=(const qn_basic_xmutable_string_base& s) { return append(s); }
    qn_basic_xmutable_string_base& operator+=(const C* p) { return append(p); }
    qn_basic_xmutable_string_base& operator+=(C ch) {
        push_back(ch);
        return *this;
    }

    // Replaces `number` characters from pos (negative: up to the end).
    void replace(size_type pos, std::ptrdiff_t number, const C* p, size_type count) {
        const std::int64_t len = length32();
        std::int64_t ipos = 0, num = 0;
        if (!range(pos, number, ipos, num))
            throw std::out_of_range(
                "qn_basic_xmutable_string_base::replace(pos, number, ...) out-of-range exception");
        const std::int64_t end = ipos + num;
        if (num == 0) {
            insert(pos, p, count);
            return;
        }
        if (count == 0) {
            erase(pos, static_cast<std::ptrdiff_t>(num));
            return;
        }
        const std::int64_t delta = std::int64_t(count) - num;
        if (delta > 0)
            check_total(static_cast<std::uint32_t>(len), static_cast<size_type>(delta),
                        "qn_basic_xmutable_string_base::grow(capa) overflow exception");
        SourceGuard src(*this, p, count, pos, delta);
        if (delta > 0) grow(static_cast<std::ptrdiff_t>(delta));
        make_exclusive();
        C* d = mutable_chars();
        if (delta != 0) std::memmove(d + end + delta, d + end, static_cast<size_type>(len - end) * sizeof(C));
        std::memcpy(d + ipos, src.data(), count * sizeof(C));
        set_length(static_cast<std::uint32_t>(len + delta));
        terminate();
    }

    // Removes `number` characters from pos (negative: up to the end).
    void erase(size_type pos, std::ptrdiff_t number = -1) {
        const std::int64_t len = length32();
        std::int64_t ipos = 0, num = 0;
        if (!range(pos, number, ipos, num))
            throw std::out_of_range(
                "qn_basic_xmutable_string_base::erase(pos, number) out-of-range exception");
        const std::int64_t end = ipos + num;
        if (num == 0) return;
        if (ipos == 0 && num == len) {
            set_length(0);
            terminate();
            return;
        }
        if (end < len) {
            make_exclusive();
            C* d = mutable_chars();
            std::memmove(d + ipos, d + end, static_cast<size_type>(len - end) * sizeof(C));
        }
        set_length(static_cast<std::uint32_t>(len - num));
        terminate();
    }

    void clear() { erase(0, -1); }

    // Room becomes at least capa.
    void reserve(size_type capa) {
        const std::uint32_t r = room();
        if (capa <= r) return;
        if (capa > max_length)
            throw std::overflow_error("qn_basic_xmutable_string_base::reserve(capa) overflow exception");
        const std::uint32_t c = static_cast<std::uint32_t>(capa);
        const std::uint32_t len = length32();
        if (c > short_limit) {
            Block* b = allocate(c + 1u);
            C* d = block_chars(b);
            std::memcpy(d, chars(), len * sizeof(C));
            std::memset(d + len, 0, (b->capacity - len) * sizeof(C));
            release();
            m_rep.h.offset_word = 1u;
            m_rep.h.length = len;
            m_rep.h.ptr = d;
        } else {
            // A heap window with less room than the short form: back to short.
            Rep s;
            std::memset(&s, 0, sizeof s);
            s.s.len = static_cast<unsigned char>(len);
            std::memcpy(s.s.chars, chars(), len * sizeof(C));
            release();
            std::memcpy(&m_rep, &s, sizeof s);
        }
    }

    // Room becomes at least length + n; grows by half the room at a time.
    void grow(std::ptrdiff_t n) {
        if (n <= 0) return;
        const std::uint64_t len = length32();
        const std::uint64_t r = room();
        const std::uint64_t want = len + static_cast<std::uint64_t>(n);
        if (want <= r) return;
        if (want > max_length)
            throw std::overflow_error("qn_basic_xmutable_string_base::grow(capa) overflow exception");
        std::uint64_t nr = is_heap() ? r + r / 2 : first_heap_room;
        // The policy's room is capped at the largest room a block can have; the room
        // actually asked for is never cut.
        if (nr > max_room) nr = max_room;
        if (nr < want) nr = want;
        reserve(static_cast<size_type>(nr));
    }

    friend bool operator==(const qn_basic_xmutable_string_base& a,
                           const qn_basic_xmutable_string_base& b) noexcept {
        const std::uint32_t n = a.length32();
        if (n != b.length32()) return false;
        const C* pa = a.chars();
        const C* pb = b.chars();
        return pa == pb || std::memcmp(pa, pb, n * sizeof(C)) == 0;
    }
    friend bool operator!=(const qn_basic_xmutable_string_base& a,
                           const qn_basic_xmutable_string_base& b) noexcept {
        return !(a == b);
    }
    friend bool operator==(const qn_basic_xmutable_string_base& a, const C* b) noexcept {
        const std::size_t n = b ? traits_length(b) : 0;
        return n == a.length32() && (n == 0 || std::memcmp(a.chars(), b, n * sizeof(C)) == 0);
    }
    friend bool operator!=(const qn_basic_xmutable_string_base& a, const C* b) noexcept { return !(a == b); }
    friend bool operator==(const C* a, const qn_basic_xmutable_string_base& b) noexcept { return b == a; }
    friend bool operator!=(const C* a, const qn_basic_xmutable_string_base& b) noexcept { return !(b == a); }
    // Byte-wise order (unsigned characters; a prefix sorts first): the order of the
    // user-data maps handed to completion callbacks.
    friend bool operator<(const qn_basic_xmutable_string_base& a,
                          const qn_basic_xmutable_string_base& b) noexcept {
        const std::uint32_t na = a.length32(), nb = b.length32();
        const C* pa = a.chars();
        const C* pb = b.chars();
        for (std::uint32_t i = 0, n = na < nb ? na : nb; i < n; ++i) {
            typedef typename std::make_unsigned<C>::type U;
            const U ua = static_cast<U>(pa[i]), ub = static_cast<U>(pb[i]);
            if (ua != ub) return ua < ub;
        }
        return na < nb;
    }
    friend bool operator>(const qn_basic_xmutable_string_base& a,
                          const qn_basic_xmutable_string_base& b) noexcept {
        return b < a;
    }
    friend bool operator<=(const qn_basic_xmutable_string_base& a,
                           const qn_basic_xmutable_string_base& b) noexcept {
        return !(b < a);
    }
    friend bool operator>=(const qn_basic_xmutable_string_base& a,
                           const qn_basic_xmutable_string_base& b) noexcept {
        return !(a < b);
    }

protected:
    struct Block {
        std::uint32_t refs;
        std::uint32_t capacity;
    };
    union Rep {
        unsigned char bytes[16];
        struct {
            unsigned char flags;
            unsigned char len;
            C chars[14 / sizeof(C)];
        } s;
        struct {
            std::uint32_t offset_word;
            std::uint32_t length;
            C* ptr;
        } h;
    };
    Rep m_rep;

    static std::size_t traits_length(const C* p) noexcept { return std::char_traits<C>::length(p); }
    static auto to_signed(C c) noexcept {
        if constexpr (sizeof(C) == 1)
            return static_cast<std::int8_t>(c);
        else
            return static_cast<std::int16_t>(c);
    }

    void clear_rep() noexcept { std::memset(&m_rep, 0, sizeof m_rep); }
    bool is_heap() const noexcept { return (m_rep.bytes[0] & 1u) != 0; }
    std::uint32_t length32() const noexcept { return is_heap() ? m_rep.h.length : m_rep.s.len; }
    const C* chars() const noexcept { return is_heap() ? m_rep.h.ptr : m_rep.s.chars; }
    C* mutable_chars() noexcept { return is_heap() ? m_rep.h.ptr : m_rep.s.chars; }
    std::uint32_t offset() const noexcept { return m_rep.h.offset_word >> 1; }
    void set_length(std::uint32_t n) noexcept {
        if (is_heap())
            m_rep.h.length = n;
        else
            m_rep.s.len = static_cast<unsigned char>(n);
    }
    std::uint32_t room() const noexcept {
        return is_heap() ? block()->capacity - offset() - 1u : short_limit;
    }

    Block* block() const noexcept {
        return reinterpret_cast<Block*>(reinterpret_cast<char*>(m_rep.h.ptr) - offset() * sizeof(C) - 8);
    }
    static C* block_chars(Block* b) noexcept { return reinterpret_cast<C*>(reinterpret_cast<char*>(b) + 8); }
    static void add_ref(Block* b) noexcept { __atomic_fetch_add(&b->refs, 1u, __ATOMIC_SEQ_CST); }
    static void drop_ref(Block* b) noexcept {
        // The last holder frees without a locked decrement: a count of 1 seen with
        // acquire means no other value refers to the block, so none can copy it
        // any more, and every other holder's release came before. Values that are
        // never shared (most results) then cost no atomic read-modify-write.
        if (__atomic_load_n(&b->refs, __ATOMIC_ACQUIRE) == 1u ||
            __atomic_fetch_sub(&b->refs, 1u, __ATOMIC_SEQ_CST) == 1u)
            std::free(b);
    }
    void release() noexcept {
        if (is_heap()) drop_ref(block());
    }

    // A new block for n slots (characters and terminator), rounded to whole 4-byte
    // units, reference count 1.
    static Block* allocate(std::uint64_t n) {
        if (n > max_length) throw std::bad_array_new_length();
        const std::uint64_t slots =
            sizeof(C) == 1 ? (n + 3u) & ~std::uint64_t(3) : (n + 1u) & ~std::uint64_t(1);
        void* p = std::malloc(static_cast<std::size_t>(slots * sizeof(C) + 8u));
        if (!p) throw std::bad_alloc();
        Block* b = static_cast<Block*>(p);
        b->refs = 1;
        b->capacity = static_cast<std::uint32_t>(slots);
        return b;
    }

    // substr into the empty value r, which the callers build in place so that the
    // result is returned without another copy of its 16 bytes.
    void substr_into(qn_basic_xmutable_string_base& r, size_type pos, size_type count) const {
        const std::uint32_t len = length32();
        if (pos > len)
            throw std::out_of_range(
                "qn_basic_xmutable_string_base::substr(pos, count) out-of-range exception");
        const std::uint32_t n = static_cast<std::uint32_t>(count < len - pos ? count : len - pos);
        if (n > short_limit) {
            // A window into the same block: nothing is copied.
            add_ref(block());
            r.m_rep.h.offset_word = m_rep.h.offset_word + 2u * static_cast<std::uint32_t>(pos);
            r.m_rep.h.length = n;
            r.m_rep.h.ptr = m_rep.h.ptr + pos;
        } else {
            r.assign_new(chars() + pos, n);
        }
    }

    void release_and_clear() noexcept {
        release();
        clear_rep();
    }

    // Characters [pos, pos + number) as a checked range; a negative number means up
    // to the end. False when the range does not lie inside the string.
    bool range(size_type pos, std::ptrdiff_t number, std::int64_t& ipos, std::int64_t& num) const noexcept {
        const std::uint32_t len = length32();
        if (pos > len) return false;
        ipos = static_cast<std::int64_t>(pos);
        if (number < 0) {
            num = len - ipos;
            return true;
        }
        if (static_cast<std::uint64_t>(number) > len - pos) return false;
        num = static_cast<std::int64_t>(number);
        return true;
    }

    // Store n characters into an empty value after checking the constructor's limit.
    void assign_checked(const C* p, std::size_t n) {
        if (n > max_length)
            throw std::overflow_error("qn_basic_xmutable_string_base(p, count) overflow exception");
        if (n > 0 && p) assign_new(p, static_cast<std::uint32_t>(n));
    }

// GCC, once this is inlined into a call with a short array whose length it cannot
// compute (a 16-bit C string, say), warns about the heap path's copy although
// that path only runs for longer texts.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    // Store n characters into an empty value, short or in a new block.
    void assign_new(const C* p, std::uint32_t n) {
        if (n <= short_limit) {
            m_rep.s.flags = 0;
            m_rep.s.len = static_cast<unsigned char>(n);
            if (n) std::memcpy(m_rep.s.chars, p, n * sizeof(C));
            m_rep.s.chars[n] = C();
            return;
        }
        Block* b = allocate(std::uint64_t(n) + 1u);
        C* d = block_chars(b);
        std::memcpy(d, p, n * sizeof(C));
        d[n] = C();
        m_rep.h.offset_word = 1u;
        m_rep.h.length = n;
        m_rep.h.ptr = d;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    // Before any write into the characters: a shared value gets a block of its own
    // with the same room.
    void make_exclusive() {
        if (!is_shared()) return;
        const std::uint32_t len = length32();
        Block* b = allocate(std::uint64_t(room()) + 1u);
        C* d = block_chars(b);
        std::memcpy(d, m_rep.h.ptr, len * sizeof(C));
        std::memset(d + len, 0, (b->capacity - len) * sizeof(C));
        release();
        m_rep.h.offset_word = 1u;
        m_rep.h.ptr = d;
    }

    void terminate() {
        if (chars()[length32()] == C()) return;
        make_exclusive();
        mutable_chars()[length32()] = C();
    }

    static void check_total(std::uint32_t len, size_type count, const char* what) {
        if (count > max_length || std::uint64_t(len) + count > max_length) throw std::overflow_error(what);
    }

    bool owns(const C* p) const noexcept {
        if (is_heap()) {
            const C* first = block_chars(block());
            return p >= first && p < first + block()->capacity;
        }
        return p >= m_rep.s.chars && p < m_rep.s.chars + 14 / sizeof(C);
    }

    // The source of insert and replace when it may lie in the value's own storage:
    // copied aside when the edit could overwrite or reallocate it before it is read,
    // and kept alive by an extra reference when the block is shared.
    class SourceGuard {
    public:
        SourceGuard(qn_basic_xmutable_string_base& s, const C* p, size_type count, size_type pos,
                    std::int64_t delta)
            : m_p(p) {
            if (!s.owns(p)) return;
            if (s.is_shared()) {
                m_block = s.block();
                add_ref(m_block);
                return;
            }
            const bool must_grow = delta > 0 && s.length32() + std::uint64_t(delta) > s.room();
            const bool overlaps = p + count > s.chars() + pos;
            if (must_grow || overlaps) {
                m_copy = static_cast<C*>(std::malloc(count * sizeof(C)));
                if (!m_copy) throw std::bad_alloc();
                std::memcpy(m_copy, p, count * sizeof(C));
                m_p = m_copy;
            }
        }
        ~SourceGuard() {
            std::free(m_copy);
            if (m_block) drop_ref(m_block);
        }
        SourceGuard(const SourceGuard&) = delete;
        SourceGuard& operator=(const SourceGuard&) = delete;
        const C* data() const noexcept { return m_p; }

    private:
        const C* m_p;
        C* m_copy = nullptr;
        Block* m_block = nullptr;
    };
};

template <class C>
class qn_basic_mutable_string : public qn_basic_xmutable_string_base<C> {
    typedef qn_basic_xmutable_string_base<C> base;

public:
    using base::base;
    qn_basic_mutable_string() noexcept = default;
    qn_basic_mutable_string(const base& b) noexcept : base(b) {}        // NOLINT
    qn_basic_mutable_string(base&& b) noexcept : base(std::move(b)) {}  // NOLINT

    qn_basic_mutable_string substr(std::size_t pos, std::size_t count = base::npos) const& {
        qn_basic_mutable_string r;
        this->substr_into(r, pos, count);
        return r;
    }
    qn_basic_mutable_string substr(std::size_t pos, std::size_t count = base::npos) && {
        qn_basic_mutable_string r;
        this->substr_into(r, pos, count);
        this->release_and_clear();
        return r;
    }

    void set_at(std::size_t pos, C ch) {
        if (pos >= this->length32())
            throw std::out_of_range("qn_basic_mutable_string::set_at(pos, ch) out-of-range exception");
        if (this->chars()[pos] == ch) return;
        this->make_exclusive();
        this->mutable_chars()[pos] = ch;
        this->terminate();
    }

    // Lets a caller (a system call, say) write count characters straight into the
    // value; end_exclusive_writing sets the final length.
    C* begin_exclusive_writing(std::size_t count) {
        const std::uint32_t len = this->length32();
        if (count < len) {
            this->set_length(static_cast<std::uint32_t>(count));
        } else if (count > len) {
            if (count > base::max_length)
                throw std::overflow_error("qn_basic_xmutable_string_base::grow(capa) overflow exception");
            this->grow(static_cast<std::ptrdiff_t>(count - len));
            this->make_exclusive();
            this->set_length(static_cast<std::uint32_t>(count));
        }
        this->make_exclusive();
        return this->mutable_chars();
    }

    void end_exclusive_writing(C* p, std::size_t count) {
        if (this->is_shared())
            throw std::logic_error(
                "qn_basic_mutable_string::end_exclusive_writing(p, count) non-exclusive exception");
        if (p != this->chars() || count > this->length32())
            throw std::out_of_range(
                "qn_basic_mutable_string::end_exclusive_writing(p, count) out-of-range exception");
        if (count < this->length32()) this->set_length(static_cast<std::uint32_t>(count));
        this->terminate();
    }
};

static_assert(sizeof(qn_basic_mutable_string<char>) == 16, "the exported string is 16 bytes");
static_assert(sizeof(qn_basic_mutable_string<qn_utf16_char>) == 16, "the exported string is 16 bytes");

template <class C>
inline qn_basic_mutable_string<C> operator+(const qn_basic_xmutable_string_base<C>& a,
                                            const qn_basic_xmutable_string_base<C>& b) {
    qn_basic_mutable_string<C> r(a);
    r.append(b);
    return r;
}
template <class C>
inline qn_basic_mutable_string<C> operator+(const qn_basic_xmutable_string_base<C>& a, const C* b) {
    qn_basic_mutable_string<C> r(a);
    r.append(b);
    return r;
}

// Hash functor for unordered containers keyed by the string type.
struct qn_mutable_string_hash {
    template <class C>
    std::size_t operator()(const qn_basic_xmutable_string_base<C>& s) const noexcept {
        return static_cast<std::size_t>(s.hash());
    }
};

namespace std {
template <class C>
struct hash<qn_basic_mutable_string<C>> {
    std::size_t operator()(const qn_basic_mutable_string<C>& s) const noexcept {
        return static_cast<std::size_t>(s.hash());
    }
};
}  // namespace std

typedef qn_basic_mutable_string<char> qn_mutable_string;
typedef qn_basic_mutable_string<qn_utf16_char> qn_mutable_u16string;

#endif  // VCCBS_MUTABLE_STRING_H
