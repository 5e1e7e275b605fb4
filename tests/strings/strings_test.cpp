// The string type: layout of both forms and of the block, sharing and copy on
// write, growth, every editing operation against std::basic_string, the limits,
// every exception text and the value left unchanged by a throw, and the hash.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "string_probe.h"

using namespace strings_test;

namespace {

// Checks the string type for char and qn_utf16_char against figures held in a small traits table.
// Values are built with make(), then read raw through probe() for form, offset, reference count
// and block size, and through contents() for their text. The editing tables go through
// checkEdit(), which uses prepare() to put the value in several sharing states, applies one edit
// to it and the matching edit to a std::basic_string, and compares text, exceptions and the other
// sharer. The failure tests compare the raw bytes and the count before and after a throw. Raw
// checks of a window come before c_str(), because that call may rewrite it.
template <class C>
struct Traits;
template <>
struct Traits<char> {
    // Of the 16 bytes, one holds the form flag and one the length, which leaves 14 bytes of text:
    // 13 chars and the terminator.
    static constexpr std::uint32_t shortLimit = 13;
    // The short room plus half of it: 13 + 6 = 19, which with the terminator fills a block of 20
    // slots.
    static constexpr std::uint32_t firstRoom = 19;
    static constexpr std::uint32_t unit = 4;  // slots are rounded to a multiple of this
};
template <>
struct Traits<qn_utf16_char> {
    // The same 14 bytes hold seven two-byte units: six characters and the terminator.
    static constexpr std::uint32_t shortLimit = 6;
    static constexpr std::uint32_t firstRoom = 9;
    // Two units of two bytes come to four bytes, the same byte granularity as four chars.
    static constexpr std::uint32_t unit = 2;
};

// Integer division drops the remainder, so adding unit - 1 first moves a partial unit up to the
// next multiple: 15 with unit 4 gives 18 / 4 * 4 = 16, while 16 gives 19 / 4 * 4 = 16 and stays as
// it is.
std::uint32_t roundUp(std::uint32_t n, std::uint32_t unit) { return (n + unit - 1) / unit * unit; }

// Holds no state, only the types a test needs for its character type. The tests reach them through
// TestFixture, with typename because they depend on the type parameter.
template <class C>
class StringTest : public ::testing::Test {
public:
    typedef qn_basic_mutable_string<C> S;
    typedef std::basic_string<C> Std;
    typedef Traits<C> T;
};

typedef ::testing::Types<char, qn_utf16_char> CharTypes;
TYPED_TEST_SUITE(StringTest, CharTypes);

// Reads the slot just past the text through data(), not c_str(), since c_str() would put the
// terminator there and hide its absence. For a window that slot is the next character of the
// shared block: a window of 20 at offset 3 reads block character 23.
template <class C>
bool terminatedAt(const qn_basic_xmutable_string_base<C>& s) {
    return s.data()[s.size()] == C();
}

// ---- layout --------------------------------------------------------------

TYPED_TEST(StringTest, EmptyValueIsSixteenZeroBytes) {
    typedef typename TestFixture::S S;
    const std::array<unsigned char, 16> zero{};
    // Six ways to reach the empty value must end in the same bytes: default construction, a null
    // pointer with no count, with a negative and with a positive count, and being the source of a
    // move construction or a move assignment. A null pointer therefore wins over a positive count
    // such as 20, and nothing is read.
    S def;
    S fromNull(static_cast<const TypeParam*>(nullptr));
    S fromNullCount(static_cast<const TypeParam*>(nullptr), -1);
    S fromNullPositive(static_cast<const TypeParam*>(nullptr), 20);
    S moved(make(text<TypeParam>(30)));
    S target(std::move(moved));
    S assignedFrom(make(text<TypeParam>(30)));
    S assignedTo;
    assignedTo = std::move(assignedFrom);
    for (const S* s : {&def, &fromNull, &fromNullCount, &fromNullPositive, &moved, &assignedFrom}) {
        EXPECT_EQ(probe(*s).bytes, zero);
        EXPECT_TRUE(s->empty());
        EXPECT_EQ(s->c_str()[0], TypeParam());
    }
    // The single reference went over with the move. A count of 2 here would mean the emptied
    // source still held the block, and the block would leak.
    EXPECT_EQ(refs(target), 1u);
    EXPECT_EQ(refs(assignedTo), 1u);
}

TYPED_TEST(StringTest, ShortFormHoldsUpToTheLimitInline) {
    typedef typename TestFixture::T T;
    // The last length fills the value completely. With 13 chars the text takes bytes 2 to 14 and
    // the terminator byte 15; with six units the text takes bytes 2 to 13 and the terminator bytes
    // 14 and 15.
    for (std::uint32_t n : {1u, 2u, T::shortLimit - 1, T::shortLimit}) {
        SCOPED_TRACE(n);
        const auto src = text<TypeParam>(n);
        auto s = make(src);
        const Probe p = probe(s);
        EXPECT_FALSE(p.heap);
        EXPECT_EQ(p.bytes[0], 0u);
        EXPECT_EQ(p.bytes[1], n);
        EXPECT_EQ(std::memcmp(p.bytes.data() + 2, src.data(), n * sizeof(TypeParam)), 0);
        TypeParam after;
        // Copied out with memcpy because the bytes are an unsigned char array, which must not be
        // read through a pointer to a wider character type.
        std::memcpy(&after, p.bytes.data() + 2 + n * sizeof(TypeParam), sizeof after);
        EXPECT_EQ(after, TypeParam());
        EXPECT_EQ(s.capacity(), T::shortLimit);
        EXPECT_FALSE(s.is_shared());
        EXPECT_EQ(contents(s), src);
    }
}

TYPED_TEST(StringTest, HeapFormAndBlockHeader) {
    typedef typename TestFixture::T T;
    // The first three lengths straddle a rounding step. For char, 14 and 15 characters need 15 and
    // 16 slots and both get 16, while 16 characters need 17 slots and get 20. For UTF-16, 7
    // characters get 8 slots, and 8 and 9 both get 10.
    for (std::uint32_t n : {T::shortLimit + 1, T::shortLimit + 2, T::shortLimit + 3, 40u, 100u}) {
        SCOPED_TRACE(n);
        const auto src = text<TypeParam>(n);
        auto s = make(src);
        const Probe p = probe(s);
        ASSERT_TRUE(p.heap);
        // The low bit marks the heap form and the bits above it hold the offset in characters, so
        // text at the start of its block gives 0 * 2 + 1 = 1.
        EXPECT_EQ(p.offsetWord, 1u);
        EXPECT_EQ(p.length, n);
        EXPECT_EQ(p.refs, 1u);
        EXPECT_EQ(p.capacity, roundUp(n + 1, T::unit));
        EXPECT_EQ(p.ptr, reinterpret_cast<const unsigned char*>(s.data()));
        // The block header counts slots including the terminator; capacity() counts characters
        // without it.
        EXPECT_EQ(s.capacity(), p.capacity - 1);
        EXPECT_TRUE(terminatedAt(s));
        EXPECT_EQ(contents(s), src);
    }
}

TEST(StringLayout, BlockSizesOfTheNamedCases) {
    // 14 chars: a block of 16 slots; 7 UTF-16 units: 8 slots.
    EXPECT_EQ(probe(make(text<char>(14))).capacity, 16u);
    EXPECT_FALSE(probe(make(text<char>(13))).heap);
    EXPECT_EQ(probe(make(text<qn_utf16_char>(7))).capacity, 8u);
    EXPECT_FALSE(probe(make(text<qn_utf16_char>(6))).heap);
}

TYPED_TEST(StringTest, ConstructionFromCountKeepsEmbeddedNuls) {
    const TypeParam chars[] = {'a', 0, 'b', 0, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 0};
    // Three characters stay in the short form and sixteen need a block for both character types,
    // so both construction paths must copy by count and not stop at a NUL.
    for (std::ptrdiff_t n : {std::ptrdiff_t(3), std::ptrdiff_t(16)}) {
        typename TestFixture::S s(chars, n);
        EXPECT_EQ(contents(s), typename TestFixture::Std(chars, static_cast<std::size_t>(n)));
    }
    // A negative count means "up to the first NUL", so the text is just "a", the same as with the
    // constructor that takes no count.
    typename TestFixture::S upToNul(chars, -1);
    EXPECT_EQ(upToNul.size(), 1u);
    typename TestFixture::S fromC(chars);
    EXPECT_EQ(fromC.size(), 1u);
}

// ---- copies and assignment ------------------------------------------------

TYPED_TEST(StringTest, CopySharesTheBlock) {
    typedef typename TestFixture::S S;
    S a = make(text<TypeParam>(40));
    {
        S b(a);
        // Equal bytes mean the same pointer, offset and length: copying a heap value allocates
        // nothing and only raises the count in the block header.
        EXPECT_EQ(probe(b).bytes, probe(a).bytes);
        EXPECT_EQ(refs(a), 2u);
        EXPECT_TRUE(a.is_shared());
        EXPECT_TRUE(b.is_shared());
        S c = b;
        EXPECT_EQ(refs(a), 3u);
    }
    EXPECT_EQ(refs(a), 1u);
    EXPECT_FALSE(a.is_shared());

    S shortOne = make(text<TypeParam>(3));
    S shortCopy(shortOne);
    EXPECT_EQ(probe(shortCopy).bytes, probe(shortOne).bytes);
    // A short value carries its characters inside itself, so the copy has the same bytes at
    // another address and there is no count to share.
    EXPECT_NE(shortCopy.data(), shortOne.data());
}

TYPED_TEST(StringTest, CopyAssignment) {
    typedef typename TestFixture::S S;
    S x = make(text<TypeParam>(40, 'x'));
    S y = make(text<TypeParam>(30, 'y'));
    S target = x;
    ASSERT_EQ(refs(x), 2u);

    // Another block: the old one loses a reference, the new one gains one.
    target = y;
    EXPECT_EQ(refs(x), 1u);
    EXPECT_EQ(refs(y), 2u);
    EXPECT_EQ(target, y);

    // The same block (a window of it): the count does not change.
    S window = y.substr(2, 20);
    // Twenty characters exceed both short limits, so the substring is a window. The holders of the
    // block are now y, target and window.
    EXPECT_EQ(refs(y), 3u);
    // The target gives up a reference to this block and takes one to the same block, so the count
    // ends at 3 again. What changes is the offset and length, which the comparison of raw bytes
    // shows.
    target = window;
    EXPECT_EQ(refs(y), 3u);
    EXPECT_EQ(probe(target).bytes, probe(window).bytes);

    // Self-assignment.
    const S& same = target;
    target = same;
    EXPECT_EQ(refs(y), 3u);
    // The text of y starts at 'y' and wraps after 'z', so skipping two characters leaves a run
    // that starts at 'a'.
    EXPECT_EQ(contents(target), text<TypeParam>(20, 'a'));

    // A short source releases the target's reference.
    target = make(text<TypeParam>(2));
    // Left are y and window; the short value now in target holds no block.
    EXPECT_EQ(refs(y), 2u);
    EXPECT_FALSE(probe(target).heap);
    EXPECT_EQ(contents(target), text<TypeParam>(2));
}

TYPED_TEST(StringTest, MoveLeavesEmptyAndKeepsTheCount) {
    typedef typename TestFixture::S S;
    S a = make(text<TypeParam>(40));
    const Probe before = probe(a);
    S b(std::move(a));
    EXPECT_EQ(probe(b).bytes, before.bytes);
    EXPECT_EQ(refs(b), 1u);
    EXPECT_TRUE(a.empty());  // NOLINT: moved-from state is specified
    S c = make(text<TypeParam>(20));
    // The target already owns a block of its own here, which the assignment has to release before
    // or while it takes over the other. The single reference travels from a through b to c with
    // the count still at 1.
    c = std::move(b);
    EXPECT_EQ(probe(c).bytes, before.bytes);
    EXPECT_EQ(refs(c), 1u);
}

// ---- substr ----------------------------------------------------------------

TYPED_TEST(StringTest, LongSubstrIsAWindowTerminatedOnDemand) {
    typedef typename TestFixture::S S;
    const auto src = text<TypeParam>(40);
    S s = make(src);
    S w = s.substr(3, 20);
    const Probe p = probe(w);
    ASSERT_TRUE(p.heap);
    // Offset 3 is stored as 3 * 2 + 1 = 7.
    EXPECT_EQ(p.offsetWord, 7u);  // offset 3
    EXPECT_EQ(p.length, 20u);
    EXPECT_EQ(w.data(), s.data() + 3);
    EXPECT_EQ(refs(s), 2u);
    EXPECT_FALSE(terminatedAt(w));
    // The room of a window runs from its offset to the end of the block, less the terminator. For
    // char the 40 characters sit in 44 slots, which leaves 44 - 3 - 1 = 40.
    EXPECT_EQ(w.capacity(), probe(s).capacity - 3 - 1);

    // Terminating the window in place would put a NUL over character 23 of s. The block is shared,
    // so c_str() first moves the window to a block of its own, at offset 0, and drops its
    // reference to the old one. Pointers taken from w.data() before the call no longer point into
    // w.
    const TypeParam* z = w.c_str();
    EXPECT_EQ(z[20], TypeParam());
    EXPECT_NE(z, s.data() + 3);
    EXPECT_EQ(probe(w).offsetWord, 1u);
    EXPECT_EQ(refs(w), 1u);
    EXPECT_EQ(refs(s), 1u);
    EXPECT_EQ(contents(w), src.substr(3, 20));
    EXPECT_EQ(contents(s), src);
    EXPECT_TRUE(terminatedAt(s));
}

TYPED_TEST(StringTest, ExclusiveWindowIsTerminatedInPlace) {
    typedef typename TestFixture::S S;
    S w = make(text<TypeParam>(40)).substr(3, 20);  // the source is gone
    EXPECT_EQ(refs(w), 1u);
    const TypeParam* before = w.data();
    // With nobody else holding the block, the NUL may overwrite the old character 23, so the text
    // keeps its address and no copy is made.
    EXPECT_EQ(w.c_str(), before);
    EXPECT_TRUE(terminatedAt(w));
    EXPECT_EQ(contents(w), text<TypeParam>(40).substr(3, 20));
}

TYPED_TEST(StringTest, SubstrTable) {
    typedef typename TestFixture::S S;
    typedef typename TestFixture::T T;
    const auto src = text<TypeParam>(40);
    struct Case {
        std::size_t pos, count;
        bool window;
    };
    // The result is a window exactly when more characters than the short limit remain after
    // clamping. Position 26 leaves 14 characters, a window for both types; 40 - shortLimit leaves
    // exactly the limit, which is copied inline although 99 were asked for. Position 40 equals the
    // size, which is allowed and gives an empty value.
    const Case cases[] = {
        {0, T::shortLimit, false},
        {0, T::shortLimit + 1, true},
        {40, 5, false},
        {40, 0, false},
        {39, S::npos, false},
        {0, S::npos, true},
        {10, 0, false},
        {26, S::npos, true},
        {40 - T::shortLimit, 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pos << "," << c.count);
        S s = make(src);
        S r = s.substr(c.pos, c.count);
        EXPECT_EQ(contents(r), src.substr(c.pos, c.count));
        EXPECT_EQ(probe(r).heap, c.window);
        EXPECT_EQ(refs(s), c.window ? 2u : 1u);
        // On an rvalue the result may take over the source's reference, and the source is left
        // empty even when the result is a short copy.
        S moved = std::move(s).substr(c.pos, c.count);
        EXPECT_EQ(contents(moved), src.substr(c.pos, c.count));
        EXPECT_EQ(probe(s).bytes, (std::array<unsigned char, 16>{}));
        // For a window, r and moved are now the two holders, since s has given up its reference.
        // For a short result r has no block, which refs() reports as 0.
        EXPECT_EQ(refs(r), c.window ? 2u : 0u);
    }
    S shortSrc = make(text<TypeParam>(5));
    EXPECT_EQ(contents(shortSrc.substr(1, 3)), text<TypeParam>(5).substr(1, 3));
}

// ---- growth ----------------------------------------------------------------

TYPED_TEST(StringTest, GrowthPolicyByPushBack) {
    typedef typename TestFixture::T T;
    // Room after each block change while appending one character at a time: the
    // first heap room, then room + room / 2 at a time, rounded by the block.
    auto s = make(text<TypeParam>(T::shortLimit));
    std::uint32_t room = T::shortLimit;
    std::vector<std::uint32_t> rooms;
    for (int i = 0; i < 300; ++i) {
        s.push_back(static_cast<TypeParam>('0' + i % 10));
        if (s.capacity() != room) {
            const Probe p = probe(s);
            // For char the room goes from 13 to 19, then 19 + 9 = 28 is asked, which with the
            // terminator needs 29 slots and gets 32, so the room becomes 31. For UTF-16 it goes
            // from 6 to 9, then 9 + 4 = 13 fits 14 slots exactly. The slots gained by rounding
            // count as room and feed the next step.
            const std::uint32_t asked = room == T::shortLimit ? T::firstRoom : room + room / 2;
            EXPECT_EQ(p.capacity, roundUp(asked + 1, T::unit)) << "after room " << room;
            EXPECT_EQ(s.capacity(), p.capacity - 1);
            room = static_cast<std::uint32_t>(s.capacity());
            rooms.push_back(room);
        }
        EXPECT_TRUE(terminatedAt(s));
    }
    ASSERT_GE(rooms.size(), 2u);
    if (sizeof(TypeParam) == 1) {
        EXPECT_EQ(rooms[0], 19u);  // block of 20 slots
        EXPECT_EQ(rooms[1], 31u);  // 28 asked, block of 32 slots
    } else {
        EXPECT_EQ(rooms[0], 9u);
        EXPECT_EQ(rooms[1], 13u);
    }
}

TYPED_TEST(StringTest, GrowAndReserve) {
    typedef typename TestFixture::S S;
    typedef typename TestFixture::T T;
    S s = make(text<TypeParam>(5));
    s.grow(0);
    s.grow(-5);
    // Length 5 plus this amount is exactly the short limit, so the value still fits inline; zero
    // and negative amounts ask for nothing.
    s.grow(T::shortLimit - 5);
    EXPECT_FALSE(probe(s).heap);
    // One character more than fits. The need, 14 for char or 7 for UTF-16, is below the growth
    // policy's 19 or 9, so the policy decides the room.
    s.grow(T::shortLimit - 4);
    EXPECT_EQ(s.capacity(), T::firstRoom);
    s.grow(100);  // more than the policy: exactly length + n
    EXPECT_EQ(probe(s).capacity, roundUp(5 + 100 + 1, T::unit));
    EXPECT_EQ(contents(s), text<TypeParam>(5));

    // reserve at or below the room: nothing, a shared value stays shared.
    S big = make(text<TypeParam>(40));
    S sharer = big;
    big.reserve(10);
    // Asking for exactly the present room is still no request to grow, so the block must not be
    // copied and the count stays at 2.
    big.reserve(big.capacity());
    EXPECT_EQ(refs(big), 2u);
    // Above: a block of its own with capa + 1 slots, NUL-filled, offset 0.
    S window = big.substr(5, 30);
    // The window leaves the shared block, so the count of big falls from 3 back to 2. For char,
    // 201 slots are rounded up to 204; for UTF-16, to 202.
    window.reserve(200);
    EXPECT_EQ(probe(window).offsetWord, 1u);
    EXPECT_EQ(probe(window).capacity, roundUp(201, T::unit));
    EXPECT_EQ(refs(window), 1u);
    EXPECT_EQ(refs(big), 2u);
    EXPECT_EQ(contents(window), text<TypeParam>(40).substr(5, 30));
    for (std::uint32_t i = 30; i < 201; ++i) EXPECT_EQ(window.data()[i], TypeParam()) << i;
    S shortOne = make(text<TypeParam>(3));
    // reserve() takes the amount as given and does not apply the growth policy: 14 chars get 16
    // slots here, not the 20 that grow() would choose.
    shortOne.reserve(T::shortLimit + 1);
    EXPECT_TRUE(probe(shortOne).heap);
    EXPECT_EQ(probe(shortOne).capacity, roundUp(T::shortLimit + 2, T::unit));
}

// ---- copy on write ---------------------------------------------------------

TYPED_TEST(StringTest, WriteToASharedValueCopiesWithTheSameRoom) {
    typedef typename TestFixture::S S;
    const auto src = text<TypeParam>(40);
    S a = make(src);
    a.reserve(60);
    S b = a;
    // There is room for one more character, but the block is shared, so the write has to copy it
    // first. The copy keeps the reserved room instead of shrinking to the length, which would make
    // the next appends reallocate.
    b.push_back('!');
    EXPECT_EQ(refs(a), 1u);
    EXPECT_EQ(refs(b), 1u);
    EXPECT_EQ(b.capacity(), a.capacity());
    EXPECT_EQ(contents(a), src);
    EXPECT_EQ(contents(b), src + TypeParam('!'));

    // An exclusive value is written in place.
    const TypeParam* p = b.data();
    b.push_back('?');
    EXPECT_EQ(b.data(), p);
}

TYPED_TEST(StringTest, SetAt) {
    typedef typename TestFixture::S S;
    const auto src = text<TypeParam>(40);
    S a = make(src);
    S b = a;
    // Writing the character that is already there changes nothing, so the value must not detach
    // from its sharer.
    b.set_at(4, src[4]);
    EXPECT_TRUE(b.is_shared());
    EXPECT_EQ(b.data(), a.data());
    b.set_at(4, 'Z');
    EXPECT_FALSE(b.is_shared());
    EXPECT_FALSE(a.is_shared());
    EXPECT_EQ(contents(a), src);
    auto expected = src;
    expected[4] = 'Z';
    EXPECT_EQ(contents(b), expected);
    EXPECT_TRUE(terminatedAt(b));

    S shortOne = make(text<TypeParam>(3));
    shortOne.set_at(2, 'Q');
    EXPECT_EQ(shortOne.data()[2], TypeParam('Q'));
}

// ---- editing against std::basic_string -------------------------------------

// How the value to edit is prepared: each state takes other paths through the
// sharing, window and in-place cases.
enum class Form { Fresh, Shared, Window, ExclusiveWindow, Roomy };

// A prepared value together with what proves that editing it left the other sharer alone. For the
// fresh, roomy and exclusive-window forms keep is empty.
template <class C>
struct Subject {
    qn_basic_mutable_string<C> value;
    qn_basic_mutable_string<C> keep;  // the other sharer, when there is one
    std::basic_string<C> keepText;
};

template <class C>
Subject<C> prepare(const std::basic_string<C>& src, Form form) {
    Subject<C> s;
    switch (form) {
        case Form::Fresh:
            s.value = make(src);
            break;
        case Form::Shared:
            s.value = make(src);
            s.keep = s.value;
            break;
        case Form::Window:
        case Form::ExclusiveWindow: {
            // The text is embedded with other characters on both sides, so a window onto it starts
            // at offset 3 and is followed by 'x', not by a NUL. An edit that strays outside the
            // window, or forgets the terminator, then shows.
            std::basic_string<C> outer = text<C>(3, 'x') + src + text<C>(4, 'x');
            s.keep = make(outer);
            // At or below the short limit substr() would give an inline copy anyway, so the value
            // is made directly and is an ordinary short one.
            s.value = src.size() > Traits<C>::shortLimit ? s.keep.substr(3, src.size()) : make(src);
            // Dropping the outer string leaves the window as the sole holder, still at offset 3,
            // which allows edits in place.
            if (form == Form::ExclusiveWindow) s.keep = qn_basic_mutable_string<C>();
            break;
        }
        case Form::Roomy:
            s.value = make(src);
            s.value.reserve(src.size() + 50);
            break;
    }
    // Taken after the switch, because the exclusive-window form has just emptied keep.
    s.keepText = contents(s.keep);
    return s;
}

const Form kForms[] = {Form::Fresh, Form::Shared, Form::Window, Form::ExclusiveWindow, Form::Roomy};

// Runs one edit over five lengths times five forms, 25 subjects in a call. The lengths cover
// empty, short, exactly full inline, and two heap sizes. The model decides what is expected: if it
// throws std::out_of_range, the edit must throw too and leave the text as it was. A model stricter
// than std::basic_string has to throw that type itself.
template <class C>
void checkEdit(const char* what, const std::function<void(qn_basic_mutable_string<C>&)>& edit,
               const std::function<void(std::basic_string<C>&)>& model) {
    for (std::size_t len : {std::size_t(0), std::size_t(5), std::size_t(Traits<C>::shortLimit),
                            std::size_t(20), std::size_t(40)}) {
        for (Form form : kForms) {
            SCOPED_TRACE(::testing::Message() << what << " len " << len << " form " << int(form));
            const auto src = text<C>(len);
            std::basic_string<C> expected = src;
            bool modelThrew = false;
            try {
                // The model runs before the subject is built, so a throw from it is known before
                // the string under test is touched.
                model(expected);
            } catch (const std::out_of_range&) {
                modelThrew = true;
            }
            Subject<C> s = prepare(src, form);
            if (modelThrew) {
                EXPECT_THROW(edit(s.value), std::out_of_range);
                EXPECT_EQ(contents(s.value), src);
            } else {
                edit(s.value);
                EXPECT_EQ(contents(s.value), expected);
                // An edit that changes nothing leaves a window as it was.
                if (expected != src) {
                    EXPECT_TRUE(terminatedAt(s.value));
                }
            }
            // Holds after failed edits as well as after good ones: writing through a shared block
            // would show up here as a changed sharer.
            EXPECT_EQ(contents(s.keep), s.keepText);
        }
    }
}

TYPED_TEST(StringTest, InsertTable) {
    typedef typename TestFixture::S S;
    typedef typename TestFixture::Std Std;
    struct Case {
        std::size_t pos;
        std::size_t n;
    };
    // Positions relative to whatever length the subject has (clamped by the model).
    for (std::size_t pos : {std::size_t(0), std::size_t(2), std::size_t(5), std::size_t(13), std::size_t(40),
                            std::size_t(41)}) {
        // A position beyond the length makes the model throw, as 13 does for length 5 and 41 for
        // every length. This includes n = 0, so the position has to be checked before an empty
        // insertion returns early.
        for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(30)}) {
            const Std ins = text<TypeParam>(n, 'K');
            checkEdit<TypeParam>(
                "insert", [&](S& s) { s.insert(pos, ins.data(), ins.size()); },
                [&](Std& m) { m.insert(pos, ins); });
            checkEdit<TypeParam>(
                "insert fill", [&](S& s) { s.insert(pos, n, TypeParam('#')); },
                [&](Std& m) { m.insert(pos, n, TypeParam('#')); });
        }
    }
}

