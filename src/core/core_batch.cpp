// Table-wide and batch operations of the configuration core.
#include <memory>

#include <vccbs/handler.h>

#include "core/core.h"
#include "core/key_set_list.h"
#include "core/table_names.h"
#include "core/work_items.h"
#include "core/worker.h"

namespace vccbs {

bool KBasicCCCore::dropTable(const BSBatchOptions& options) {
    if (!m_worker) return false;
    m_worker->push(std::make_shared<KDropDbData>(&m_service, options));
    return true;
}

bool KBasicCCCore::batchWrite(const VCCBasicMultiConfigs& configs, const BSBatchOptions& options) {
    if (!m_worker) return false;
    m_worker->push(std::make_shared<KBatchWriteData>(&m_service, configs, options));
    return true;
}

bool KBasicCCCore::batchRemove(const VCCBasicMultiKeyList& keys, const BSBatchOptions& options) {
    if (!m_worker) return false;
    m_worker->push(std::make_shared<KBatchRemoveData>(&m_service, keys, options));
    return true;
}

bool KBasicCCCore::tableKeys(std::list<qn_mutable_string>& keys, const BSReadOptions& options) {
    IBasicService* s = &m_service;
    ICCHandler* h = handler();
    KKeySetList fetched;
    const qn_mutable_string table = tableNameFor(options.tableType, options.tableName);
    if (!h || !h->tableKeys(table.c_str(), &fetched, 0)) return false;
    for (const qn_mutable_string& key : fetched.keys()) {
        qn_mutable_string clear;
        if (s->decryptKey(key.data(), key.size(), clear, 0)) keys.push_back(std::move(clear));
    }
    return true;
}

bool KBasicCCCore::batchRead(const VCCBasicMultiKeyList& keys, VCCBasicMultiConfigs& result,
                             const BSBatchOptions& options) {
    const auto report = [&options](bool ok) {
        if (options.callback)
            options.callback(ok, qn_mutable_string(), qn_mutable_string(), options.userData);
    };
    IBasicService* s = &m_service;
    const bool strict = options.cryptMode == 1;
    VCCBasicMultiKeyList encrypted;
    VCCBasicMultiConfigs fetched;
    const std::size_t n = keys.size();
    for (std::size_t i = 0; i < n; ++i) {
        const qn_mutable_string key = keys.at(i);
        qn_mutable_string e;
        if (s->encryptKey(key.data(), key.size(), e, 0) && !e.empty()) {
            encrypted.append(e);
        } else if (strict) {
            return false;
        }
    }
    bool ok = false;
    ICCHandler* h = handler();
    // The table name goes to the handler as the caller gave it.
    if (h &&
        h->batchRead(options.tableName.c_str(), encrypted.getKeyList(), fetched.getConfigs(), strict, 0)) {
        const std::size_t count = fetched.size();
        for (std::size_t i = 0; i < count; ++i) {
            const qn_mutable_string key = fetched.getKey(i);
            const qn_mutable_string value = fetched.getValue(key);
            qn_mutable_string clearKey, clearValue;
            s->decryptKey(key.data(), key.size(), clearKey, 0);
            s->decryptValue(value.data(), value.size(), clearValue, 0);
            result.append(clearKey, clearValue);
        }
        ok = true;
    }
    report(ok);
    return ok;
}

}  // namespace vccbs
