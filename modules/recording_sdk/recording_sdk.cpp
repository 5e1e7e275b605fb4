// The recording SDK module: an in-memory store behind the handler interface,
// logging every call; scriptable from the test (recording_sdk.h).
#include "recording_sdk.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so that a loader can look them up by their plain
// text.
#define RECORDING_SDK_EXPORT extern "C" __declspec(dllexport)
#else
#define RECORDING_SDK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// State shared by the handler and the exported test functions. The mutex is not recursive and both
// has and record lock it, so code that already holds it must use flags and log directly, as the
// batch methods do.
struct Control {
    std::mutex mutex;
    std::string log;
    // Table name to key to value. Null names and values are kept as "(null)", the same text the
    // log shows.
    std::map<std::string, std::map<std::string, std::string>> tables;
    std::set<std::string> flags;
    int delayWritesMs = 0;
    int created = 0;
    int deleted = 0;

    bool has(const char* flag) {
        std::lock_guard<std::mutex> lock(mutex);
        return flags.count(flag) != 0;
    }
    void record(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        log += line;
        log += '\n';
    }
};

Control& control() {
    static Control* c = new Control();  // used until the process ends
    return *c;
}

// Carries out one script word under the lock. A word without a branch of its own becomes a flag,
// so a misspelt one is stored and simply matches no check.
void applyCommand(const std::string& word) {
    Control& c = control();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (word == "reset") {
        // Flags, the write delay and the counters survive a reset; a test that wants writes to
        // succeed again also sends ok_writes.
        c.log.clear();
        c.tables.clear();
    } else if (word == "ok_writes") {
        c.flags.erase("fail_writes");
        c.flags.erase("throw_writes");
    } else if (word == "usable") {
        c.flags.erase("unusable");
    } else if (word.rfind("delay_writes=", 0) == 0) {
        // 13 is the length of "delay_writes=", so "delay_writes=50" yields 50. Text that is no
        // number yields 0, which turns the sleep off.
        c.delayWritesMs = std::atoi(word.c_str() + 13);
    } else if (!word.empty()) {
        c.flags.insert(word);
    }
}

// Splits at commas without trimming: "reset, fail_writes" would store a flag with a leading space
// that no check matches. Each word locks separately, so another thread can run between two words.
void applyScript(const char* script) {
    if (!script) return;
    std::stringstream in(script);
    std::string word;
    while (std::getline(in, word, ',')) applyCommand(word);
}

std::string text(const char* s) { return s ? s : "(null)"; }

// The block comes from malloc and includes the terminating NUL; whoever ends up owning it must
// release it with free.
char* copyOut(const std::string& value) {
    char* p = static_cast<char*>(std::malloc(value.size() + 1));
    std::memcpy(p, value.c_str(), value.size() + 1);
    return p;
}

// A read through the library, as a handler that consults its own settings would.
void readBack(const char* where) {
    // Call this with the mutex free: the read may come back into the handler, whose methods take
    // the lock, and so does record.
    const qn_mutable_string v = vccbs::value("recording/reentry", "default");
    control().record(std::string("reentered|") + where + "|" + v.c_str());
}