TYPED_TEST(StringTest, InsertFromOwnCharacters) {
    typedef typename TestFixture::S S;
    typedef typename TestFixture::Std Std;
    // (pos, from, count) with the source inside the value itself: before, across
    // and after the insertion point, the whole text (doubling), an empty prefix.
    struct Case {
        std::size_t pos, from, count;
    };
    // Counts and positions of 99 are clamped to mean "to the end". {1, 2, 3} on "abcde" inserts
    // "cde" at 1 and must give "acdebcde", although opening the gap moves the source itself.
    const Case cases[] = {{0, 0, 99}, {0, 2, 3}, {3, 0, 5}, {1, 2, 3}, {4, 2, 99}, {99, 0, 99}, {2, 4, 1}};
    for (const Case& c : cases) {
        checkEdit<TypeParam>(
            "insert own",
            [&](S& s) {
                const std::size_t pos = std::min(c.pos, s.size());
                const std::size_t from = std::min(c.from, s.size());
                const std::size_t count = std::min(c.count, s.size() - from);
                s.insert(pos, s.data() + from, count);
            },
            [&](Std& m) {
                const std::size_t pos = std::min(c.pos, m.size());
                const std::size_t from = std::min(c.from, m.size());
                // Std(m, from, c.count) is a separate copy made before the insertion, so the model
                // uses the text as it stood before the edit.
                m.insert(pos, Std(m, from, c.count));
            });
    }
    // The named case: inserting all of a string into itself doubles it; so does s += s.
    S s = make(text<TypeParam>(20));
    s.insert(0, s.data(), s.size());
    EXPECT_EQ(contents(s), text<TypeParam>(20) + text<TypeParam>(20));
    S t = make(text<TypeParam>(4));
    // The length goes from 4 to 8 to 16. UTF-16 leaves the inline form in the first step and char
    // in the second, so the source characters lie inside the very value that is changing form.
    t += t;
    t += t;
    EXPECT_EQ(contents(t), text<TypeParam>(4) + text<TypeParam>(4) + text<TypeParam>(4) + text<TypeParam>(4));
}

