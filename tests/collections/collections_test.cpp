// The exported collections as a host sees them, and the plain interfaces the
// handler sees behind them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

namespace {

using vccbs::VCCBasicMultiConfigs;
using vccbs::VCCBasicMultiKeyList;
typedef qn_mutable_string S;

// Reads the keys back by index and copies each into a std::string, so one comparison checks both
// which keys are present and their order, and the result stays as it was when the collection
// changes later.
std::vector<std::string> keysOf(const VCCBasicMultiConfigs& c) {
    std::vector<std::string> r;
    for (std::size_t i = 0; i < c.size(); ++i) r.push_back(c.getKey(i).str());
    return r;
}

std::vector<std::string> keysOf(const VCCBasicMultiKeyList& l) {
    std::vector<std::string> r;
    for (std::size_t i = 0; i < l.size(); ++i) r.push_back(l.at(i).str());
    return r;
}

// In the checks below, lists such as (Keys{"a", "b"}) stand in parentheses because the
// preprocessor would otherwise split the macro's arguments at the commas inside the braces.
typedef std::vector<std::string> Keys;

const char kLongKey[] = "a key long enough for a heap block";

TEST(MultiConfigs, FirstValueOfAKeyStays) {
    VCCBasicMultiConfigs c;
    c.append(S("a"), S("1"));
    c.append(S("a"), S("2"));
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.getValue(S("a")), S("1"));
}

TEST(MultiConfigs, AbsentAndEmptyValuesReadEmpty) {
    VCCBasicMultiConfigs c;
    c.append(S("empty"), S());
    // getValue reads empty for a stored empty value and for an absent key alike, so only the size
    // shows that the key was stored.
    EXPECT_EQ(c.size(), 1u);
    EXPECT_TRUE(c.getValue(S("empty")).empty());
    EXPECT_TRUE(c.getValue(S("absent")).empty());
    EXPECT_TRUE(c.getKey(c.size()).empty());
    // The largest index there is: a bounds check that added one to it would wrap to 0 and let it
    // through.
    EXPECT_TRUE(c.getKey(static_cast<std::size_t>(-1)).empty());
}

TEST(MultiConfigs, RemoveKeepsTheOrderOfTheRest) {
    VCCBasicMultiConfigs c;
    // Each key gets a value made from itself, so a value that slid to a neighbouring key during
    // the removal would show.
    for (const char* k : {"a", "b", kLongKey, "c"}) c.append(S(k), S(k) + "=v");
    c.remove(S("b"));
    c.remove(S("absent"));
    EXPECT_EQ(keysOf(c), (Keys{"a", kLongKey, "c"}));
    // Index 1 belonged to "b"; the long key has moved down from index 2.
    EXPECT_EQ(c.getKey(1), S(kLongKey));
    EXPECT_EQ(c.getValue(S(kLongKey)), S(kLongKey) + "=v");
    EXPECT_TRUE(c.getValue(S("b")).empty());
    // A removed key may come back, at the end.
    c.append(S("b"), S("again"));
    EXPECT_EQ(keysOf(c), (Keys{"a", kLongKey, "c", "b"}));
    c.clear();
    EXPECT_EQ(c.size(), 0u);
    EXPECT_TRUE(c.getValue(S("a")).empty());
}

TEST(MultiConfigs, PlainInterfaceAnswersNullPastTheEnd) {
    VCCBasicMultiConfigs c;
    IConfigs* ic = c.getConfigs();
    ASSERT_NE(ic, nullptr);
    ic->append("k", "v");
    // This call and the next three each pass a null pointer and must change nothing, so the size
    // below is still 1. A null value keeps "k2" out altogether, whereas an empty value is stored.
    ic->append(nullptr, "v");
    ic->append("k2", nullptr);
    ic->appendSized(nullptr, 1, "v", 1);
    ic->remove(nullptr);
    EXPECT_EQ(ic->size(), 1u);
    EXPECT_STREQ(ic->keyAt(0), "k");
    EXPECT_STREQ(ic->valueAt(0), "v");
    EXPECT_STREQ(ic->valueOf("k"), "v");
    // An index equal to the size is already past the end. The plain interface answers null here,
    // where the host's getKey gives an empty string.
    EXPECT_EQ(ic->keyAt(1), nullptr);
    EXPECT_EQ(ic->valueAt(1), nullptr);
    EXPECT_EQ(ic->valueOf("absent"), nullptr);
    EXPECT_EQ(ic->valueOf(nullptr), nullptr);
    // What the handler adds, the host reads.
    ic->append(kLongKey, kLongKey);
    EXPECT_EQ(c.getValue(S(kLongKey)), S(kLongKey));
}

// The two lengths passed along with "abc" and "value", and the key and value that must then be
// stored.
struct SizedCase {
    int keyLength;
    int valueLength;
    const char* key;
    const char* value;
};

class AppendSized : public ::testing::TestWithParam<SizedCase> {};

TEST_P(AppendSized, CutsOnlyWithinTheText) {
    const SizedCase& c = GetParam();
    VCCBasicMultiConfigs configs;
    IConfigs* ic = configs.getConfigs();
    // A length cuts only when it is positive and shorter than the text: 2 and 3 store "ab" and
    // "val", while 0, -1 or 4 for the key keep all of "abc".
    ic->appendSized("abc", c.keyLength, "value", c.valueLength);
    // The presence test uses the shortened key: a second call changes nothing.
    ic->appendSized("abc", c.keyLength, "other", c.valueLength);
    ASSERT_EQ(ic->size(), 1u);
    EXPECT_STREQ(ic->keyAt(0), c.key);
    EXPECT_STREQ(ic->valueOf(c.key), c.value);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AppendSized,
                         ::testing::Values(SizedCase{0, 0, "abc", "value"}, SizedCase{-1, -7, "abc", "value"},
                                           SizedCase{4, 6, "abc", "value"}, SizedCase{3, 5, "abc", "value"},
                                           SizedCase{2, 3, "ab", "val"}, SizedCase{1, 1, "a", "v"}));