// Keeps nothing but the verifier; entries live in Control, so a handler created after a deletion
// still sees the earlier tables. The unnamed int parameters are ignored.
class RecordingHandler : public ICCHandler {
public:
    bool init(ICCRunArgs* runArgs) override {
        // A null runArgs logs the type of a value-initialized CCRunArgValue instead of failing.
        CCRunArgValue arg = runArgs ? runArgs->get("anything") : CCRunArgValue{};
        control().record("init|" + std::to_string(arg.type));
        if (control().has("reenter_init")) readBack("init");
        return !control().has("init_fail");
    }
    bool isUsable() override { return !control().has("unusable"); }
    bool read(const char* table, const char* key, CCBuffer* out, int) override {
        control().record("read|" + text(table) + "|" + text(key));
        return fetch(table, key, out);
    }
    bool write(const char* table, const char* key, const char* value, bool flush, int) override {
        Control& c = control();
        // Sleeps before logging and without the lock, so other calls go on meanwhile and the log
        // line appears only once the delay is over.
        if (c.delayWritesMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.delayWritesMs));
        c.record("write|" + text(table) + "|" + text(key) + "|" + text(value) + "|" + (flush ? "1" : "0"));
        // Checked after the call is logged and before anything is stored, so a test sees the
        // attempt but no entry. With both flags set, the exception wins.
        if (c.has("throw_writes")) throw std::runtime_error("write failed");
        if (c.has("fail_writes")) return false;
        std::lock_guard<std::mutex> lock(c.mutex);
        c.tables[text(table)][text(key)] = text(value);
        return true;
    }
    bool remove(const char* table, const char* key, bool flush, int) override {
        Control& c = control();
        c.record("remove|" + text(table) + "|" + text(key) + "|" + (flush ? "1" : "0"));
        if (c.has("fail_writes")) return false;
        std::lock_guard<std::mutex> lock(c.mutex);
        // Removing an absent key still answers true. An unknown table is created empty here, which
        // reads the same as a missing one.
        c.tables[text(table)].erase(text(key));
        return true;
    }
    bool dropTable(const char* table, int) override {
        Control& c = control();
        c.record("drop|" + text(table));
        if (c.has("fail_writes")) return false;
        std::lock_guard<std::mutex> lock(c.mutex);
        c.tables.erase(text(table));
        return true;
    }
    bool batchWrite(const char* table, IConfigs* configs, bool flag, int) override {
        Control& c = control();
        std::string line = "batchWrite|" + text(table) + "|" + (flag ? "1" : "0");
        // Held for the whole batch, so no other call sees half of it. The line is built locally
        // and added to the log directly because record would lock again.
        std::lock_guard<std::mutex> lock(c.mutex);
        for (std::uint64_t i = 0; configs && i < configs->size(); ++i) {
            // Pairs are appended to the one line, as in "batchWrite|t|1|a=1|b=2".
            line += "|" + text(configs->keyAt(i)) + "=" + text(configs->valueAt(i));
            c.tables[text(table)][text(configs->keyAt(i))] = text(configs->valueAt(i));
        }
        c.log += line + "\n";
        // Looks at flags directly, since has would lock the mutex already held here.
        return c.flags.count("fail_writes") == 0;
    }
    bool batchRemove(const char* table, IKeyList* keys, bool flag, int) override {
        Control& c = control();
        std::string line = "batchRemove|" + text(table) + "|" + (flag ? "1" : "0");
        std::lock_guard<std::mutex> lock(c.mutex);
        for (std::uint64_t i = 0; keys && i < keys->size(); ++i) {
            line += "|" + text(keys->at(i));
            c.tables[text(table)].erase(text(keys->at(i)));
        }
        c.log += line + "\n";
        return c.flags.count("fail_writes") == 0;
    }
    bool batchRead(const char* table, IKeyList* keys, IConfigs* out, bool flag, int) override {
        Control& c = control();
        std::string line = "batchRead|" + text(table) + "|" + (flag ? "1" : "0");
        std::lock_guard<std::mutex> lock(c.mutex);
        auto& t = c.tables[text(table)];
        for (std::uint64_t i = 0; keys && i < keys->size(); ++i) {
            line += "|" + text(keys->at(i));
            const auto it = t.find(text(keys->at(i)));
            // A key without an entry is logged but skipped, so out can be shorter than keys while
            // the answer is still true.
            if (it != t.end() && out) out->append(it->first.c_str(), it->second.c_str());
        }
        c.log += line + "\n";
        return true;
    }
    bool tableKeys(const char* table, IKeyList* out, int) override {
        Control& c = control();
        c.record("tableKeys|" + text(table));
        std::lock_guard<std::mutex> lock(c.mutex);
        // Keys come out sorted and without duplicates, as the map holds them.
        for (const auto& entry : c.tables[text(table)]) out->append(entry.first.c_str());
        return true;
    }
    bool hasFactoryConfigVerify() override {
        control().record("hasFactoryConfigVerify");
        return control().has("has_verify");
    }
    void setFactoryConfigVerify(ICCFactoryConfigVerify* verify) override {
        control().record("setFactoryConfigVerify");
        // Borrowed, not owned: recording_sdk_verify calls it later, so it must stay alive until it
        // is replaced or the handler is gone.
        m_verify = verify;
        if (control().has("reenter_verify") && verify) {
            control().record(std::string("verified|") + (verify->verify() ? "1" : "0"));
        }
    }
    bool readFactory(const char* table, const char* key, CCBuffer* out, std::int32_t* state, int) override {
        // Only the presence of state is logged; nothing is written through it.
        control().record("readFactory|" + text(table) + "|" + text(key) + "|" +
                         (state ? "state" : "nostate"));
        return fetch(table, key, out);
    }

    ICCFactoryConfigVerify* m_verify = nullptr;