TYPED_TEST(StringTest, ReplaceTable) {
    typedef typename TestFixture::S S;
    typedef typename TestFixture::Std Std;
    for (std::size_t pos :
         {std::size_t(0), std::size_t(3), std::size_t(13), std::size_t(20), std::size_t(41)}) {
        for (std::ptrdiff_t number : {std::ptrdiff_t(-1), std::ptrdiff_t(0), std::ptrdiff_t(2),
                                      std::ptrdiff_t(17), std::ptrdiff_t(40)}) {
            for (std::size_t n : {std::size_t(0), std::size_t(2), std::size_t(25)}) {
                const Std with = text<TypeParam>(n, 'M');
                checkEdit<TypeParam>(
                    "replace", [&](S& s) { s.replace(pos, number, with.data(), with.size()); },
                    [&](Std& m) {
                        // Checked first, so that m.size() - pos below cannot wrap around.
                        if (pos > m.size()) throw std::out_of_range("pos");
                        // std::basic_string would clamp a count that runs past the end, but the
                        // string refuses it, so the model throws by hand. With position 13 and
                        // number 17, length 20 leaves 7 characters and throws; length 40 leaves 27
                        // and goes through. A negative number means "to the end".
                        if (number >= 0 && static_cast<std::size_t>(number) > m.size() - pos)
                            throw std::out_of_range("range");
                        m.replace(pos, number < 0 ? Std::npos : static_cast<std::size_t>(number), with);
                    });
            }
        }
    }
}

