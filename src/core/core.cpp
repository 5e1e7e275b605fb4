#include "core/core.h"

#include <cstdlib>
#include <cstring>

#include "core/cache.h"
#include "core/encoding.h"
#include "core/run_args.h"
#include "core/table_names.h"
#include "core/work_items.h"
#include "core/worker.h"
#include "crypt/factory_verify.h"
#include "platform/debug.h"
#include "platform/process.h"

namespace vccbs {

namespace {

std::atomic<bool> g_moduleLoaded{false};

}  // namespace

bool sdkModuleLoaded() { return g_moduleLoaded.load(); }

// A member made before a step that throws is released by its unique_ptr.
KBasicCCCore::KBasicCCCore(IBasicService& service, ExitDrain exitDrain)
    : m_service(service), m_exitDrain(exitDrain), m_worker(std::make_unique<KAsyncWorker>()) {
    m_worker->start();
    {
        KMutexLock lock(m_mutex);
        if (!m_moduleHolder) {
            m_moduleHolder = std::make_unique<KModuleHolder>();
            m_ready = true;
        }
    }
    m_cache = std::make_unique<KBasicCCCacheManager>();
    m_runArgs = std::make_unique<VCCBasicRunArgs>();
}

void KBasicCCCore::stop() {
    if (m_worker) m_worker->stop();
}

KBasicCCCore::~KBasicCCCore() {
    stop();
    m_worker.reset();
    m_cache.reset();
    m_runArgs.reset();
    m_ready = false;
    m_createCallback = nullptr;
    m_handler = nullptr;
    if (m_deleteCallback) {
        CCDeleteHandlerCallback destroy = m_deleteCallback;
        m_deleteCallback = nullptr;
        destroy();
    }
    m_factoryVerify.reset();
    KMutexLock lock(m_mutex);
    m_moduleHolder.reset();
    m_ready = false;
}

void KBasicCCCore::setHandlerCallbacks(CCCreateHandlerCallback create, CCDeleteHandlerCallback destroy) {
    if (!create || !destroy) return;
    m_createCallback = create;
    m_deleteCallback = destroy;
    m_ready = false;
    ICCHandler* h = create();
    m_handler = h;
    if (!h) return;
    if (!h->init(m_runArgs.get())) return;
    if (!m_factoryVerify) m_factoryVerify = std::make_unique<VCCBasicFactoryConfigVerify>();
    if (!h->hasFactoryConfigVerify()) h->setFactoryConfigVerify(m_factoryVerify.get());
    m_ready = true;
}

ICCHandler* KBasicCCCore::handler() {
    if (!m_moduleLoadTried.load(std::memory_order_acquire)) {
        // The handler's own calls into the library while it is being installed
        // would lock the mutex a second time on this thread.
        if (m_loadingThread.load() == std::this_thread::get_id()) return nullptr;
        KMutexLock lock(m_mutex);
        if (!m_moduleLoadTried.load() && m_moduleHolder) {
            m_loadingThread = std::this_thread::get_id();
            try {
                loadHandlerModule(*m_moduleHolder);
            } catch (...) {
                m_loadingThread = std::thread::id();
                m_moduleLoadTried = true;
                throw;
            }
            m_loadingThread = std::thread::id();
            m_moduleLoadTried.store(true, std::memory_order_release);
        }
    }
    ICCHandler* h = m_ready.load() ? m_handler.load() : nullptr;
    if (!h || !h->isUsable()) return nullptr;
    return h;
}

KResult KBasicCCCore::moduleLoadResult() {
    KMutexLock lock(m_mutex);
    if (!m_moduleHolder) return KResult::failure(KResult::kNotFound, "sdk module: the core is stopped");
    return m_moduleHolder->reason;
}

void KBasicCCCore::loadHandlerModule(KModuleHolder& holder) {
    if (holder.handle) return;
    if (g_moduleLoaded.load()) {
        holder.reason = KResult::failure(KResult::kNotFound, "sdk module: loaded by another core");
        return;
    }
    // The module's own place first, then the one installed with the library.
    const std::string* places[] = {&sdkModulePath(), &installedSdkModulePath()};
    std::string tried;
    for (const std::string* path : places) {
        if (holder.handle || path->empty() || (path == places[1] && *path == *places[0])) continue;
        holder.reason = platform::loadModule(*path, holder.handle);
        tried += (tried.empty() ? "" : ", ") + *path;
    }
    if (!holder.handle) {
        // Without a module every read answers its default and every write
        // false: one line says where the module was looked for.
        const std::string line =
            "vccbs: no configuration store module could be loaded (tried: " +
            (tried.empty() ? std::string("no path the active code page can hold") : tried) + ")\n";
        platform::debugOutput(line.c_str());
        return;
    }
    if (m_exitDrain) platform::runAtProcessExit(m_exitDrain);
    auto create = reinterpret_cast<CCCreateHandlerCallback>(
        platform::findExport(holder.handle, "createCCHandlerCallback"));
    auto destroy = reinterpret_cast<CCDeleteHandlerCallback>(
        platform::findExport(holder.handle, "deleteCCHandlerCallback"));
    if (!create)
        holder.reason =
            KResult::failure(platform::kErrorProcNotFound, "sdk module: no createCCHandlerCallback");
    // Through the owner, which forwards to its core (this one).
    m_service.setHandlerCallbacks(create, destroy);
    g_moduleLoaded = true;
}

qn_mutable_string KBasicCCCore::value(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                                      const BSReadOptions& options) {
    if (!m_cache) return defaultValue;
    qn_mutable_string storage;
    KBasicCCCache& cache = m_cache->cacheFor(tableNameView(options.tableType, options.tableName, storage));
    // One named result on every path, so that a hit's characters are built
    // straight into the caller's value.
    bool found = false;
    qn_mutable_string result = cache.find(key, found);
    if (!found)
        result = flushRead(key, defaultValue, options);
    else if (result.empty())
        result = defaultValue;  // an empty entry marks a key known to have no value
    return result;
}

qn_mutable_string KBasicCCCore::flushRead(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                                          const BSReadOptions& options) {
    qn_mutable_string text;
    if (!readThrough(key, options, text)) return defaultValue;
    return text;
}

bool KBasicCCCore::readThrough(const qn_mutable_string& key, const BSReadOptions& options,
                               qn_mutable_string& text) {
    IBasicService* s = &m_service;
    if (!m_cache) return false;
    qn_mutable_string storage;
    const std::string_view table = tableNameView(options.tableType, options.tableName, storage);
    KBasicCCCache& cache = m_cache->cacheFor(table);
    const std::size_t hash = cache.prepareStore(key);
    qn_mutable_string encodedKey;
    const bool keyOk = encodeKey(s, key, options.cryptMode, encodedKey);
    ICCHandler* h = handler();
    CCBuffer buffer{nullptr, 0};
    if (h && keyOk) {
        if (options.tableType == TableFactory)
            h->readFactory(table.data(), encodedKey.c_str(), &buffer, &m_factoryReadState, 0);
        else
            h->read(table.data(), encodedKey.c_str(), &buffer, 0);
    }
    // Without a value the cache takes an empty entry: the key is known to have none.
    bool answered = false;
    if (buffer.data) {
        const std::size_t length =
            buffer.length < 0 ? std::strlen(buffer.data) : static_cast<std::size_t>(buffer.length);
        bool decrypted = false;
        try {
            decrypted = s->decryptValue(buffer.data, length, text, options.cryptMode);
        } catch (...) {
            std::free(buffer.data);
            throw;
        }
        std::free(buffer.data);
        // A stored value that does not decrypt at all (a crypt-mode-1 value whose
        // key is gone) answers the default, so a caller whose default no value can
        // take tells it from an empty value.
        answered = decrypted || !text.empty() || length == 0;
    }
    cache.store(key, hash, text);
    return answered;
}

bool KBasicCCCore::store(const BSWriteOptions& options, const qn_mutable_string& key,
                         const qn_mutable_string& value, bool isRemove) {
    if (!m_cache || key.empty()) return false;
    const qn_mutable_string table = tableNameFor(options.tableType, options.tableName);
    ICCHandler* h = handler();
    if (!h) {
        // Without a store the cache still takes the new state.
        m_cache->store(table, key, value);
        return false;
    }
    IBasicService* s = &m_service;
    qn_mutable_string k, v;
    // A key or value that cannot be encrypted is refused before the cache changes.
    if (!encodeKey(s, key, options.cryptMode, k)) return false;
    if (!isRemove && !encodeValue(s, value, options.cryptMode, v)) return false;
    m_cache->store(table, key, value);
    return isRemove ? h->remove(table.c_str(), k.c_str(), false, 0)
                    : h->write(table.c_str(), k.c_str(), v.c_str(), false, 0);
}

bool KBasicCCCore::setValue(const qn_mutable_string& key, const qn_mutable_string& value,
                            const BSWriteOptions& options) {
    return store(options, key, value, false);
}

bool KBasicCCCore::remove(const qn_mutable_string& key, const BSWriteOptions& options) {
    return store(options, key, qn_mutable_string(), true);
}

bool KBasicCCCore::queueFlush(const qn_mutable_string& key, const qn_mutable_string& value,
                              BSCompletionCallback callback, const UserData& userData,
                              const BSWriteOptions& options, bool isRemove) {
    if (!m_worker) return false;
    m_worker->push(std::make_shared<KFlushWriteData>(&m_service, isRemove, callback, key, value, options, userData));
    return true;
}

}  // namespace vccbs
