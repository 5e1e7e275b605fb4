// vccsdk: the reference configuration-center SDK module. Its handler keeps the
// entries of every table in one SQLite database per user (sqlite_store.h), found
// and prepared by store_location.h, or, when etcd endpoints are configured
// (etcd_settings.h), in an etcd cluster with a SQLite file of its own as the
// offline mirror (etcd_store.h). The store is chosen once, at init. modules/vccsdk/README.md is the
// reference: where the data lives and who may read it, what each slot stores, durability, the batch flag, the
// factory verifier, and the lines written on failures.
//
// State: everything lives in the handler object, created by
// createCCHandlerCallback and destroyed by deleteCCHandlerCallback; the module has
// no static object with a destructor.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "debug_output.h"
#include "etcd_client.h"
#include "etcd_conf.h"
#include "etcd_settings.h"
#include "etcd_store.h"
#include "mirror_sync.h"
#include "http_transport.h"
#include "sqlite_store.h"
#include "store.h"
#include "store_location.h"

#if defined(_WIN32)
#define VCCSDK_EXPORT extern "C" __declspec(dllexport)
#else
#define VCCSDK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace vccsdk {
namespace {

// The stored key of the device key's name in the main table, as the library
// hands it over: "virizuvevor/" and the XOR form of the rest, which the build's
// XOR key fixes (made at configure time, in CMakeLists.txt).
const char kDeviceKeyNameStoredKey[] = "virizuvevor/" VCCSDK_DEVICE_KEY_NAME_TAIL;

// Factory read states written through readFactory's state pointer.
enum : std::int32_t { kFactoryUnchecked = 0, kFactoryCurrent = 1, kFactoryStale = 2 };

Bytes bytesOf(const char* s) { return Bytes{s ? s : "", s ? std::strlen(s) : 0}; }

// Copies a found value into the library's buffer, which the library releases
// with free().
class BufferSink final : public ValueSink {
public:
    explicit BufferSink(CCBuffer* out) : m_out(out) {}
    bool take(const char* value, std::size_t size) override {
        char* data = static_cast<char*>(std::malloc(size + 1));
        if (!data) return false;
        std::memcpy(data, value, size);
        data[size] = '\0';
        m_out->data = data;
        m_out->length = static_cast<std::int32_t>(size);
        return true;
    }

private:
    CCBuffer* m_out;
};

class Handler : public ICCHandler {
public:
    // A store that cannot be opened is an unusable handler, not a failed
    // installation: isUsable answers false and tries again on the next use.
    // Settings that are refused leave the handler unusable for good, with one line
    // on the debug output; nothing is opened or written then.
    bool init(ICCRunArgs*) override {
        if (!guarded([&] { return chooseStore(); })) {
            m_refused.store(true, std::memory_order_release);
            return true;
        }
        if (m_local.isOpen())
            guarded([&] {
                opened();
                return true;
            });
        else
            tryOpen();
        return true;
    }

    bool isUsable() override {
        if (m_refused.load(std::memory_order_acquire)) return false;
        return m_local.isOpen() || tryOpen();
    }

    bool read(const char* table, const char* key, CCBuffer* out, int) override {
        return readInto(table, key, out);
    }

    bool write(const char* table, const char* key, const char* value, bool flush, int) override {
        if (!table || !key || !value) return false;
        return guarded([&] { return m_store->put(bytesOf(table), bytesOf(key), bytesOf(value), flush); });
    }

    bool remove(const char* table, const char* key, bool flush, int) override {
        if (!table || !key) return false;
        return guarded([&] { return m_store->erase(bytesOf(table), bytesOf(key), flush); });
    }

