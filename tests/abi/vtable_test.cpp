// The virtual slot numbers of the interfaces that cross the library boundary.
// Hosts and SDK modules built elsewhere call these interfaces by slot number, so
// the numbers are the contract: slot 0 is the destructor, then each function in
// declaration order (the handler keeps reserved placeholders at 3, 7, 8, 9, 14
// and 18). Each table below lists the slots as documented, written literally;
// every slot is then called through its number, not through its name, on the
// library's own objects where the library implements the interface and on a
// recording implementation where a peer does (the service a host sees, the
// handler an SDK module gives), and must reach the function of that name with
// its arguments and result intact.
//
// How a slot number becomes a call: under the Itanium C++ ABI, which GCC and
// clang follow on Linux and in the MinGW build alike, a pointer to a virtual
// member function holds 1 + the byte offset of its entry in the table of
// virtual functions, then a this-adjustment. That ABI also gives a virtual
// destructor two entries (0: destroy the complete object, 1: destroy and
// delete), so each later slot n sits at entry n + 1.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <vccbs/handler.h>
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

// --- slot numbers and table entries -------------------------------------------

constexpr std::ptrdiff_t entryOfSlot(int slot) { return slot == 0 ? 0 : slot + 1; }

// The two words of a member function pointer in the order the ABI lays them out. declaredEntry
// copies a pointer into this form and atEntry copies the form back into a pointer, so field order
// and sizes must stay as they are.
struct PmfWords {
    std::ptrdiff_t ptr;  // 1 + byte offset of the entry, for a virtual function
    std::ptrdiff_t adj;  // this-adjustment
};

