// Work items of the background worker: queued writes and removals of one key,
// table drops, batch writes and batch removals. Each owns copies of everything it
// needs, so the caller may change its own data as soon as the item is queued, and
// names the service whose handler and ciphers process it (the core's owner, which
// outlives every item its core queued; null: no service, the item reports false).
#ifndef VCCBS_CORE_WORK_ITEMS_H
#define VCCBS_CORE_WORK_ITEMS_H

#include <vccbs/vccbs.h>

#include "core/worker.h"

namespace vccbs {

enum : std::int32_t {
    kFlushWriteKind = 1,
    kDropDbKind = 2,
    kBatchWriteKind = 3,
    kBatchRemoveKind = 4,
};

class KFlushWriteData : public KAsyncData {
public:
    KFlushWriteData(IBasicService* service, bool isRemove, BSCompletionCallback callback, const qn_mutable_string& key,
                    const qn_mutable_string& value, const BSWriteOptions& options, const UserData& userData)
        : KAsyncData(kFlushWriteKind),
          service(service),
          isRemove(isRemove),
          callback(callback),
          key(key),
          value(value),
          options(options),
          userData(userData) {}

    IBasicService* service;
    bool isRemove;
    BSCompletionCallback callback;
    qn_mutable_string key;
    qn_mutable_string value;
    BSWriteOptions options;
    UserData userData;
    bool completed = false;  // the callback has been called (or is running)
};

class KDropDbData : public KAsyncData {
public:
    KDropDbData(IBasicService* service, const BSBatchOptions& options)
        : KAsyncData(kDropDbKind), service(service), options(options) {}

    IBasicService* service;
    BSBatchOptions options;
    bool completed = false;
};

class KBatchWriteData : public KAsyncData {
public:
    KBatchWriteData(IBasicService* service, const VCCBasicMultiConfigs& configs, const BSBatchOptions& options)
        : KAsyncData(kBatchWriteKind), service(service), configs(configs), options(options) {}

    IBasicService* service;
    VCCBasicMultiConfigs configs;
    BSBatchOptions options;
    bool completed = false;
};

class KBatchRemoveData : public KAsyncData {
public:
    KBatchRemoveData(IBasicService* service, const VCCBasicMultiKeyList& keys, const BSBatchOptions& options)
        : KAsyncData(kBatchRemoveKind), service(service), keys(keys), options(options) {}

    IBasicService* service;
    VCCBasicMultiKeyList keys;
    BSBatchOptions options;
    bool completed = false;
};

// Processes an item on the calling thread. An item whose processing throws is
// reported once through its callback with false, unless the callback has already
// been called; the exception then stays here.
void processAsyncItem(const KAsyncItem& item);

}  // namespace vccbs

#endif
