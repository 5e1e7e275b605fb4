#include "core/work_items.h"

#include <vccbs/handler.h>

#include "core/encoding.h"
#include "core/table_names.h"

namespace vccbs {

namespace {

BSReadOptions readOptionsOf(std::int32_t tableType, std::uint32_t cryptMode, const qn_mutable_string& name) {
    BSReadOptions o;
    o.tableType = tableType;
    o.cryptMode = cryptMode;
    o.tableName = name;
    return o;
}

// The flag is set before the callback runs. If the callback throws, the failure path in
// processAsyncItem then finds the item completed and does not call it again.
void complete(KFlushWriteData& item, bool ok) {
    if (item.completed) return;
    item.completed = true;
    if (item.callback) item.callback(ok, item.key, item.value, item.userData);
}

void processFlush(KFlushWriteData& item) {
    const BSWriteOptions& o = item.options;
    IBasicService* s = item.service;
    ICCHandler* h = s ? s->handler(readOptionsOf(o.tableType, o.cryptMode, o.tableName)) : nullptr;
    if (!h) {
        complete(item, false);
        return;
    }
    const qn_mutable_string table = tableNameFor(o.tableType, o.tableName);
    bool r = false;
    qn_mutable_string k, v;
    if (encodeKey(s, item.key, o.cryptMode, k)) {
        if (item.isRemove) {
            r = h->remove(table.c_str(), k.c_str(), true, 0);
        } else if (encodeValue(s, item.value, o.cryptMode, v)) {
            r = h->write(table.c_str(), k.c_str(), v.c_str(), true, 0);
        }
    }
    complete(item, r);
}

// Table-wide items report with empty key and value.
template <class Item>
void completeBatch(Item& item, bool ok) {
    // Same order as in complete: mark first, then call, so a throwing callback is not repeated.
    if (item.completed) return;
    item.completed = true;
    if (item.options.callback)
        item.options.callback(ok, qn_mutable_string(), qn_mutable_string(), item.options.userData);
}

// The handler for a table-wide item, or null after reporting false.
template <class Item>
ICCHandler* batchHandler(Item& item, qn_mutable_string& table) {
    const BSBatchOptions& o = item.options;
    IBasicService* s = item.service;
    ICCHandler* h = s ? s->handler(readOptionsOf(o.tableType, o.cryptMode, o.tableName)) : nullptr;
    if (!h) {
        completeBatch(item, false);
        return nullptr;
    }
    table = tableNameFor(o.tableType, o.tableName);
    return h;
}

void processDrop(KDropDbData& item) {
    qn_mutable_string table;
    // The drop runs before completeBatch is entered, so an exception from it leaves the item open
    // and is reported as false.
    if (ICCHandler* h = batchHandler(item, table)) completeBatch(item, h->dropTable(table.c_str(), 0));
}

void processBatchWrite(KBatchWriteData& item) {
    qn_mutable_string table;
    if (ICCHandler* h = batchHandler(item, table)) {
        // Unlike a single write, keys and values go to the handler as they are, with a flag that
        // is true only for crypt mode 1.
        completeBatch(
            item, h->batchWrite(table.c_str(), item.configs.getConfigs(), item.options.cryptMode == 1, 0));
    }
}

void processBatchRemove(KBatchRemoveData& item) {
    qn_mutable_string table;
    if (ICCHandler* h = batchHandler(item, table)) {
        completeBatch(item,
                      h->batchRemove(table.c_str(), item.keys.getKeyList(), item.options.cryptMode == 1, 0));
    }
}

// The casts are unchecked: kind must match the item's real type, here and in failItem. A new kind
// needs a case in both, or its failures go unreported.
void dispatch(KAsyncData& item) {
    switch (item.kind) {
        case kFlushWriteKind:
            processFlush(static_cast<KFlushWriteData&>(item));
            break;
        case kDropDbKind:
            processDrop(static_cast<KDropDbData&>(item));
            break;
        case kBatchWriteKind:
            processBatchWrite(static_cast<KBatchWriteData&>(item));
            break;
        case kBatchRemoveKind:
            processBatchRemove(static_cast<KBatchRemoveData&>(item));
            break;
        default:
            break;  // an unknown kind is only released
    }
}

void failItem(KAsyncData& item) {
    switch (item.kind) {
        case kFlushWriteKind:
            complete(static_cast<KFlushWriteData&>(item), false);
            break;
        case kDropDbKind:
            completeBatch(static_cast<KDropDbData&>(item), false);
            break;
        case kBatchWriteKind:
            completeBatch(static_cast<KBatchWriteData&>(item), false);
            break;
        case kBatchRemoveKind:
            completeBatch(static_cast<KBatchRemoveData&>(item), false);
            break;
        default:
            break;
    }
}

}  // namespace

// A null item is ignored. No exception leaves this function: one thrown before completion becomes
// a false report, one thrown by the callback itself is swallowed.
void processAsyncItem(const KAsyncItem& item) {
    if (!item) return;
    try {
        dispatch(*item);
    } catch (...) {
        try {
            failItem(*item);
        } catch (...) {
            // A callback that throws again is not called a second time.
        }
    }
}

}  // namespace vccbs
