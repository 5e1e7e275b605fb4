// vccsdk: the reference configuration-center SDK module. Its handler keeps the
// entries of every table in one SQLite database per user (see sqlite_store.h).
//
// Where the database lives: the file named by the environment variable
// VCCSDK_STORE (a folder there means store.db inside it); otherwise store.db in
// the folder "vccsdk" of the user's data folder: %LOCALAPPDATA%\vccsdk on Windows,
// $XDG_DATA_HOME/vccsdk or ~/.local/share/vccsdk elsewhere. Missing folders are
// made. A database that cannot be opened leaves the handler unusable (isUsable
// answers false), so the library answers defaults and false, and nothing crashes.
//
// What the slots store:
//   read / write / remove / readFactory / batchRead: the table name and the key
//     exactly as they arrive (the library has already encrypted keys and values).
//   write and remove with flush clear commit before they return, visible to other
//     processes, without waiting for the disk; with flush set they also wait for
//     the disk. Queued operations of the library set flush.
//   dropTable deletes every entry of the table name; batch writes and removals
//     are one transaction each and always wait for the disk, since they come
//     from the library's queue.
//
// The flag of batchWrite and batchRemove (true when the caller's crypt mode is 1):
//   set   - the caller's keys and values are plain text. The module brings them
//           into the form that single writes take before storing them: each key
//           through the service's encryptKey (slot 17) and each value through its
//           encryptValue (slot 19) with crypt mode 0. So what a batch write stored
//           is read back by value, flushRead, tableKeys and batchRead. A key that
//           cannot be encrypted (nothing after its only "/"), or a
//           non-empty value that cannot be, fails the whole batch and stores
//           nothing. An empty value is stored empty, as a single write stores it.
//   clear - keys and values are stored as given, byte for byte.
// batchRead gets keys that the library has already encrypted; its flag (the
// library's strict mode) changes nothing here.
//
// The factory verifier and the 32-bit state of readFactory:
//   The factory table belongs to one product version. readFactory serves an entry
//   only while the verifier the library handed over confirms that the factory
//   version number recorded in the store equals the installed product version;
//   otherwise it answers "no value", so the caller falls back to the product's
//   own settings. The verifier is asked on every factory read (the library serves
//   its answer from its value cache), and the state records the latest outcome
//   for the caller: 0 not checked yet, 1 current, 2 stale. Without a verifier the
//   factory table is read like any other (state 0).
//
// Installation: creating the handler, init, hasFactoryConfigVerify and
// setFactoryConfigVerify call nothing of the library; the service's encryption
// slots and the verifier are used only later, from batch writes and factory reads.
//
// State: everything lives in the handler object, created by
// createCCHandlerCallback and destroyed by deleteCCHandlerCallback; the module has
// no static object with a destructor.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "sqlite_store.h"