TEST(MultiConfigs, CopiesAreIndependent) {
    VCCBasicMultiConfigs original;
    original.append(S("a"), S("1"));
    original.append(S(kLongKey), S(kLongKey));
    VCCBasicMultiConfigs copy(original);
    original.append(S("b"), S("2"));
    original.remove(S("a"));
    EXPECT_EQ(keysOf(copy), (Keys{"a", kLongKey}));
    EXPECT_EQ(copy.getValue(S("a")), S("1"));
    // Each collection hands out its own interface, so what is appended through one does not reach
    // the other.
    EXPECT_NE(copy.getConfigs(), original.getConfigs());

    VCCBasicMultiConfigs assigned;
    assigned.append(S("old"), S("x"));
    // Assignment replaces the old content: "old" is gone, and the keys are those the original has
    // left after losing "a" and gaining "b".
    assigned = original;
    EXPECT_EQ(keysOf(assigned), (Keys{kLongKey, "b"}));
    original.clear();
    EXPECT_EQ(assigned.size(), 2u);
    EXPECT_NE(assigned.getConfigs(), original.getConfigs());

    VCCBasicMultiConfigs& self = assigned;
    // An assignment that emptied its target before reading the source would lose both keys here.
    assigned = self;
    EXPECT_EQ(keysOf(assigned), (Keys{kLongKey, "b"}));
}

TEST(MultiKeyList, AppendIgnoresDuplicates) {
    VCCBasicMultiKeyList l;
    l.append(S("a"));
    l.append(S(kLongKey));
    l.append(S("a"));
    l.append(S(kLongKey));
    EXPECT_EQ(keysOf(l), (Keys{"a", kLongKey}));
    EXPECT_TRUE(l.at(2).empty());
}

TEST(MultiKeyList, RemoveKeepsTheOrderOfTheRest) {
    VCCBasicMultiKeyList l;
    for (const char* k : {"a", "b", "c"}) l.append(S(k));
    l.remove(S("b"));
    l.remove(S("absent"));
    EXPECT_EQ(keysOf(l), (Keys{"a", "c"}));
    l.append(S("b"));
    EXPECT_EQ(keysOf(l), (Keys{"a", "c", "b"}));
}

TEST(MultiKeyList, ResizeDropsTheTailOrAddsEmptyKeys) {
    VCCBasicMultiKeyList l;
    l.append(S("a"));
    // Growing pads with equal empty keys, so resize can create the duplicates that append refuses.
    l.resize(3);
    EXPECT_EQ(keysOf(l), (Keys{"a", "", ""}));
    // The empty key is now present, so appending it is ignored; removing it takes
    // every empty entry.
    l.append(S(""));
    EXPECT_EQ(l.size(), 3u);
    l.remove(S(""));
    EXPECT_EQ(keysOf(l), (Keys{"a"}));

    for (const char* k : {"b", "c"}) l.append(S(k));
    l.resize(1);
    EXPECT_EQ(keysOf(l), (Keys{"a"}));
    // Keys dropped by resize can be appended again; those kept cannot.
    l.append(S("c"));
    l.append(S("a"));
    EXPECT_EQ(keysOf(l), (Keys{"a", "c"}));
    // Emptying the list must also forget that "a" was present, or the append below would be
    // ignored as a duplicate.
    l.resize(0);
    EXPECT_EQ(l.size(), 0u);
    l.append(S("a"));
    EXPECT_EQ(keysOf(l), (Keys{"a"}));
}

TEST(MultiKeyList, PlainInterface) {
    VCCBasicMultiKeyList l;
    IKeyList* ik = l.getKeyList();
    ASSERT_NE(ik, nullptr);
    ik->append(nullptr);
    ik->remove(nullptr);
    ik->append("k");
    ik->append("k");
    EXPECT_EQ(ik->size(), 1u);
    EXPECT_STREQ(ik->at(0), "k");
    EXPECT_EQ(ik->at(1), nullptr);
    EXPECT_EQ(l.at(0), S("k"));
}

TEST(MultiKeyList, CopiesAreIndependent) {
    VCCBasicMultiKeyList original;
    original.append(S("a"));
    original.append(S(kLongKey));
    VCCBasicMultiKeyList copy(original);
    original.remove(S("a"));
    // One key is left after the removal, so growing to 4 adds three empty ones; the copy taken
    // earlier must show neither change.
    original.resize(4);
    EXPECT_EQ(keysOf(copy), (Keys{"a", kLongKey}));
    VCCBasicMultiKeyList assigned;
    assigned.append(S("old"));
    assigned = original;
    EXPECT_EQ(keysOf(assigned), (Keys{kLongKey, "", "", ""}));
    // The copy carries the duplicate-free rule along.
    assigned.append(S(kLongKey));
    EXPECT_EQ(assigned.size(), 4u);
    original.resize(0);
    EXPECT_EQ(assigned.size(), 4u);
    EXPECT_NE(assigned.getKeyList(), original.getKeyList());
}

}  // namespace