// The table entry a declared virtual function occupies (-1: not virtual).
template <class Pmf>
std::ptrdiff_t declaredEntry(Pmf pmf) {
    // Where member function pointers have another size, the byte copies here and in atEntry would
    // misread them, so the build stops instead.
    static_assert(sizeof(Pmf) == sizeof(PmfWords), "Itanium pointer to member function");
    PmfWords w;
    std::memcpy(&w, &pmf, sizeof w);
    // A virtual function's word is odd, since a multiple of the pointer size is raised by 1; an
    // even word is the plain address of a non-virtual function. A nonzero adjustment means the
    // function belongs to a base at another offset, whose table this entry number would not
    // describe. The -1 equals no entryOfSlot result, so checkSlots reports the row as a failure.
    if ((w.ptr & 1) == 0 || w.adj != 0) return -1;
    // With 8-byte pointers, slot 3 sits at entry 4, whose word is 33: (33 - 1) / 8 = 4.
    return (w.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// A pointer to member function of type Pmf that dispatches through table entry e.
template <class Pmf>
Pmf atEntry(std::ptrdiff_t entry) {
    // The reverse of declaredEntry: entry 4 with 8-byte pointers gives the words 33 and 0. The
    // pointer names a position in the table rather than a function, so what gets called depends on
    // the object it is used on.
    const PmfWords w{1 + entry * static_cast<std::ptrdiff_t>(sizeof(void*)), 0};
    Pmf pmf;
    // No cast leads from a pair of integers to a member function pointer, so the bytes are copied.
    // Pmf fixes the signature of the later call and must match the function at that entry.
    std::memcpy(&pmf, &w, sizeof pmf);
    return pmf;
}

// Gives results of different types one text form, so that a slot table can hold each expected
// answer as a string.
template <class T>
std::string show(const T& v) {
    // Tested ahead of the integral branch because bool is an integral type too: there, true would
    // come out as "1" and the expected "true" would not match.
    if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, qn_mutable_string>) {
        return v.str();
    } else if constexpr (std::is_same_v<T, const char*>) {
        // Tested ahead of the general pointer branch, so that C strings are compared by content. A
        // null is spelled out because building a std::string from a null pointer is undefined.
        return v ? v : "null";
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(v);
    } else {
        // Depends on T, so it is checked just when this branch is chosen: a result type that none
        // of the branches handles stops the build.
        static_assert(std::is_pointer_v<T>);
        return v ? "pointer" : "null";
    }
}

// Calls table entry `entry` of o as a function of type Pmf; its result as text
// ("-" for none).
template <class Pmf, class I, class... A>
std::string callEntry(I& o, std::ptrdiff_t entry, A&&... args) {
    // Pmf comes from the header's declaration, the entry from the slot number. checkSlots has
    // already found that the two agree before it makes this call.
    const Pmf pmf = atEntry<Pmf>(entry);
    using R = decltype((o.*pmf)(std::forward<A>(args)...));
    // A void result cannot be passed to show, so the two cases are separated at compile time. The
    // "-" still shows in the table that the call returned.
    if constexpr (std::is_void_v<R>) {
        (o.*pmf)(std::forward<A>(args)...);
        return "-";
    } else {
        // The text is a string of its own, so a result returned by value may end with this
        // statement.
        return show((o.*pmf)(std::forward<A>(args)...));
    }
}

// One row of a slot table: the documented number and name, the entry the
// header's declaration of that name occupies, a call through an entry, and what
// the call must answer and (for recording implementations) record.
template <class I>
struct SlotRow {
    // The literal number from the documented table; checkSlots turns it into an entry with
    // entryOfSlot.
    int slot;
    const char* name;
    // Found by declaredEntry when the row is built, before any call is made; -1 if the function is
    // not virtual.
    std::ptrdiff_t declared;
    // Takes the object and the entry at call time, while the arguments of the tested function are
    // already bound inside.
    std::function<std::string(I&, std::ptrdiff_t)> call;
    std::string result;
    // Compared when checkSlots is given a log. Rows for objects that record nothing leave it
    // empty.
    std::string record;
};

// The arguments are captured by reference and evaluated when the row is called, not when it is
// built, so a row sees what earlier rows did to the same variables and must not outlive them. The
// ## before __VA_ARGS__ drops the comma for functions without arguments. Taking &I::fn needs a
// name that is not overloaded in I.
#define VCCBS_SLOT(n, I, fn, result, record, ...)                                                     \
    SlotRow<I> {                                                                                      \
        n, #fn, declaredEntry(&I::fn),                                                                \
            [&](I& o, std::ptrdiff_t e) { return callEntry<decltype(&I::fn)>(o, e, ##__VA_ARGS__); }, \
            result, record                                                                            \
    }

// Checks the rows in order against one object: each name declared at the entry
// of its slot number, and the call through that entry answering (and, when
// log is given, recording) as the row says. A call is made only where the
// declaration sits where the number says, since calling a function of another
// signature would be undefined.
// The object's type is taken from the rows, not deduced from the object.
template <class T>
struct Same {
    using type = T;
};

template <class I>
void checkSlots(typename Same<I>::type& object, const std::vector<SlotRow<I>>& rows, const std::string* log) {
    for (const SlotRow<I>& row : rows) {
        // The expectations below stand on the same lines for every row, so the trace is what tells
        // which slot a failure belongs to.
        SCOPED_TRACE(std::string("slot ") + std::to_string(row.slot) + " " + row.name);
        if (row.declared != entryOfSlot(row.slot)) {
            // A non-fatal failure, so one misplaced function does not hide the state of the slots
            // after it.
            ADD_FAILURE() << row.name << " is declared at table entry " << row.declared
                          << ", not at the entry of slot " << row.slot << " (" << entryOfSlot(row.slot)
                          << ")";
            continue;
        }
        EXPECT_EQ(row.call(object, entryOfSlot(row.slot)), row.result);
        if (log) {
            // Read right after the call, because the recorders overwrite the log with each call
            // instead of adding to it.
            EXPECT_EQ(*log, row.record);
        }
    }
}

// The destructor's two entries on an implementation whose destructor and
// operator delete record into log: entry 0 destroys without freeing, entry 1
// destroys and frees.
template <class Impl>
void checkDestructorEntries(std::string& log) {
    using Entry = void (*)(void*);
    // Reads the table pointer from the first word of the object, then the function address at the
    // index. This needs the table pointer at offset 0, which holds for the recorders: they derive
    // from a single interface. The destructor entry is then called as a plain function whose first
    // argument is the object, which is how the ABI passes this.
    auto entry = [](void* object, int index) {
        void* const* table;
        std::memcpy(&table, object, sizeof table);
        Entry f;
        std::memcpy(&f, &table[index], sizeof f);
        return f;
    };
    // Automatic storage, since entry 0 must leave the memory alone. If it also freed the object, "
    // freed" would be appended to the log and the comparison would fail.
    alignas(Impl) unsigned char storage[sizeof(Impl)];
    void* placed = new (storage) Impl(log);
    // Removes text left by an earlier check, as one log may serve several calls of this function.
    log.clear();
    // This call ends the object's life, so no further destructor call follows; the storage simply
    // goes out of scope.
    entry(placed, 0)(placed);
    EXPECT_EQ(log, "destructor");

    void* heap = new Impl(log);
    log.clear();
    // The deleting entry releases the memory through the operator delete that Recorder declares,
    // so the object must come from new and must not be deleted again here.
    entry(heap, 1)(heap);
    EXPECT_EQ(log, "destructor freed");
}

// Records destruction and deletion of Base-derived recording implementations.
template <class Base>
class Recorder : public Base {
public:
    // Keeps a reference to the caller's string, which must outlive the object because the
    // destructor still writes to it.
    explicit Recorder(std::string& log) : m_log(log) { g_lastLog = &log; }
    // Assigns instead of appending, so the log holds just this word until operator delete adds to
    // it: "destructor" becomes "destructor freed" when the memory is released as well.
    ~Recorder() override { m_log = "destructor"; }
    // Reached only through the deleting destructor.
    static void operator delete(void* p) {
        // operator delete is static and runs after the destructor, when m_log no longer exists, so
        // the log is reached through the static pointer. Each Base has its own pointer, as each
        // gives a separate class.
        g_lastLog->append(" freed");
        ::operator delete(p);
    }

protected:
    // Refers to the test's string, the same one that checkSlots reads after each call.
    std::string& m_log;
    // The log of the object constructed last (the one a deleting destructor frees).
    static inline std::string* g_lastLog = nullptr;
};

std::string text(const qn_mutable_string& s) { return s.str(); }

// --- IBasicService: what a host calls -------------------------------------------

class RecordingService : public Recorder<IBasicService> {
public:
    using Recorder::Recorder;
    // note returns nothing, so the comma operator runs it first and then yields the function's
    // result. The other recording overrides use the same form.
    bool init() override { return note("init"), true; }
    void clear() override { note("clear"); }
    qn_mutable_string value(const qn_mutable_string& key, const qn_mutable_string& dflt,
                            const BSReadOptions& o) override {
        // Each override records the arguments it was given and some fields of the options. An
        // argument lost or shifted on the way through the slot changes the text.
        note("value " + text(key) + " " + text(dflt) + " " + std::to_string(o.tableType) + " " +
             text(o.tableName));
        // With 34 characters this is past the 13 that the short form holds, so a heap value is
        // returned through the slot. flushRead returns a short one, which covers the other form.
        return qn_mutable_string("a value longer than the short form");
    }
    bool setValue(const qn_mutable_string& key, const qn_mutable_string& value,
                  const BSWriteOptions& o) override {
        return note("setValue " + text(key) + " " + text(value) + " " + std::to_string(o.cryptMode)), true;
    }
    bool remove(const qn_mutable_string& key, const BSWriteOptions& o) override {
        // Answers false where setValue answers true, so both values of a bool result pass through
        // the table.
        return note("remove " + text(key) + " " + std::to_string(o.tableType)), false;
    }
    qn_mutable_string flushRead(const qn_mutable_string& key, const qn_mutable_string& dflt,
                                const BSReadOptions& o) override {
        note("flushRead " + text(key) + " " + text(dflt) + " " + std::to_string(o.cryptMode));
        return qn_mutable_string("short");
    }
    bool flushWrite(const qn_mutable_string& key, const qn_mutable_string& value, BSCompletionCallback cb,
                    const vccbs::UserData& data, const BSWriteOptions& o) override {
        // The callback is tested for null and not called. The number of user data entries stands
        // for the map, which shows that the reference arrived.
        return note("flushWrite " + text(key) + " " + text(value) + " " + (cb ? "callback " : "none ") +
                    std::to_string(data.size()) + " " + text(o.tableName)),
               true;
    }
    bool flushRemove(const qn_mutable_string& key, BSCompletionCallback cb, const vccbs::UserData& data,
                     const BSWriteOptions& o) override {
        return note("flushRemove " + text(key) + " " + (cb ? "callback " : "none ") +
                    std::to_string(data.size()) + " " + std::to_string(o.tableType)),
               true;
    }
    void setHandlerCallbacks(CCCreateHandlerCallback create, CCDeleteHandlerCallback destroy) override {
        note(std::string("setHandlerCallbacks ") + (create ? "create " : "null ") +
             (destroy ? "delete" : "null"));
    }
    ICCHandler* handler(const BSReadOptions& o) override {
        note("handler " + std::to_string(o.tableType));
        return nullptr;
    }
    bool dropTable(const BSBatchOptions& o) override {
        return note("dropTable " + text(o.tableName) + " " + std::to_string(o.cryptMode)), true;
    }
    bool tableKeys(std::list<qn_mutable_string>& keys, const BSReadOptions& o) override {
        // Added before the count is recorded, so an empty list from the caller is recorded as 1,
        // and the test can find the entry in its own list afterwards.
        keys.push_back(qn_mutable_string("listed"));
        return note("tableKeys " + std::to_string(keys.size()) + " " + text(o.tableName)), true;
    }
    bool batchWrite(const VCCBasicMultiConfigs& configs, const BSBatchOptions& o) override {
        return note("batchWrite " + std::to_string(configs.size()) + " " + text(configs.getKey(0)) + " " +
                    std::to_string(o.tableType)),
               true;
    }
    bool batchRemove(const VCCBasicMultiKeyList& keys, const BSBatchOptions& o) override {
        return note("batchRemove " + std::to_string(keys.size()) + " " + text(keys.at(0)) + " " +
                    (o.callback ? "callback" : "none")),
               true;
    }
    bool batchRead(const VCCBasicMultiKeyList& keys, VCCBasicMultiConfigs& result,
                   const BSBatchOptions& o) override {
        // Written through the caller's reference; the test looks up "read" after all the rows have
        // run.
        result.append(qn_mutable_string("read"), qn_mutable_string("back"));
        return note("batchRead " + std::to_string(keys.size()) + " " + std::to_string(o.userData.size())),
               true;
    }
    bool reservedQuery() override { return note("reservedQuery"), false; }
    bool encryptKey(const char* data, std::size_t n, qn_mutable_string& out, std::uint32_t mode) override {
        // The four key and value functions share one signature, so a call to the wrong one would
        // still run. The name passed here, recorded and also stored in out, tells them apart.
        return crypt("encryptKey", data, n, out, mode);
    }
    bool decryptKey(const char* data, std::size_t n, qn_mutable_string& out, std::uint32_t mode) override {
        return crypt("decryptKey", data, n, out, mode);
    }
    bool encryptValue(const char* data, std::size_t n, qn_mutable_string& out, std::uint32_t mode) override {
        return crypt("encryptValue", data, n, out, mode);
    }
    bool decryptValue(const char* data, std::size_t n, qn_mutable_string& out, std::uint32_t mode) override {
        return crypt("decryptValue", data, n, out, mode);
    }

private:
    // Replaces the previous text, so the log describes the last call alone.
    void note(const std::string& s) { m_log = s; }
    bool crypt(const char* name, const char* data, std::size_t n, qn_mutable_string& out,
               std::uint32_t mode) {
        // Takes exactly n characters and does not look for a NUL: "range bytes" with n = 5 is
        // recorded as "range".
        note(std::string(name) + " " + std::string(data, n) + " " + std::to_string(mode));
        out = qn_mutable_string(name);
        return true;
    }
};

// These three stand in as non-null function pointers. The recording service tests them for null
// and does not call them.
void noCallback(bool, const qn_mutable_string&, const qn_mutable_string&, const vccbs::UserData&) {}
ICCHandler* noCreate() { return nullptr; }
void noDelete() {}

// Calls slots 1 to 20 of one recording service in order, then checks what was written through the
// output references.
TEST(Slots, BasicServiceInDeclarationOrder) {
    std::string log;
    RecordingService service(log);
    const qn_mutable_string key("group/key"), dflt("dflt"), value("val");
    // The read, write and batch options carry different table names, and read and write also
    // differ in both numbers, so a mixed-up argument shows in the record.
    BSReadOptions read;
    read.tableType = 2;
    read.cryptMode = 1;
    read.tableName = "tbl";
    BSWriteOptions write;
    write.tableType = 1;
    write.cryptMode = 7;
    write.tableName = "wtbl";
    // tableType and cryptMode keep their defaults. The rows for batchWrite and dropTable expect 0
    // and 1 there, so they also depend on those defaults.
    BSBatchOptions batch;
    batch.tableName = "btbl";
    batch.callback = noCallback;
    batch.userData[qn_mutable_string("u")] = qn_mutable_string("d");
    const vccbs::UserData data{{qn_mutable_string("a"), qn_mutable_string("b")}};
    std::list<qn_mutable_string> keys;
    VCCBasicMultiConfigs configs;
    configs.append(qn_mutable_string("ck"), qn_mutable_string("cv"));
    VCCBasicMultiKeyList keyList;
    keyList.append(qn_mutable_string("lk"));
    VCCBasicMultiConfigs result;
    qn_mutable_string out;
    // Holds 11 characters before its NUL; the rows pass lengths 5, 11, 1 and 2, so the recorded
    // text proves that the length arrived.
    const char range[] = "range bytes";

    using S = IBasicService;
    // flushWrite gets a callback and flushRemove a null one, so the record must read "callback" in
    // one row and "none" in the other.
    const std::vector<SlotRow<S>> rows = {
        VCCBS_SLOT(1, S, init, "true", "init"),
        VCCBS_SLOT(2, S, clear, "-", "clear"),
        VCCBS_SLOT(3, S, value, "a value longer than the short form", "value group/key dflt 2 tbl", key, dflt,
                   read),
        VCCBS_SLOT(4, S, setValue, "true", "setValue group/key val 7", key, value, write),
        VCCBS_SLOT(5, S, remove, "false", "remove group/key 1", key, write),
        VCCBS_SLOT(6, S, flushRead, "short", "flushRead group/key dflt 1", key, dflt, read),
        VCCBS_SLOT(7, S, flushWrite, "true", "flushWrite group/key val callback 1 wtbl", key, value,
                   noCallback, data, write),
        VCCBS_SLOT(8, S, flushRemove, "true", "flushRemove group/key none 1 1", key, nullptr, data, write),
        VCCBS_SLOT(9, S, setHandlerCallbacks, "-", "setHandlerCallbacks create delete", noCreate, noDelete),
        VCCBS_SLOT(10, S, handler, "null", "handler 2", read),
        VCCBS_SLOT(11, S, dropTable, "true", "dropTable btbl 1", batch),
        VCCBS_SLOT(12, S, tableKeys, "true", "tableKeys 1 tbl", keys, read),
        VCCBS_SLOT(13, S, batchWrite, "true", "batchWrite 1 ck 0", configs, batch),
        VCCBS_SLOT(14, S, batchRemove, "true", "batchRemove 1 lk callback", keyList, batch),
        VCCBS_SLOT(15, S, batchRead, "true", "batchRead 1 1", keyList, result, batch),
        VCCBS_SLOT(16, S, reservedQuery, "false", "reservedQuery"),
        VCCBS_SLOT(17, S, encryptKey, "true", "encryptKey range 3", range, 5, out, 3),
        VCCBS_SLOT(18, S, decryptKey, "true", "decryptKey range bytes 0", range, 11, out, 0),
        VCCBS_SLOT(19, S, encryptValue, "true", "encryptValue r 1", range, 1, out, 1),
        VCCBS_SLOT(20, S, decryptValue, "true", "decryptValue ra 9", range, 2, out, 9),
    };
    checkSlots(service, rows, &log);
    // The outputs went where the callers' references point.
    EXPECT_EQ(text(out), "decryptValue");
    // One entry, pushed by the single tableKeys row.
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(text(result.getValue(qn_mutable_string("read"))), "back");
}

TEST(Slots, DestructorTakesEntriesZeroAndOne) {
    std::string log;
    checkDestructorEntries<RecordingService>(log);
}

// --- ICCHandler: what an SDK module implements ----------------------------------

class RecordingHandler : public Recorder<ICCHandler> {
public:
    using Recorder::Recorder;
    bool init(ICCRunArgs* args) override {
        return note(std::string("init ") + (args ? "args" : "null")), true;
    }
    bool isUsable() override { return note("isUsable"), true; }
    bool reserved3() override { return note("reserved3"), true; }
    bool read(const char* table, const char* key, CCBuffer* out, int r) override {
        // Writes through the caller's buffer. The -1 differs both from the 5 the test starts with
        // and from the 0 that readFactory stores later.
        out->data = nullptr;
        out->length = -1;
        return note(std::string("read ") + table + " " + key + " " + std::to_string(r)), true;
    }
    bool write(const char* table, const char* key, const char* value, bool flush, int r) override {
        return note(std::string("write ") + table + " " + key + " " + value + " " + show(flush) + " " +
                    std::to_string(r)),
               true;
    }
    bool remove(const char* table, const char* key, bool flush, int r) override {
        return note(std::string("remove ") + table + " " + key + " " + show(flush) + " " + std::to_string(r)),
               false;
    }
    // The placeholders answer true here, unlike the header's own bodies, so a true result shows
    // that the override was reached.
    bool reserved7() override { return note("reserved7"), true; }
    bool reserved8() override { return note("reserved8"), true; }
    bool reserved9() override { return note("reserved9"), true; }
    bool dropTable(const char* table, int r) override {
        return note(std::string("dropTable ") + table + " " + std::to_string(r)), true;
    }
    bool batchWrite(const char* table, IConfigs* configs, bool flag, int r) override {
        // configs is the library's own collection, so this call goes back through the IConfigs
        // table while the handler's slot is being called.
        return note(std::string("batchWrite ") + table + " " + std::to_string(configs->size()) + " " +
                    show(flag) + " " + std::to_string(r)),
               true;
    }
    bool batchRemove(const char* table, IKeyList* keys, bool flag, int r) override {
        // at gives a C string that is joined to the text, and a null there would be undefined, so
        // the list must hold at least one key.
        return note(std::string("batchRemove ") + table + " " + keys->at(0) + " " + show(flag) + " " +
                    std::to_string(r)),
               true;
    }
    bool batchRead(const char* table, IKeyList* keys, IConfigs* out, bool flag, int r) override {
        // Pairs the first requested key with a fixed value: the test asks for "lk" and must then
        // find "found" under it.
        out->append(keys->at(0), "found");
        return note(std::string("batchRead ") + table + " " + keys->at(0) + " " + show(flag) + " " +
                    std::to_string(r)),
               true;
    }
    bool reserved14() override { return note("reserved14"), true; }
    bool tableKeys(const char* table, IKeyList* out, int r) override {
        out->append("listed");
        return note(std::string("tableKeys ") + table + " " + std::to_string(r)), true;
    }
    bool hasFactoryConfigVerify() override { return note("hasFactoryConfigVerify"), false; }
    void setFactoryConfigVerify(ICCFactoryConfigVerify* v) override {
        note(std::string("setFactoryConfigVerify ") + (v ? "verifier" : "null"));
    }
    bool reserved18() override { return note("reserved18"), true; }
    bool readFactory(const char* table, const char* key, CCBuffer* out, std::int32_t* state, int r) override {
        out->data = nullptr;
        out->length = 0;
        // Records the number behind the pointer, 42 in the test, which shows that the pointer
        // arrived as well as the integers around it.
        return note(std::string("readFactory ") + table + " " + key + " " + std::to_string(*state) + " " +
                    std::to_string(r)),
               true;
    }

private:
    void note(const std::string& s) { m_log = s; }
};

class NoRunArgs : public ICCRunArgs {
public:
    // The recording handler looks only at whether the argument pointer is null, so an empty value
    // is enough.
    CCRunArgValue get(const char*) const override { return CCRunArgValue{}; }
};

class NoVerify : public ICCFactoryConfigVerify {
public:
    bool verify() override { return false; }
};

// The reserved functions have rows of their own, so the table runs from 1 to 19 without a gap and
// a removed placeholder shows as a shift of the functions after it.
TEST(Slots, HandlerInDeclarationOrderWithPlaceholders) {
    std::string log;
    RecordingHandler handler(log);
    NoRunArgs args;
    NoVerify verify;
    // Starts at 5, a length that neither read nor readFactory stores, so an untouched buffer can
    // be recognised.
    CCBuffer buffer{nullptr, 5};
    std::int32_t state = 42;
    VCCBasicMultiConfigs configs;
    configs.append(qn_mutable_string("ck"), qn_mutable_string("cv"));
    VCCBasicMultiKeyList keys;
    keys.append(qn_mutable_string("lk"));
    VCCBasicMultiConfigs fetched;
    VCCBasicMultiKeyList listed;

    using H = ICCHandler;
    const std::vector<SlotRow<H>> rows = {
        VCCBS_SLOT(1, H, init, "true", "init args", &args),
        VCCBS_SLOT(2, H, isUsable, "true", "isUsable"),
        VCCBS_SLOT(3, H, reserved3, "true", "reserved3"),
        VCCBS_SLOT(4, H, read, "true", "read maintable ek 0", "maintable", "ek", &buffer, 0),
        VCCBS_SLOT(5, H, write, "true", "write t k v true 0", "t", "k", "v", true, 0),
        VCCBS_SLOT(6, H, remove, "false", "remove t k false 0", "t", "k", false, 0),
        VCCBS_SLOT(7, H, reserved7, "true", "reserved7"),
        VCCBS_SLOT(8, H, reserved8, "true", "reserved8"),
        VCCBS_SLOT(9, H, reserved9, "true", "reserved9"),
        VCCBS_SLOT(10, H, dropTable, "true", "dropTable knc_x 0", "knc_x", 0),
        VCCBS_SLOT(11, H, batchWrite, "true", "batchWrite t 1 true 0", "t", configs.getConfigs(), true, 0),
        VCCBS_SLOT(12, H, batchRemove, "true", "batchRemove t lk false 0", "t", keys.getKeyList(), false, 0),
        VCCBS_SLOT(13, H, batchRead, "true", "batchRead t lk true 0", "t", keys.getKeyList(),
                   fetched.getConfigs(), true, 0),
        VCCBS_SLOT(14, H, reserved14, "true", "reserved14"),
        VCCBS_SLOT(15, H, tableKeys, "true", "tableKeys t 0", "t", listed.getKeyList(), 0),
        VCCBS_SLOT(16, H, hasFactoryConfigVerify, "false", "hasFactoryConfigVerify"),
        VCCBS_SLOT(17, H, setFactoryConfigVerify, "-", "setFactoryConfigVerify verifier", &verify),
        VCCBS_SLOT(18, H, reserved18, "true", "reserved18"),
        VCCBS_SLOT(19, H, readFactory, "true", "readFactory factory_1 fk 42 0", "factory_1", "fk", &buffer,
                   &state, 0),
    };
    checkSlots(handler, rows, &log);
    // Both the read and readFactory rows use this buffer: slot 4 sets the length to -1 and slot
    // 19, the last row, sets it to 0.
    EXPECT_EQ(buffer.length, 0);
    EXPECT_EQ(text(fetched.getValue(qn_mutable_string("lk"))), "found");
    EXPECT_EQ(text(listed.at(0)), "listed");
}

TEST(Slots, HandlerDestructorTakesEntriesZeroAndOne) {
    std::string log;
    checkDestructorEntries<RecordingHandler>(log);
}

// A module that does not override the placeholders gets the header's answers.
class MinimalHandler : public ICCHandler {
public:
    // The overrides below leave out the six reserved functions, so calls to those end in the
    // bodies that ICCHandler supplies.
    bool init(ICCRunArgs*) override { return true; }
    bool isUsable() override { return true; }
    bool read(const char*, const char*, CCBuffer*, int) override { return true; }
    bool write(const char*, const char*, const char*, bool, int) override { return true; }
    bool remove(const char*, const char*, bool, int) override { return true; }
    bool dropTable(const char*, int) override { return true; }
    bool batchWrite(const char*, IConfigs*, bool, int) override { return true; }
    bool batchRemove(const char*, IKeyList*, bool, int) override { return true; }
    bool batchRead(const char*, IKeyList*, IConfigs*, bool, int) override { return true; }
    bool tableKeys(const char*, IKeyList*, int) override { return true; }
    bool hasFactoryConfigVerify() override { return true; }
    void setFactoryConfigVerify(ICCFactoryConfigVerify*) override {}
    bool readFactory(const char*, const char*, CCBuffer*, std::int32_t*, int) override { return true; }
};

TEST(Slots, HandlerPlaceholdersAnswerFalse) {
    MinimalHandler handler;
    using H = ICCHandler;
    // The expected false is the opposite of what RecordingHandler answers, so the two tests
    // together tell an override from the default. Slots between the placeholders are left out.
    const std::vector<SlotRow<H>> rows = {
        VCCBS_SLOT(3, H, reserved3, "false", ""),   VCCBS_SLOT(7, H, reserved7, "false", ""),
        VCCBS_SLOT(8, H, reserved8, "false", ""),   VCCBS_SLOT(9, H, reserved9, "false", ""),
        VCCBS_SLOT(14, H, reserved14, "false", ""), VCCBS_SLOT(18, H, reserved18, "false", ""),
    };
    checkSlots(handler, rows, nullptr);
}

// --- IConfigs and IKeyList: the library's collections as a handler sees them ----

TEST(Slots, ConfigsOfTheLibrary) {
    // Rows repeat slots because each answer depends on the steps before it. appendSized takes 2
    // characters of "abc" as the key "ab", and the length -1 takes the value up to its NUL. Once
    // "ab" is removed, "k" moves from index 1 to 0, so valueAt(1) answers null.
    VCCBasicMultiConfigs wrapper;
    // The wrapper holds the implementation behind this reference, so it must stay alive while the
    // rows run.
    IConfigs& c = *wrapper.getConfigs();
    using C = IConfigs;
    // In order on one collection: the answers follow the collection's contract.
    const std::vector<SlotRow<C>> rows = {
        VCCBS_SLOT(1, C, appendSized, "-", "", "abc", 2, "value one", -1),
        VCCBS_SLOT(2, C, append, "-", "", "k", "v"),
        VCCBS_SLOT(4, C, keyAt, "ab", "", std::uint64_t(0)),
        VCCBS_SLOT(5, C, valueOf, "value one", "", "ab"),
        VCCBS_SLOT(6, C, valueAt, "v", "", std::uint64_t(1)),
        VCCBS_SLOT(7, C, size, "2", ""),
        VCCBS_SLOT(3, C, remove, "-", "", "ab"),
        VCCBS_SLOT(4, C, keyAt, "k", "", std::uint64_t(0)),
        VCCBS_SLOT(6, C, valueAt, "null", "", std::uint64_t(1)),
        VCCBS_SLOT(8, C, clear, "-", ""),
        VCCBS_SLOT(7, C, size, "0", ""),
    };
    // The library's collection writes no record, so no log is given and the results alone are
    // compared.
    checkSlots(c, rows, nullptr);
}

TEST(Slots, KeyListOfTheLibrary) {
    VCCBasicMultiKeyList wrapper;
    IKeyList& k = *wrapper.getKeyList();
    using K = IKeyList;
    // Three appends give a size of 2, because the second "first" is a duplicate and is not added.
    // Removing "first" moves "second" from index 1 to 0 and leaves index 1 past the end, which
    // answers null.
    const std::vector<SlotRow<K>> rows = {
        VCCBS_SLOT(1, K, append, "-", "", "first"),
        VCCBS_SLOT(1, K, append, "-", "", "second"),
        VCCBS_SLOT(1, K, append, "-", "", "first"),
        VCCBS_SLOT(4, K, size, "2", ""),
        VCCBS_SLOT(3, K, at, "second", "", std::uint64_t(1)),
        VCCBS_SLOT(2, K, remove, "-", "", "first"),
        VCCBS_SLOT(3, K, at, "second", "", std::uint64_t(0)),
        VCCBS_SLOT(3, K, at, "null", "", std::uint64_t(1)),
        VCCBS_SLOT(4, K, size, "1", ""),
    };
    checkSlots(k, rows, nullptr);
}

// The bodies are empty because just the destructor entries of this class are tested; the overrides
// are there so that an object can be made.
class RecordingConfigs : public Recorder<IConfigs> {
public:
    using Recorder::Recorder;
    void appendSized(const char*, std::int32_t, const char*, std::int32_t) override {}
    void append(const char*, const char*) override {}
    void remove(const char*) override {}
    const char* keyAt(std::uint64_t) const override { return nullptr; }
    const char* valueOf(const char*) const override { return nullptr; }
    const char* valueAt(std::uint64_t) const override { return nullptr; }
    std::uint64_t size() const override { return 0; }
    void clear() override {}
};

class RecordingKeyList : public Recorder<IKeyList> {
public:
    using Recorder::Recorder;
    void append(const char*) override {}
    void remove(const char*) override {}
    const char* at(std::uint64_t) const override { return nullptr; }
    std::uint64_t size() const override { return 0; }
};

TEST(Slots, CollectionDestructorsTakeEntriesZeroAndOne) {
    std::string log;
    // Both calls share one log, which checkDestructorEntries clears after constructing each
    // object.
    checkDestructorEntries<RecordingConfigs>(log);
    checkDestructorEntries<RecordingKeyList>(log);
}

// --- The exported collection classes, on the library's own objects --------------

TEST(Slots, ExportedCollections) {
    VCCBasicMultiConfigs configs;
    const qn_mutable_string a("a"), b("b"), one("1"), two("2");
    using C = VCCBasicMultiConfigs;
    // Appending "a" again with "2" neither adds an entry nor replaces the value: the size stays 2
    // and getValue still answers "1". After "a" is removed, "b" is found at index 0 instead of 1.
    // getConfigs is checked for a non-null pointer, as the address itself is not known beforehand.
    const std::vector<SlotRow<C>> configRows = {
        VCCBS_SLOT(1, C, append, "-", "", a, one),
        VCCBS_SLOT(1, C, append, "-", "", b, two),
        VCCBS_SLOT(1, C, append, "-", "", a, two),
        VCCBS_SLOT(5, C, size, "2", ""),
        VCCBS_SLOT(3, C, getKey, "b", "", 1),
        VCCBS_SLOT(4, C, getValue, "1", "", a),
        VCCBS_SLOT(2, C, remove, "-", "", a),
        VCCBS_SLOT(3, C, getKey, "b", "", 0),
        VCCBS_SLOT(7, C, getConfigs, "pointer", ""),
        VCCBS_SLOT(6, C, clear, "-", ""),
        VCCBS_SLOT(5, C, size, "0", ""),
    };
    checkSlots(configs, configRows, nullptr);

    VCCBasicMultiKeyList keys;
    using K = VCCBasicMultiKeyList;
    // The repeated "a" counts once, so the size is 1. resize(3) then fills up with empty strings,
    // which count towards the size although they equal each other: at(2) answers "" and size
    // answers 3.
    const std::vector<SlotRow<K>> keyRows = {
        VCCBS_SLOT(1, K, append, "-", "", a),
        VCCBS_SLOT(1, K, append, "-", "", a),
        VCCBS_SLOT(4, K, size, "1", ""),
        VCCBS_SLOT(5, K, resize, "-", "", 3),
        VCCBS_SLOT(3, K, at, "a", "", 0),
        VCCBS_SLOT(3, K, at, "", "", 2),
        VCCBS_SLOT(4, K, size, "3", ""),
        VCCBS_SLOT(2, K, remove, "-", "", a),
        VCCBS_SLOT(6, K, getKeyList, "pointer", ""),
    };
    checkSlots(keys, keyRows, nullptr);
}

}  // namespace