TYPED_TEST(StringTest, ReplaceFromOwnCharacters) {
    typedef typename TestFixture::S S;
    typedef typename TestFixture::Std Std;
    struct Case {
        std::size_t pos, number, from, count;
    };
    // The source lies before, inside, across or after the replaced range. {0, 3, 2, 2} on "abcde"
    // replaces "abc" by "cd" and must give "cdde", although the 'c' it reads belongs to the range
    // being overwritten. {0, 1, 0, 99} replaces the first character by the whole text, so the
    // value grows while it is its own source.
    const Case cases[] = {{0, 1, 0, 99}, {0, 3, 2, 2},  {2, 1, 0, 6},  {1, 4, 3, 2}, {5, 3, 0, 1},
                          {0, 5, 1, 3},  {4, 0, 0, 99}, {0, 99, 3, 2}, {3, 2, 8, 12}};
    for (const Case& c : cases) {
        checkEdit<TypeParam>(
            "replace own",
            [&](S& s) {
                const std::size_t pos = std::min(c.pos, s.size());
                const std::size_t number = std::min(c.number, s.size() - pos);
                const std::size_t from = std::min(c.from, s.size());
                const std::size_t count = std::min(c.count, s.size() - from);
                s.replace(pos, static_cast<std::ptrdiff_t>(number), s.data() + from, count);
            },
            [&](Std& m) {
                const std::size_t pos = std::min(c.pos, m.size());
                const std::size_t from = std::min(c.from, m.size());
                // No clamping of c.number is needed here, since std::basic_string::replace stops
                // at the end by itself; the edit above has to clamp because the string would
                // throw.
                m.replace(pos, c.number, Std(m, from, c.count));
            });
    }
}