private:
    // Shared by read and readFactory. It takes the lock itself, and leaves out untouched when the
    // table or key is missing.
    bool fetch(const char* table, const char* key, CCBuffer* out) {
        Control& c = control();
        std::lock_guard<std::mutex> lock(c.mutex);
        const auto t = c.tables.find(text(table));
        if (t == c.tables.end()) return false;
        const auto it = t->second.find(text(key));
        if (it == t->second.end()) return false;
        out->data = copyOut(it->second);
        // Leaves out the NUL: "abc" has length 3 in a block of 4 bytes.
        out->length = static_cast<std::int32_t>(it->second.size());
        return true;
    }
};

// The handler last created, which the delete export and recording_sdk_verify work on.
RecordingHandler* g_handler = nullptr;

}  // namespace

RECORDING_SDK_EXPORT ICCHandler* createCCHandlerCallback() {
    // Runs before any flag is looked at, so create_null and reenter_create affect this very call.
    // The script is applied again at each creation.
    applyScript(std::getenv("RECORDING_SDK_SCRIPT"));
    Control& c = control();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        ++c.created;
    }
    c.record("create");
    if (c.has("reenter_create")) readBack("create");
    // By now the call has been counted and logged, so a test sees the attempt even though it gets
    // null.
    if (c.has("create_null")) return nullptr;
    g_handler = new RecordingHandler();
    return g_handler;
}

#if !defined(RECORDING_SDK_NO_DELETE_EXPORT)
RECORDING_SDK_EXPORT void deleteCCHandlerCallback() {
    control().record("delete");
    delete g_handler;
    // Makes a repeated call harmless, as deleting null does nothing, and lets recording_sdk_verify
    // answer -1 instead of using a freed handler.
    g_handler = nullptr;
}
#endif

RECORDING_SDK_EXPORT void recording_sdk_command(const char* command) { applyScript(command); }

RECORDING_SDK_EXPORT std::size_t recording_sdk_log(char* out, std::size_t capacity) {
    Control& c = control();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (out && capacity) {
        // Keeps one byte for the NUL: a log of 10 characters and a capacity of 5 copies 4 and
        // returns 10. A caller can pass null to learn the length, then allocate one byte more.
        const std::size_t n = c.log.size() < capacity - 1 ? c.log.size() : capacity - 1;
        std::memcpy(out, c.log.data(), n);
        out[n] = 0;
    }
    return c.log.size();
}

// Bypasses the log and the failure flags, so a test can prepare entries without leaving a trace
// among the recorded calls.
RECORDING_SDK_EXPORT void recording_sdk_put(const char* table, const char* key, const char* value) {
    Control& c = control();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.tables[text(table)][text(key)] = text(value);
}

// -1 without a verifier, else the verifier's answer.
RECORDING_SDK_EXPORT int recording_sdk_verify() {
    if (!g_handler || !g_handler->m_verify) return -1;
    return g_handler->m_verify->verify() ? 1 : 0;
}
