// Compile-time checks of the layout of the types that cross the library boundary.
// Hosts and SDK modules built elsewhere rely on these offsets and sizes; the
// expected numbers are the documented tables (x86-64, on Linux and in the MinGW
// build alike), written here literally, so a reordered or retyped field breaks
// the build of this test instead of a peer.
#include <cstddef>
#include <cstdint>
#include <map>
#include <type_traits>

#include <vccbs/handler.h>
#include <vccbs/mutable_string.h>
#include <vccbs/vccbs.h>

using vccbs::BSBatchOptions;
using vccbs::BSCompletionCallback;
using vccbs::BSFunctionalOptions;
using vccbs::BSReadOptions;
using vccbs::BSWriteOptions;
using vccbs::IBasicService;
using vccbs::VCCBasicMultiConfigs;
using vccbs::VCCBasicMultiKeyList;

namespace {

// The string's representation is protected; a derived probe may name it.
template <class C>
struct StringLayout : qn_basic_xmutable_string_base<C> {
    using Base = qn_basic_xmutable_string_base<C>;
    using Rep = typename Base::Rep;
    using Block = typename Base::Block;
    static constexpr std::size_t kRepOffset = offsetof(StringLayout, m_rep);
};

// The 16-byte value: short form (flags, length, characters with their NUL) and
// heap form (offset word, length, pointer), and the block header before the
// characters of a heap value.
template <class C>
constexpr bool stringLayoutHolds() {
    using L = StringLayout<C>;
    using Rep = typename L::Rep;
    using Block = typename L::Block;
    static_assert(sizeof(qn_basic_mutable_string<C>) == 16);
    static_assert(sizeof(qn_basic_xmutable_string_base<C>) == 16);
    static_assert(alignof(qn_basic_mutable_string<C>) == 8);
    static_assert(L::kRepOffset == 0);
    static_assert(sizeof(Rep) == 16);
    // Short form.
    static_assert(offsetof(Rep, s.flags) == 0 && sizeof(Rep::s.flags) == 1);
    static_assert(offsetof(Rep, s.len) == 1 && sizeof(Rep::s.len) == 1);
    static_assert(offsetof(Rep, s.chars) == 2 && sizeof(Rep::s.chars) == 14);
    // Heap form.
    static_assert(offsetof(Rep, h.offset_word) == 0 && sizeof(Rep::h.offset_word) == 4);
    static_assert(offsetof(Rep, h.length) == 4 && sizeof(Rep::h.length) == 4);
    static_assert(offsetof(Rep, h.ptr) == 8 && sizeof(Rep::h.ptr) == 8);
    // Block header: reference count, capacity, then the character slots at byte 8.
    static_assert(offsetof(Block, refs) == 0 && sizeof(Block::refs) == 4);
    static_assert(offsetof(Block, capacity) == 4 && sizeof(Block::capacity) == 4);
    static_assert(sizeof(Block) == 8);
    return true;
}
static_assert(stringLayoutHolds<char>());
static_assert(stringLayoutHolds<qn_utf16_char>());
static_assert(sizeof(qn_utf16_char) == 2);
// Short-form limits: 13 characters and the NUL for char, 6 and the NUL for UTF-16.
static_assert(sizeof(StringLayout<char>::Rep::s.chars) / sizeof(char) == 13 + 1);
static_assert(sizeof(StringLayout<qn_utf16_char>::Rep::s.chars) / sizeof(qn_utf16_char) == 6 + 1);

// BSReadOptions and BSWriteOptions: tableType (int32), cryptMode (uint32), tableName.
template <class O>
constexpr bool readWriteOptionsHold() {
    static_assert(std::is_same_v<decltype(O::tableType), std::int32_t>);
    static_assert(std::is_same_v<decltype(O::cryptMode), std::uint32_t>);
    static_assert(std::is_same_v<decltype(O::tableName), qn_mutable_string>);
    static_assert(offsetof(O, tableType) == 0);
    static_assert(offsetof(O, cryptMode) == 4);
    static_assert(offsetof(O, tableName) == 8);
    static_assert(sizeof(O) == 24 && alignof(O) == 8);
    return true;
}
static_assert(readWriteOptionsHold<BSReadOptions>());
static_assert(readWriteOptionsHold<BSWriteOptions>());

// BSFunctionalOptions is passed through and never read; its size is what hosts
// were built with (one 32-bit field).
static_assert(sizeof(BSFunctionalOptions) == 4 && alignof(BSFunctionalOptions) == 4);

// The completion callback: a plain function pointer of this signature.
static_assert(
    std::is_same_v<BSCompletionCallback, void (*)(bool, const qn_mutable_string&, const qn_mutable_string&,
                                                  const std::map<qn_mutable_string, qn_mutable_string>&)>);

// BSBatchOptions: tableType, cryptMode, reserved (one byte), tableName, callback,
// userData. The map's own size belongs to the C++ run time (48 bytes in
// libstdc++, which both builds use); everything before it is fixed here.
// The structure holds a std::map, which is not standard-layout for the compiler,
// so offsetof warns; the offsets of this plain structure are still well defined
// for GCC and clang.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(std::is_same_v<decltype(BSBatchOptions::tableType), std::int32_t>);
static_assert(std::is_same_v<decltype(BSBatchOptions::cryptMode), std::uint32_t>);
static_assert(std::is_same_v<decltype(BSBatchOptions::reserved), bool> && sizeof(bool) == 1);
static_assert(std::is_same_v<decltype(BSBatchOptions::tableName), qn_mutable_string>);
static_assert(std::is_same_v<decltype(BSBatchOptions::callback), BSCompletionCallback>);
static_assert(
    std::is_same_v<decltype(BSBatchOptions::userData), std::map<qn_mutable_string, qn_mutable_string>>);
static_assert(offsetof(BSBatchOptions, tableType) == 0);
static_assert(offsetof(BSBatchOptions, cryptMode) == 4);
static_assert(offsetof(BSBatchOptions, reserved) == 8);
static_assert(offsetof(BSBatchOptions, tableName) == 16);
static_assert(offsetof(BSBatchOptions, callback) == 32);
static_assert(offsetof(BSBatchOptions, userData) == 40);
static_assert(sizeof(std::map<qn_mutable_string, qn_mutable_string>) == 48);
static_assert(sizeof(BSBatchOptions) == 88 && alignof(BSBatchOptions) == 8);
#pragma GCC diagnostic pop

// The handler's buffer: data, then a 32-bit signed length.
static_assert(std::is_same_v<decltype(CCBuffer::data), char*>);
static_assert(std::is_same_v<decltype(CCBuffer::length), std::int32_t>);
static_assert(offsetof(CCBuffer, data) == 0 && offsetof(CCBuffer, length) == 8 && sizeof(CCBuffer) == 16);

// The interfaces hold no data: one pointer to their table of virtual functions.
static_assert(sizeof(IBasicService) == sizeof(void*));
static_assert(sizeof(ICCHandler) == sizeof(void*));
static_assert(sizeof(IConfigs) == sizeof(void*));
static_assert(sizeof(IKeyList) == sizeof(void*));
// The exported collections: that pointer and the owning pointer to the implementation.
static_assert(sizeof(VCCBasicMultiConfigs) == 2 * sizeof(void*));
static_assert(sizeof(VCCBasicMultiKeyList) == 2 * sizeof(void*));

}  // namespace