TYPED_TEST(StringTest, EraseTable) {
    typedef typename TestFixture::S S;
    typedef typename TestFixture::Std Std;
    for (std::size_t pos : {std::size_t(0), std::size_t(1), std::size_t(5), std::size_t(13), std::size_t(20),
                            std::size_t(41)}) {
        for (std::ptrdiff_t number :
             {std::ptrdiff_t(-1), std::ptrdiff_t(-7), std::ptrdiff_t(0), std::ptrdiff_t(1), std::ptrdiff_t(8),
              std::ptrdiff_t(40), PTRDIFF_MAX}) {
            checkEdit<TypeParam>(
                "erase", [&](S& s) { s.erase(pos, number); },
                [&](Std& m) {
                    if (pos > m.size()) throw std::out_of_range("pos");
                    // Compares with the characters left instead of adding pos and number, so
                    // PTRDIFF_MAX is refused without a sum that could overflow. Both -1 and -7
                    // mean "to the end".
                    if (number >= 0 && static_cast<std::size_t>(number) > m.size() - pos)
                        throw std::out_of_range("range");
                    m.erase(pos, number < 0 ? Std::npos : static_cast<std::size_t>(number));
                });
        }
    }
    checkEdit<TypeParam>(
        "clear", [](S& s) { s.clear(); }, [](Std& m) { m.clear(); });
}