    bool dropTable(const char* table, int) override {
        if (!table) return false;
        return guarded([&] { return m_store->dropTable(bytesOf(table), true); });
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
            return m_store->putAll(bytesOf(table), entries, true);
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
            return m_store->eraseAll(bytesOf(table), list, true);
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
            if (!m_store->getAll(bytesOf(table), list, found)) return false;
            for (const auto& kv : found)
                out->appendSized(kv.first.c_str(), static_cast<std::int32_t>(kv.first.size()),
                                 kv.second.c_str(), static_cast<std::int32_t>(kv.second.size()));
            return true;
        });
    }

    bool tableKeys(const char* table, IKeyList* out, int) override {
        if (!table || !out) return false;
        return guarded([&] {
            // Each key goes from the store straight into the list.
            class ListSink final : public KeySink {
            public:
                explicit ListSink(IKeyList* list) : m_list(list) {}
                void take(const char* data, std::size_t) override { m_list->append(data); }

            private:
                IKeyList* m_list;
            } sink(out);
            return m_store->listKeys(bytesOf(table), sink);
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
    // The embedded store, unless etcd endpoints are configured. False when the
    // settings are refused (the reason is on the debug output).
    bool chooseStore() {
        if (busyTimeoutMs() < 0) {
            debugLine(
                "VCCSDK_BUSY_TIMEOUT_MS=\"" + environmentSetting("VCCSDK_BUSY_TIMEOUT_MS") +
                "\" refused, the store is unusable: it must be a number of milliseconds from 0 to 3600000");
            return false;
        }
        SettingsSources sources;
        sources.environment = [](const std::string& name) { return environmentSetting(name.c_str()); };
        std::string unreadable;
        if (!readSettingsFiles(sources.confs, unreadable)) {
            debugLine("etcd settings refused, the store is unusable: " + unreadable);
            return false;
        }
        sources.userName = [] { return userName(); };
        EtcdSettings settings;
        std::string error;
        switch (resolveEtcdSettings(sources, settings, error)) {
            case SettingsOutcome::kNoEtcd:
                return true;
            case SettingsOutcome::kRefused:
                debugLine("etcd settings refused, the store is unusable: " + error);
                return false;
            case SettingsOutcome::kEtcd:
                break;
        }
        // http:// endpoints alone: the module's own client (libcurl is not loaded).
        m_transport = makeTransportFor(
            settings.endpoints,
            TransportOptions{settings.connectTimeoutMs, settings.caCert, settings.cert, settings.key,
                             settings.caCertPem, settings.certPem, settings.keyPem},
            error);
        if (!m_transport) {
            debugLine("etcd settings refused, the store is unusable: " + error);
            return false;
        }
        m_client.reset(
            new EtcdClient(EtcdClient::Options{settings.endpoints, settings.user, settings.password,
                                               settings.deadlineMs, settings.requestTimeoutMs},
                           *m_transport, debugLine));
        m_etcd.reset(new EtcdStore(*m_client, m_local, settings.prefix, settings.retryMs, debugLine));
        // The device key's name belongs to this machine's key: it never roams.
        m_etcd->keepLocal("maintable", kDeviceKeyNameStoredKey);
        m_mirror = true;
        m_store = m_etcd.get();
        m_checkedSettings = checkedText(settings);
        // The whole prefix in the mirror, kept fresh by a watch (from the moment
        // the mirror is open, in a thread of its own).
        if (settings.fullMirror) {
            MirrorSync::Options options;
            options.retryMs = std::max(100L, settings.retryMs);
            m_sync.reset(new MirrorSync(*m_etcd, m_local, options, debugLine));
        }
        // A mirror that exists already says what the last process learnt: an outage
        // still running (answer offline at once) or settings the cluster accepted
        // (no start-up check: the first call is the check).
        std::string file;
        if (prepareStoreFile(file, error, true, true) && m_local.open(file, busyTimeoutMs())) {
            m_resumed = true;
            if (m_sync) m_sync->start();
            if (m_etcd->resume() || m_etcd->checkedBefore(m_checkedSettings)) return true;
        }
        // A cluster that answers but refuses the TLS settings, the password or the
        // prefix is a configuration to fix, not an outage.
        const EtcdClient::Status status = m_etcd->probe(error);
        if (status == EtcdClient::Status::kRefused || status == EtcdClient::Status::kFailed) {
            debugLine("etcd cluster refused the settings, the store is unusable: " + error);
            return false;
        }
        m_probed = status == EtcdClient::Status::kOk;
        return true;
    }

    // The settings a start-up check answers for, without the password.
    static std::string checkedText(const EtcdSettings& s) {
        std::string text;
        for (const std::string& e : s.endpoints) text += e + ",";
        for (const std::string* part : {&s.prefix, &s.user, &s.caCert, &s.cert, &s.key}) text += "\n" + *part;
        return text;
    }

    // After the store file opened: the etcd backend takes up the mirror's record.
    void opened() {
        if (!m_etcd) return;
        if (!m_resumed.exchange(true)) m_etcd->resume();
        if (m_probed) m_etcd->recordChecked(m_checkedSettings);
        if (m_sync) m_sync->start();
    }

    bool tryOpen() {
        return guarded([&] {
            std::string file, error;
            if (!prepareStoreFile(file, error, m_mirror)) {
                m_local.reportOpenFailure(error);
                return false;
            }
            if (!m_local.open(file, busyTimeoutMs())) return false;
            opened();
            return true;
        });
    }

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
            // The value goes from the store straight into the buffer.
            BufferSink sink(out);
            bool found = false;
            if (m_store->read(bytesOf(table), bytesOf(key), sink, found) && found) return true;
            std::free(out->data);  // a value taken before the read failed
            *out = CCBuffer{nullptr, 0};
            return false;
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

    SqliteStore m_local;        // the embedded store, or the etcd backend's mirror
    bool m_mirror = false;      // m_local is the mirror; set by init only
    Store* m_store = &m_local;  // what the slots use; set by init only
    std::atomic<bool> m_refused{false};
    // The etcd backend's start: set by init only, but for m_resumed, which a later
    // open of the mirror (isUsable, from any thread) sets.
    std::string m_checkedSettings;
    bool m_probed = false;
    std::atomic<bool> m_resumed{false};
    // Declared in the order they depend on each other, destroyed in reverse.
    std::unique_ptr<HttpTransport> m_transport;
    std::unique_ptr<EtcdClient> m_client;
    std::unique_ptr<EtcdStore> m_etcd;
    std::unique_ptr<MirrorSync> m_sync;  // ends (and joins its thread) before the store goes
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
