// The configuration core behind the service: loads the SDK module and holds its
// handler, names tables, caches values and runs queued work on its worker.
#ifndef VCCBS_CORE_CORE_H
#define VCCBS_CORE_CORE_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>

#include <vccbs/handler.h>
#include <vccbs/vccbs.h>

#include "platform/module.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace vccbs {

class KAsyncWorker;
class KBasicCCCacheManager;

// The SDK module's handle and, while it is null, why; destroying the record
// does not unload the module.
struct KModuleHolder {
    platform::ModuleHandle handle = nullptr;
    KResult reason = KResult::failure(KResult::kNotFound, "sdk module: no place tried");
};

class KBasicCCCore {
public:
    // What the process runs at its end to drain queued work; the core registers
    // it once it has loaded the SDK module, so that it runs before the module's
    // own static destructors. Null registers nothing.
    typedef void (*ExitDrain)();

    // service: the owner, through whose slots the core and its work items reach
    // the ciphers (17 to 20) and the handler; it outlives the core.
    explicit KBasicCCCore(IBasicService& service, ExitDrain exitDrain = nullptr);
    // stop(), then releases, in this order: the worker, the cache, the run
    // arguments, the handler (through the SDK's delete callback), the factory
    // verifier and the module record.
    ~KBasicCCCore();
    KBasicCCCore(const KBasicCCCore&) = delete;
    KBasicCCCore& operator=(const KBasicCCCore&) = delete;

    // Ends the queued work: the worker processes every queued item (callbacks
    // included) and stops; later queued calls are processed at once on the
    // caller's thread. Everything the items reach (the handler, the cache, the
    // owner's crypt layer) is still there while it drains, so the owner calls
    // this before it resets its pointer to the core: reset nulls the pointer
    // before the object is gone, and a callback of the drain that queues again
    // reaches the core through that pointer.
    void stop();

    void setHandlerCallbacks(CCCreateHandlerCallback create, CCDeleteHandlerCallback destroy);
    // The usable handler or null; loads the SDK module on first use. Asked again
    // on the thread that is installing the module, it answers null.
    ICCHandler* handler();
    // Why this core has no SDK module: success once it is loaded; else the
    // last place's load answer (platform::loadModule: kErrorModNotFound for no
    // file, ...), kErrorProcNotFound when the module lacks
    // "createCCHandlerCallback", KResult::kNotFound when no place was tried, the
    // module was loaded by another core of the process, or the core is stopped.
    KResult moduleLoadResult();
    bool reservedQuery() { return false; }

    qn_mutable_string value(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                            const BSReadOptions& options);
    qn_mutable_string flushRead(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                                const BSReadOptions& options);
    bool setValue(const qn_mutable_string& key, const qn_mutable_string& value,
                  const BSWriteOptions& options);
    bool remove(const qn_mutable_string& key, const BSWriteOptions& options);

    // Queued write (isRemove false) or removal of one key; false without a worker.
    bool queueFlush(const qn_mutable_string& key, const qn_mutable_string& value,
                    BSCompletionCallback callback, const UserData& userData, const BSWriteOptions& options,
                    bool isRemove);

    bool dropTable(const BSBatchOptions& options);
    bool batchWrite(const VCCBasicMultiConfigs& configs, const BSBatchOptions& options);
    bool batchRemove(const VCCBasicMultiKeyList& keys, const BSBatchOptions& options);
    // Run on the caller's thread.
    bool tableKeys(std::list<qn_mutable_string>& keys, const BSReadOptions& options);
    bool batchRead(const VCCBasicMultiKeyList& keys, VCCBasicMultiConfigs& result,
                   const BSBatchOptions& options);

    KBasicCCCacheManager* cache() { return m_cache.get(); }

private:
    void loadHandlerModule(KModuleHolder& holder) VCCBS_REQUIRES(m_mutex);
    // flushRead's work: reads key from the store and caches what it finds (an
    // empty entry when nothing); false when the caller's default answers.
    bool readThrough(const qn_mutable_string& key, const BSReadOptions& options, qn_mutable_string& text);
    bool store(const BSWriteOptions& options, const qn_mutable_string& key, const qn_mutable_string& value,
               bool isRemove);

    IBasicService& m_service;
    const ExitDrain m_exitDrain;
    // The module load and its record; see m_mutex.
    std::unique_ptr<KModuleHolder> m_moduleHolder VCCBS_GUARDED_BY(m_mutex);
    std::atomic<ICCHandler*> m_handler{nullptr};
    std::unique_ptr<ICCRunArgs> m_runArgs;
    std::unique_ptr<KBasicCCCacheManager> m_cache;
    std::unique_ptr<KAsyncWorker> m_worker;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_moduleLoadTried{false};
    // Not recursive: the handler's own calls into the library while it is being
    // installed are told apart by m_loadingThread instead.
    KMutex m_mutex;
    CCCreateHandlerCallback m_createCallback = nullptr;
    CCDeleteHandlerCallback m_deleteCallback = nullptr;
    std::int32_t m_factoryReadState = 0;
    std::unique_ptr<ICCFactoryConfigVerify> m_factoryVerify;
    // The thread that loads and installs the SDK module, while it does.
    std::atomic<std::thread::id> m_loadingThread{};
};

// Whether the SDK module has been loaded in this process (once at most).
bool sdkModuleLoaded();

}  // namespace vccbs

#endif