TYPED_TEST(StringTest, EraseAllOfASharedValue) {
    typedef typename TestFixture::S S;
    const auto src = text<TypeParam>(40);
    S a = make(src);
    S b = a;
    const std::size_t room = b.capacity();
    // Erasing everything does not fall back to the all-zero empty value: the result keeps a heap
    // block with length 0, so later appends still find the room.
    b.erase(0, static_cast<std::ptrdiff_t>(b.size()));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.c_str()[0], TypeParam());
    EXPECT_EQ(b.capacity(), room);  // a fresh block of the same room
    EXPECT_EQ(refs(a), 1u);
    EXPECT_EQ(contents(a), src);
}

TYPED_TEST(StringTest, ErasingASuffixOfAnExclusiveValueCopiesNothing) {
    typedef typename TestFixture::S S;
    S a = make(text<TypeParam>(40));
    const TypeParam* p = a.data();
    // Only the length and the terminator at index 30 have to change, so the text stays at its
    // address.
    a.erase(30, -1);
    EXPECT_EQ(a.data(), p);
    EXPECT_EQ(contents(a), text<TypeParam>(30));
    EXPECT_TRUE(terminatedAt(a));
}

TYPED_TEST(StringTest, AppendAndOperators) {
    typedef typename TestFixture::S S;
    typedef typename TestFixture::Std Std;
    const Std a = text<TypeParam>(10), b = text<TypeParam>(20, 'q');
    S s = make(a);
    s += make(b);
    s += TypeParam('!');
    s.append(b.data(), 3);
    s += b.c_str();
    // Appending a null pointer adds nothing, just as constructing from one gives an empty value.
    s.append(static_cast<const TypeParam*>(nullptr));
    EXPECT_EQ(contents(s), a + b + TypeParam('!') + b.substr(0, 3) + b);
    EXPECT_EQ(contents(make(a) + make(b)), a + b);
    EXPECT_EQ(contents(make(a) + b.c_str()), a + b);
    EXPECT_EQ(s.str(), contents(s));
    EXPECT_EQ(s.view(), contents(s));
}

TYPED_TEST(StringTest, FindAndRfind) {
    typedef typename TestFixture::S S;
    const auto src = text<TypeParam>(60);
    S s = make(src);
    EXPECT_EQ(s.find('c'), src.find('c'));
    EXPECT_EQ(s.find('c', 3), src.find('c', 3));
    // A start beyond the end is not an error, unlike a position given to substr() or insert(); the
    // search just finds nothing.
    EXPECT_EQ(s.find('c', 100), S::npos);
    EXPECT_EQ(s.rfind('c'), src.rfind('c'));
    EXPECT_EQ(s.find('#'), S::npos);
    EXPECT_EQ(s.rfind('#'), S::npos);
}

// ---- exclusive writing -----------------------------------------------------

TYPED_TEST(StringTest, ExclusiveWriting) {
    typedef typename TestFixture::S S;
    typedef typename TestFixture::Std Std;
    const Std src = text<TypeParam>(8);
    for (std::size_t count :
         {std::size_t(0), std::size_t(3), std::size_t(8), std::size_t(12), std::size_t(64)}) {
        for (Form form : kForms) {
            SCOPED_TRACE(::testing::Message() << count << " form " << int(form));
            Subject<TypeParam> s = prepare(src, form);
            // Sets the length to count and returns the value's own characters for direct writing,
            // after detaching from any sharer. The counts cover shrinking from 8, keeping the
            // length and growing.
            TypeParam* p = s.value.begin_exclusive_writing(count);
            EXPECT_EQ(s.value.size(), count);
            EXPECT_FALSE(s.value.is_shared());
            EXPECT_EQ(p, s.value.data());
            Std written = src;
            written.resize(count);
            for (std::size_t i = 0; i < count; ++i) p[i] = written[i] = static_cast<TypeParam>('A' + i % 26);
            const std::size_t used = count / 2;
            // Closes the writing with the pointer that begin returned and the number of characters
            // to keep, which may be fewer than announced: of 64 only 32 remain, and the terminator
            // moves to index 32.
            s.value.end_exclusive_writing(p, used);
            EXPECT_EQ(contents(s.value), written.substr(0, used));
            EXPECT_TRUE(terminatedAt(s.value));
            EXPECT_EQ(contents(s.keep), s.keepText);
        }
    }
    // Growing from a short value: the added characters come from a NUL-filled block.
    S fresh = make(text<TypeParam>(2));
    TypeParam* p = fresh.begin_exclusive_writing(40);
    for (std::size_t i = 2; i < 40; ++i) EXPECT_EQ(p[i], TypeParam()) << i;
    fresh.end_exclusive_writing(p, 40);
    EXPECT_EQ(fresh.size(), 40u);
}