#if defined(_WIN32)
#include <windows.h>
#define VCCSDK_EXPORT extern "C" __declspec(dllexport)
#else
#define VCCSDK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace vccsdk {
namespace {

namespace fs = std::filesystem;

// Factory read states written through readFactory's state pointer.
enum : std::int32_t { kFactoryUnchecked = 0, kFactoryCurrent = 1, kFactoryStale = 2 };

#if defined(_WIN32)
// The process environment itself (what CreateProcessW handed over, or what the
// host set since), not the C run time's copy.
std::wstring environmentVariable(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::wstring();
    std::wstring v(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, &v[0], n);
    v.resize(got < n ? got : 0);
    return v;
}

std::string toUtf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

fs::path storePath() {
    const std::wstring named = environmentVariable(L"VCCSDK_STORE");
    if (!named.empty()) return fs::path(named);
    const std::wstring base = environmentVariable(L"LOCALAPPDATA");
    if (base.empty()) return fs::path();
    return fs::path(base) / L"vccsdk" / L"store.db";
}

std::string pathText(const fs::path& p) { return toUtf8(p.wstring()); }
#else
std::string environmentVariable(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path storePath() {
    const std::string named = environmentVariable("VCCSDK_STORE");
    if (!named.empty()) return fs::path(named);
    std::string base = environmentVariable("XDG_DATA_HOME");
    if (base.empty()) {
        const std::string home = environmentVariable("HOME");
        if (home.empty()) return fs::path();
        base = home + "/.local/share";
    }
    return fs::path(base) / "vccsdk" / "store.db";
}

std::string pathText(const fs::path& p) { return p.string(); }
#endif

// The database file to open, its folder made when missing; empty when there is none.
std::string prepareStorePath() {
    fs::path p = storePath();
    if (p.empty()) return std::string();
    std::error_code ec;
    if (fs::is_directory(p, ec)) p /= "store.db";
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    return pathText(p);
}

Bytes bytesOf(const char* s) { return Bytes{s ? s : "", s ? std::strlen(s) : 0}; }

// A copy for the library, which releases it with free().
bool fillBuffer(CCBuffer* out, const std::string& value) {
    char* data = static_cast<char*>(std::malloc(value.size() + 1));
    if (!data) return false;
    std::memcpy(data, value.data(), value.size());
    data[value.size()] = '\0';
    out->data = data;
    out->length = static_cast<std::int32_t>(value.size());
    return true;
}

class Handler : public ICCHandler {
public:
    bool init(ICCRunArgs*) override {
        try {
            const std::string path = prepareStorePath();
            if (!path.empty()) m_store.open(path);
        } catch (...) {
            // An unusable store, not a failed installation: isUsable answers false.
        }
        return true;
    }

    bool isUsable() override { return m_store.isOpen(); }

    bool read(const char* table, const char* key, CCBuffer* out, int) override {
        return readInto(table, key, out);
    }

    bool write(const char* table, const char* key, const char* value, bool flush, int) override {
        if (!table || !key || !value) return false;
        return guarded([&] { return m_store.put(bytesOf(table), bytesOf(key), bytesOf(value), flush); });
    }

    bool remove(const char* table, const char* key, bool flush, int) override {
        if (!table || !key) return false;
        return guarded([&] { return m_store.erase(bytesOf(table), bytesOf(key), flush); });
    }

    bool dropTable(const char* table, int) override {
        if (!table) return false;
        return guarded([&] { return m_store.dropTable(bytesOf(table), true); });
    }

    bool batchWrite(const char* table, IConfigs* configs, bool cryptFlag, int) override {
        if (!table || !configs) return false;
        return guarded([&] {
            std::vector<Entry> entries;
            const std::uint64_t n = configs->size();
            entries.reserve(static_cast<std::size_t>(n));
            for (std::uint64_t i = 0; i < n; ++i) {
                const char* k = configs->keyAt(i);
                const char* v = configs->valueAt(i);
                if (!k) continue;
                Entry e{k, v ? v : ""};
                if (cryptFlag && !encodeEntry(e)) return false;
                entries.push_back(std::move(e));
            }
            return m_store.putAll(bytesOf(table), entries, true);
        });
    }

    bool batchRemove(const char* table, IKeyList* keys, bool cryptFlag, int) override {
        if (!table || !keys) return false;
        return guarded([&] {
            std::vector<std::string> list;
            const std::uint64_t n = keys->size();
            list.reserve(static_cast<std::size_t>(n));
            for (std::uint64_t i = 0; i < n; ++i) {
                const char* k = keys->at(i);
                if (!k) continue;
                std::string key = k;
                if (cryptFlag && !encodeKey(key)) return false;
                list.push_back(std::move(key));
            }
            return m_store.eraseAll(bytesOf(table), list, true);
        });
    }

    bool batchRead(const char* table, IKeyList* keys, IConfigs* out, bool, int) override {
        if (!table || !keys || !out) return false;
        return guarded([&] {
            std::vector<std::string> list;
            const std::uint64_t n = keys->size();
            for (std::uint64_t i = 0; i < n; ++i)
                if (const char* k = keys->at(i)) list.emplace_back(k);
            std::vector<std::pair<std::string, std::string>> found;
            if (!m_store.getAll(bytesOf(table), list, found)) return false;
            for (const auto& kv : found)
                out->appendSized(kv.first.c_str(), static_cast<std::int32_t>(kv.first.size()),
                                 kv.second.c_str(), static_cast<std::int32_t>(kv.second.size()));
            return true;
        });
    }

    bool tableKeys(const char* table, IKeyList* out, int) override {
        if (!table || !out) return false;
        return guarded([&] {
            std::vector<std::string> list;
            if (!m_store.keys(bytesOf(table), list)) return false;
            for (const std::string& k : list) out->append(k.c_str());
            return true;
        });
    }

    bool hasFactoryConfigVerify() override { return m_verify.load(std::memory_order_acquire) != nullptr; }

    void setFactoryConfigVerify(ICCFactoryConfigVerify* verify) override {
        m_verify.store(verify, std::memory_order_release);
    }

    bool readFactory(const char* table, const char* key, CCBuffer* out, std::int32_t* state, int) override {
        if (ICCFactoryConfigVerify* v = m_verify.load(std::memory_order_acquire)) {
            bool current = false;
            try {
                current = v->verify();
            } catch (...) {
                current = false;
            }
            // Several host threads may read the factory table at once.
            if (state) __atomic_store_n(state, current ? kFactoryCurrent : kFactoryStale, __ATOMIC_RELAXED);
            if (!current) {
                if (out) *out = CCBuffer{nullptr, 0};
                return false;
            }
        }
        return readInto(table, key, out);
    }

private:
    template <class F>
    static bool guarded(F&& f) {
        try {
            return f();
        } catch (...) {
            return false;  // nothing may unwind into the library
        }
    }

    bool readInto(const char* table, const char* key, CCBuffer* out) {
        if (!out) return false;
        *out = CCBuffer{nullptr, 0};
        if (!table || !key) return false;
        return guarded([&] {
            std::string value;
            bool found = false;
            if (!m_store.get(bytesOf(table), bytesOf(key), value, found) || !found) return false;
            return fillBuffer(out, value);
        });
    }

    // A key in the form single writes give it: through the service's encryptKey.
    static bool encodeKey(std::string& key) {
        vccbs::IBasicService* s = vccbs::basicService();
        vccbs::string out;
        if (!s || key.empty() || !s->encryptKey(key.data(), key.size(), out, vccbs::CryptXor) || out.empty())
            return false;
        key.assign(out.data(), out.size());
        return true;
    }

    // Key and value as a single write with crypt mode 0 stores them.
    static bool encodeEntry(Entry& e) {
        if (!encodeKey(e.key)) return false;
        if (e.value.empty()) return true;
        vccbs::IBasicService* s = vccbs::basicService();
        vccbs::string out;
        if (!s || !s->encryptValue(e.value.data(), e.value.size(), out, vccbs::CryptXor) || out.empty())
            return false;
        e.value.assign(out.data(), out.size());
        return true;
    }

    SqliteStore m_store;
    std::atomic<ICCFactoryConfigVerify*> m_verify{nullptr};
};

// The one handler of this module; a plain atomic pointer (trivially destructible).
std::atomic<Handler*> g_handler{nullptr};

}  // namespace
}  // namespace vccsdk

VCCSDK_EXPORT ICCHandler* createCCHandlerCallback() {
    using vccsdk::Handler;
    Handler* current = vccsdk::g_handler.load(std::memory_order_acquire);
    if (current) return current;
    Handler* made = new (std::nothrow) Handler;
    if (!made) return nullptr;
    if (!vccsdk::g_handler.compare_exchange_strong(current, made, std::memory_order_acq_rel)) {
        delete made;
        return current;
    }
    return made;
}

VCCSDK_EXPORT void deleteCCHandlerCallback() {
    delete vccsdk::g_handler.exchange(nullptr, std::memory_order_acq_rel);
}
