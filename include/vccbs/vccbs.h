// The configuration library's public interface: everything a host needs.
//
// Keys and values are qn_mutable_string values (see mutable_string.h) in the
// active code page or UTF-8. Reads answer the caller's default and writes false
// whenever the service, its store or the value is not available; queued
// operations report their outcome once, through a completion callback that runs
// on the library's background worker.
//
// Windows hosts: the system ends the worker thread before a DLL's destructors run
// at process exit, so queued writes that must land require a call of
// vccbs::clearBasicService() before the process ends. (On Linux the library drains
// its queue at exit by itself.)
#ifndef VCCBS_VCCBS_H
#define VCCBS_VCCBS_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>

#include <vccbs/mutable_string.h>
#include <vccbs/vccbs_export.h>

class ICCHandler;
class IConfigs;
class IKeyList;
typedef ICCHandler* (*CCCreateHandlerCallback)();
typedef void (*CCDeleteHandlerCallback)();

namespace vccbs {

typedef qn_mutable_string string;
typedef std::map<qn_mutable_string, qn_mutable_string> UserData;

// Table types.
enum : std::int32_t {
    TableMain = 0,      // "maintable", or the caller's name
    TablePrefixed = 1,  // "knc_" + name
    TableFactory = 2,   // the factory table, or the caller's name
};

// Crypt mode 1 encrypts values with the per-user device-bound key; any other value
// with the XOR transform. Keys are always transformed the same way.
enum : std::uint32_t {
    CryptXor = 0,
    CryptDevice = 1,
};

struct BSReadOptions {
    std::int32_t tableType = 0;
    std::uint32_t cryptMode = 0;
    qn_mutable_string tableName;
};

struct BSWriteOptions {
    std::int32_t tableType = 0;
    std::uint32_t cryptMode = 0;
    qn_mutable_string tableName;
};

// Accepted by functionalConfig and passed through; never read.
struct BSFunctionalOptions {
    std::uint32_t reserved = 0;
};

// Called once per queued operation, with the outcome, the caller's key and value
// (empty for removals and table-wide operations) and the caller's user data.
typedef void (*BSCompletionCallback)(bool ok, const qn_mutable_string& key, const qn_mutable_string& value,
                                     const std::map<qn_mutable_string, qn_mutable_string>& userData);

// Options of table-wide and batch operations.
struct BSBatchOptions {
    std::int32_t tableType = 0;
    std::uint32_t cryptMode = 1;
    bool reserved = false;
    qn_mutable_string tableName;
    BSCompletionCallback callback = nullptr;
    std::map<qn_mutable_string, qn_mutable_string> userData;
};

// Ordered key to value pairs; the first value of a key stays.
class VCCBS_EXPORT VCCBasicMultiConfigs {
public:
    VCCBasicMultiConfigs();
    VCCBasicMultiConfigs(const VCCBasicMultiConfigs& other);
    VCCBasicMultiConfigs& operator=(const VCCBasicMultiConfigs& other);
    virtual ~VCCBasicMultiConfigs();
    virtual void append(const qn_mutable_string& key, const qn_mutable_string& value);
    virtual void remove(const qn_mutable_string& key);
    virtual qn_mutable_string getKey(std::size_t index) const;
    virtual qn_mutable_string getValue(const qn_mutable_string& key) const;
    virtual std::size_t size() const;
    virtual void clear();
    virtual IConfigs* getConfigs();

private:
    IConfigs* m_impl;
};

// Ordered keys without duplicates.
class VCCBS_EXPORT VCCBasicMultiKeyList {
public:
    VCCBasicMultiKeyList();
    VCCBasicMultiKeyList(const VCCBasicMultiKeyList& other);
    VCCBasicMultiKeyList& operator=(const VCCBasicMultiKeyList& other);
    virtual ~VCCBasicMultiKeyList();
    virtual void append(const qn_mutable_string& key);
    virtual void remove(const qn_mutable_string& key);
    virtual qn_mutable_string at(std::size_t index) const;
    virtual std::size_t size() const;
    virtual void resize(std::size_t count);
    virtual IKeyList* getKeyList();

private:
    IKeyList* m_impl;
};

// The process-wide configuration service. Slot order is binding: slot 0 is the
// destructor, slots 1 to 20 follow in declaration order. Slots 1 to 16 are served
// by the configuration core, 17 to 20 by the key and value crypt layer; without
// the component a slot needs, it answers the default, false or null.
class IBasicService {
public:
    virtual ~IBasicService() {}
    // 1: creates what is missing (after clear); always true.
    virtual bool init() = 0;
    // 2: destroys the core (the worker drains its queue first), then the crypt layer.
    virtual void clear() = 0;
    // 3: cached read; the default when there is no value.
    virtual qn_mutable_string value(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                                    const BSReadOptions& options) = 0;
    // 4: synchronous write.
    virtual bool setValue(const qn_mutable_string& key, const qn_mutable_string& value,
                          const BSWriteOptions& options) = 0;
    // 5: synchronous removal.
    virtual bool remove(const qn_mutable_string& key, const BSWriteOptions& options) = 0;
    // 6: read through the store, refreshing the cache.
    virtual qn_mutable_string flushRead(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                                        const BSReadOptions& options) = 0;
    // 7: queued durable write; true when queued, the outcome goes to the callback.
    virtual bool flushWrite(const qn_mutable_string& key, const qn_mutable_string& value,
                            BSCompletionCallback callback, const UserData& userData,
                            const BSWriteOptions& options) = 0;
    // 8: queued durable removal; the callback gets an empty value.
    virtual bool flushRemove(const qn_mutable_string& key, BSCompletionCallback callback,
                             const UserData& userData, const BSWriteOptions& options) = 0;
    // 9: installs a handler from an SDK module's two callbacks.
    virtual void setHandlerCallbacks(CCCreateHandlerCallback create, CCDeleteHandlerCallback destroy) = 0;
    // 10: the usable handler, or null (loads the SDK module on first use).
    virtual ICCHandler* handler(const BSReadOptions& options) = 0;
    // 11: queued drop of a table.
    virtual bool dropTable(const BSBatchOptions& options) = 0;
    // 12: appends the keys of a table to keys.
    virtual bool tableKeys(std::list<qn_mutable_string>& keys, const BSReadOptions& options) = 0;
    // 13: queued write of a collection.
    virtual bool batchWrite(const VCCBasicMultiConfigs& configs, const BSBatchOptions& options) = 0;
    // 14: queued removal of a key list.
    virtual bool batchRemove(const VCCBasicMultiKeyList& keys, const BSBatchOptions& options) = 0;
    // 15: synchronous read of a key list, appended to result.
    virtual bool batchRead(const VCCBasicMultiKeyList& keys, VCCBasicMultiConfigs& result,
                           const BSBatchOptions& options) = 0;
    // 16: always false.
    virtual bool reservedQuery() = 0;
    // 17 to 20: the crypt layer. The character range may point into out.
    virtual bool encryptKey(const char* data, std::size_t length, qn_mutable_string& out,
                            std::uint32_t cryptMode) = 0;
    virtual bool decryptKey(const char* data, std::size_t length, qn_mutable_string& out,
                            std::uint32_t cryptMode) = 0;
    virtual bool encryptValue(const char* data, std::size_t length, qn_mutable_string& out,
                              std::uint32_t cryptMode) = 0;
    virtual bool decryptValue(const char* data, std::size_t length, qn_mutable_string& out,
                              std::uint32_t cryptMode) = 0;
};

// The service, or null when it is switched off for this process.
VCCBS_EXPORT IBasicService* basicService();
// Empties the service: the worker finishes every queued item (callbacks included)
// and the store is released. The service stays empty until init() is called on it.
// A completion callback may call it; while another clear is draining the queue
// (the host's, or the drain at process end) it returns at once and that clear
// finishes the work.
VCCBS_EXPORT void clearBasicService();

VCCBS_EXPORT qn_mutable_string value(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                                     const BSReadOptions& options = BSReadOptions());
VCCBS_EXPORT qn_mutable_string flushRead(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                                         const BSReadOptions& options = BSReadOptions());
VCCBS_EXPORT bool setValue(const qn_mutable_string& key, const qn_mutable_string& value,
                           const BSWriteOptions& options = BSWriteOptions());
VCCBS_EXPORT bool remove(const qn_mutable_string& key, const BSWriteOptions& options = BSWriteOptions());
VCCBS_EXPORT bool flushWrite(const qn_mutable_string& key, const qn_mutable_string& value,
                             BSCompletionCallback callback, const UserData& userData,
                             const BSWriteOptions& options = BSWriteOptions());
VCCBS_EXPORT bool flushRemove(const qn_mutable_string& key, BSCompletionCallback callback,
                              const UserData& userData, const BSWriteOptions& options = BSWriteOptions());
VCCBS_EXPORT qn_mutable_string functionalConfig(const qn_mutable_string& key,
                                                const BSFunctionalOptions& options = BSFunctionalOptions());
VCCBS_EXPORT bool functionalConfigBool(const qn_mutable_string& key,
                                       const BSFunctionalOptions& options = BSFunctionalOptions());

}  // namespace vccbs

#endif  // VCCBS_VCCBS_H