// ---- failures --------------------------------------------------------------

// A pointer the compiler cannot trace back to its array: the limit checks below
// pass counts far beyond the buffer, which the string refuses before reading it.
template <class C>
const C* untraced(const C* p) {
    // Emits no instruction. The "+r" operand tells the compiler that p may have been changed, so
    // it can no longer tell which array p points into.
    asm volatile("" : "+r"(p));
    return p;
}

// Returns the message as a std::string copy, because the text of e.what() need not outlive the
// handler. Another std::exception gives a text that matches no expected one, so a wrong type fails
// the comparison. E also catches derived types: asking for std::logic_error accepts
// std::out_of_range too, and then the message tells them apart.
template <class E, class F>
std::string thrownText(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception type: ") + e.what();
    }
    return "nothing thrown";
}

TYPED_TEST(StringTest, EveryFailureTextAndTheValueUnchanged) {
    typedef typename TestFixture::S S;
    typedef TypeParam C;
    const C bufArray[4] = {'a', 'b', 'c', 0};
    const C* buf = untraced(bufArray);
    // 2^40 does not fit the 32-bit length, and cut to 32 bits it would be 0. The check therefore
    // has to come before narrowing, or the call would pass as a request for nothing.
    const std::size_t huge = std::size_t(1) << 40;
    struct Case {
        const char* name;
        int kind;  // 0 overflow_error, 1 out_of_range, 2 logic_error
        std::function<void(S&)> op;
        const char* text;
    };
    const char* kGrow = "qn_basic_xmutable_string_base::grow(capa) overflow exception";
    // The overflow cases sit just past the limit. "grow" asks for a total of 0x80000001 at either
    // length. "insert count" adds 0x7FFFFFFF to 3 characters and reaches 0x80000002, and "replace
    // grow" first takes one away and reaches 0x80000001. The range cases use the nearest bad
    // position, size + 1, or a range that ends one or two past the text, next to huge values that
    // a sum of position and number could wrap.
    const std::vector<Case> cases = {
        {"ctor 2^31", 0, [&](S&) { S t(buf, std::ptrdiff_t(0x80000000)); },
         "qn_basic_xmutable_string_base(p, count) overflow exception"},
        {"ctor huge", 0, [&](S&) { S t(buf, PTRDIFF_MAX); },
         "qn_basic_xmutable_string_base(p, count) overflow exception"},
        {"grow", 0, [](S& s) { s.grow(0x80000000LL - std::ptrdiff_t(s.size()) + 1); }, kGrow},
        {"grow huge", 0, [](S& s) { s.grow(PTRDIFF_MAX); }, kGrow},
        {"reserve", 0, [](S& s) { s.reserve(0x80000000u); },
         "qn_basic_xmutable_string_base::reserve(capa) overflow exception"},
        {"insert count", 0, [&](S& s) { s.insert(0, buf, 0x7FFFFFFFu); }, kGrow},
        {"insert fill", 0, [&](S& s) { s.insert(1, huge, C('x')); }, kGrow},
        {"replace grow", 0, [&](S& s) { s.replace(0, 1, buf, 0x7FFFFFFFu); }, kGrow},
        {"begin_exclusive_writing", 0, [](S& s) { s.begin_exclusive_writing(huge); }, kGrow},
        {"substr", 1, [](S& s) { s.substr(s.size() + 1, 0); },
         "qn_basic_xmutable_string_base::substr(pos, count) out-of-range exception"},
        {"substr rvalue", 1, [](S& s) { std::move(s).substr(s.size() + 1); },
         "qn_basic_xmutable_string_base::substr(pos, count) out-of-range exception"},
        {"insert", 1, [&](S& s) { s.insert(s.size() + 1, buf, 2); },
         "qn_basic_xmutable_string_base::insert(pos, ...) out-of-range exception"},
        {"insert fill pos", 1, [&](S& s) { s.insert(s.size() + 1, 2, C('x')); },
         "qn_basic_xmutable_string_base::insert(pos, ...) out-of-range exception"},
        {"replace pos", 1, [&](S& s) { s.replace(s.size() + 1, -1, buf, 2); },
         "qn_basic_xmutable_string_base::replace(pos, number, ...) out-of-range exception"},
        {"replace end", 1, [&](S& s) { s.replace(1, std::ptrdiff_t(s.size()), buf, 2); },
         "qn_basic_xmutable_string_base::replace(pos, number, ...) out-of-range exception"},
        {"replace huge", 1, [&](S& s) { s.replace(1, PTRDIFF_MAX, buf, 2); },
         "qn_basic_xmutable_string_base::replace(pos, number, ...) out-of-range exception"},
        {"erase pos", 1, [](S& s) { s.erase(s.size() + 1, 0); },
         "qn_basic_xmutable_string_base::erase(pos, number) out-of-range exception"},
        {"erase end", 1, [](S& s) { s.erase(2, std::ptrdiff_t(s.size())); },
         "qn_basic_xmutable_string_base::erase(pos, number) out-of-range exception"},
        {"erase huge pos", 1, [](S& s) { s.erase(std::size_t(-1), -1); },
         "qn_basic_xmutable_string_base::erase(pos, number) out-of-range exception"},
        {"set_at", 1, [](S& s) { s.set_at(s.size(), C('x')); },
         "qn_basic_mutable_string::set_at(pos, ch) out-of-range exception"},
        {"end_exclusive_writing pointer", 1,
         [](S& s) {
             C* p = s.begin_exclusive_writing(s.size());
             // The pointer is compared with the start of the text, so even a pointer into the
             // value's own block is refused.
             s.end_exclusive_writing(p + 1, 0);
         },
         "qn_basic_mutable_string::end_exclusive_writing(p, count) out-of-range exception"},
        {"end_exclusive_writing count", 1,
         [](S& s) {
             C* p = s.begin_exclusive_writing(s.size());
             // The count may not exceed the length announced to begin_exclusive_writing().
             s.end_exclusive_writing(p, s.size() + 1);
         },
         "qn_basic_mutable_string::end_exclusive_writing(p, count) out-of-range exception"},
    };
    for (std::size_t len : {std::size_t(3), std::size_t(40)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " len " << len);
            const auto src = text<C>(len);
            S s = make(src);
            // At length 40 this makes the block shared, so an operation that detaches before it
            // checks its arguments would be noticed. At length 3 both values are inline and the
            // count is 0.
            S sharer = s;
            const Probe before = probe(s);
            std::string what;
            if (c.kind == 0) what = thrownText<std::overflow_error>([&] { c.op(s); });
            if (c.kind == 1) what = thrownText<std::out_of_range>([&] { c.op(s); });
            EXPECT_EQ(what, c.text);
            EXPECT_EQ(contents(s), src);
            // Exclusive writing makes the value exclusive before the check that fails.
            if (std::string(c.name).rfind("end_exclusive", 0) != 0) {
                // Unchanged bytes mean the same block, offset and length, so the checks ran before
                // the value was detached, reallocated or, for substr() on an rvalue, emptied.
                EXPECT_EQ(probe(s).bytes, before.bytes);
                EXPECT_EQ(refs(s), before.refs);
            }
            EXPECT_EQ(contents(sharer), src);
        }
    }
}

TYPED_TEST(StringTest, EndExclusiveWritingOnASharedValue) {
    typedef typename TestFixture::S S;
    S s = make(text<TypeParam>(40));
    TypeParam* p = s.begin_exclusive_writing(40);
    // A copy taken between begin and end shares the block again. Ending the writing would then put
    // the length and terminator on characters the copy also uses, so it is refused and both
    // holders keep the block.
    S copy = s;
    const std::string what = thrownText<std::logic_error>([&] { s.end_exclusive_writing(p, 40); });
    EXPECT_EQ(what, "qn_basic_mutable_string::end_exclusive_writing(p, count) non-exclusive exception");
    EXPECT_EQ(refs(s), 2u);
    EXPECT_EQ(contents(s), text<TypeParam>(40));
}

TYPED_TEST(StringTest, BlocksAboveTheSlotLimitAreRefusedBeforeAllocating) {
    typedef typename TestFixture::S S;
    const TypeParam buf[2] = {'a', 0};
    // 0x7FFFFFFF characters need 0x80000000 slots: too many for a block.
    EXPECT_THROW(S(untraced(buf), std::ptrdiff_t(0x7FFFFFFF)), std::bad_array_new_length);
    S s = make(text<TypeParam>(20));
    const Probe before = probe(s);
    EXPECT_THROW(s.reserve(0x7FFFFFFFu), std::bad_array_new_length);
    // Added to the 20 characters present, this gives a total of 0x7FFFFFFF. That passes the length
    // check, which throws std::overflow_error for larger totals, and fails one step later because
    // the terminator brings the slots to 0x80000000.
    EXPECT_THROW(s.grow(0x7FFFFFFF - 20), std::bad_array_new_length);
    EXPECT_EQ(probe(s).bytes, before.bytes);
    EXPECT_EQ(contents(s), text<TypeParam>(20));
}

// ---- comparison and hash ---------------------------------------------------

TYPED_TEST(StringTest, EqualityAndOrder) {
    typedef typename TestFixture::S S;
    const auto src = text<TypeParam>(40);
    S a = make(src);
    // Same text at offset 3 of a larger block, so the raw bytes differ from those of a and
    // equality has to compare characters.
    S windowed = make(text<TypeParam>(3, 'x') + src).substr(3);
    EXPECT_TRUE(a == windowed);
    EXPECT_FALSE(a != windowed);
    EXPECT_TRUE(a == src.c_str());
    EXPECT_TRUE(src.c_str() == a);
    EXPECT_FALSE(a == src.substr(0, 39).c_str());
    EXPECT_TRUE(S() == static_cast<const TypeParam*>(nullptr));
    EXPECT_TRUE(make(src.substr(0, 5)) < a);  // a prefix sorts first
    EXPECT_FALSE(a < a);
    // Read as a signed char, 0xFF would be -1 and sort before 'a'; compared as unsigned it sorts
    // after every letter.
    const TypeParam high[] = {static_cast<TypeParam>(sizeof(TypeParam) == 1 ? 0xFF : 0xFFFF), 0};
    EXPECT_TRUE(a < S(high));  // unsigned order
    EXPECT_TRUE(S(high) > a);
    std::map<S, int> ordered{{S(high), 1}, {a, 2}, {S(), 3}};
    EXPECT_EQ(ordered.begin()->second, 3);
}

TEST(StringHash, Fnv1aWithSignedWidening) {
    // The hash starts from basis and, for each character, XORs it in and then multiplies by prime
    // modulo 2^64. An empty string goes through no step and returns basis itself.
    const std::uint64_t basis = 0xcbf29ce484222325ull, prime = 0x100000001b3ull;
    EXPECT_EQ(qn_mutable_string().hash(), basis);
    EXPECT_EQ(qn_mutable_u16string().hash(), basis);
    EXPECT_EQ(qn_mutable_string("a").hash(), 0xaf63dc4c8601ec8cull);  // the published FNV-1a value
    EXPECT_EQ(qn_mutable_string("foobar").hash(), 0x85944171f73967e8ull);
    // Characters from 0x80 up show the widening: the char 0x80 is sign-extended to
    // 0xFFFFFFFFFFFFFF80 before the XOR, where plain FNV-1a would use 0x80. ASCII characters widen
    // the same either way, which is why the two values above agree with the published ones.
    const char high[] = {char(0x80), char(0xFF), 0};
    const std::uint64_t expect = ((basis ^ 0xFFFFFFFFFFFFFF80ull) * prime ^ 0xFFFFFFFFFFFFFFFFull) * prime;
    EXPECT_EQ(qn_mutable_string(high).hash(), expect);
    // Form does not matter: a window, a copy and a fresh value hash the same.
    qn_mutable_string big(text<char>(50).c_str());
    qn_mutable_string window = big.substr(10, 30);
    // The window has no terminator after its 30 characters, so the hash has to go by the length.
    // Values that compare equal must hash equal, or the map lookup below with a freshly built key
    // would miss the entry stored under the window.
    EXPECT_EQ(window.hash(), qn_mutable_string(text<char>(50).substr(10, 30).c_str()).hash());
    EXPECT_EQ(std::hash<qn_mutable_string>()(window), qn_mutable_string_hash()(window));
    std::unordered_map<qn_mutable_string, int, qn_mutable_string_hash> map{{window, 7}};
    EXPECT_EQ(map.at(qn_mutable_string(text<char>(50).substr(10, 30).c_str())), 7);
}

}  // namespace
