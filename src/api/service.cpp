#include "api/service.h"

#include "core/core.h"
#include "crypt/crypt_layer.h"
#include "util/no_throw.h"

namespace vccbs {

VCCBasicService::VCCBasicService(void (*exitDrain)())
    : m_exitDrain(exitDrain),
      m_crypt(std::make_unique<KBasicCCCrypt>()),
      m_core(std::make_unique<KBasicCCCore>(*this, exitDrain)) {}

VCCBasicService::~VCCBasicService() { clear(); }

// Every slot answers through the barrier of util/no_throw.h: no exception
// leaves the service (the host may call its slots directly).

bool VCCBasicService::init() {
    return answerWithoutExceptions("IBasicService::init", false, [this] {
        if (!m_crypt) m_crypt = std::make_unique<KBasicCCCrypt>();
        if (!m_core) m_core = std::make_unique<KBasicCCCore>(*this, m_exitDrain);
        return true;
    });
}

void VCCBasicService::clear() {
    // A clear that meets another one still draining (a completion callback's,
    // inside the host's clear or the drain at process end) returns at once: the
    // draining clear deletes the core and runs the callbacks left.
    if (m_clearing.exchange(true, std::memory_order_acq_rel)) return;
    runWithoutExceptions("IBasicService::clear", [this] {
        // The drain ends before any pointer is reset: a drained item still
        // reaches the handler and the ciphers through them, and an item that a
        // callback of the drain queues is processed at once through the core
        // pointer.
        if (m_core) m_core->stop();
        m_core.reset();
        m_crypt.reset();
    });
    m_clearing.store(false, std::memory_order_release);
}

qn_mutable_string VCCBasicService::value(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                                         const BSReadOptions& options) {
    return answerWithoutExceptions("IBasicService::value", defaultValue, [&] {
        return m_core ? m_core->value(key, defaultValue, options) : defaultValue;
    });
}

bool VCCBasicService::setValue(const qn_mutable_string& key, const qn_mutable_string& value,
                               const BSWriteOptions& options) {
    return answerWithoutExceptions("IBasicService::setValue", false,
                                   [&] { return m_core ? m_core->setValue(key, value, options) : false; });
}

bool VCCBasicService::remove(const qn_mutable_string& key, const BSWriteOptions& options) {
    return answerWithoutExceptions("IBasicService::remove", false,
                                   [&] { return m_core ? m_core->remove(key, options) : false; });
}

qn_mutable_string VCCBasicService::flushRead(const qn_mutable_string& key,
                                             const qn_mutable_string& defaultValue,
                                             const BSReadOptions& options) {
    return answerWithoutExceptions("IBasicService::flushRead", defaultValue, [&] {
        return m_core ? m_core->flushRead(key, defaultValue, options) : defaultValue;
    });
}

bool VCCBasicService::flushWrite(const qn_mutable_string& key, const qn_mutable_string& value,
                                 BSCompletionCallback callback, const UserData& userData,
                                 const BSWriteOptions& options) {
    return answerWithoutExceptions("IBasicService::flushWrite", false, [&] {
        return m_core ? m_core->queueFlush(key, value, callback, userData, options, false) : false;
    });
}

bool VCCBasicService::flushRemove(const qn_mutable_string& key, BSCompletionCallback callback,
                                  const UserData& userData, const BSWriteOptions& options) {
    return answerWithoutExceptions("IBasicService::flushRemove", false, [&] {
        return m_core ? m_core->queueFlush(key, qn_mutable_string(), callback, userData, options, true) : false;
    });
}

void VCCBasicService::setHandlerCallbacks(CCCreateHandlerCallback create, CCDeleteHandlerCallback destroy) {
    runWithoutExceptions("IBasicService::setHandlerCallbacks", [&] {
        if (m_core) m_core->setHandlerCallbacks(create, destroy);
    });
}

ICCHandler* VCCBasicService::handler(const BSReadOptions&) {
    return answerWithoutExceptions<ICCHandler*>("IBasicService::handler", nullptr,
                                                [this] { return m_core ? m_core->handler() : nullptr; });
}

bool VCCBasicService::dropTable(const BSBatchOptions& options) {
    return answerWithoutExceptions("IBasicService::dropTable", false,
                                   [&] { return m_core ? m_core->dropTable(options) : false; });
}

bool VCCBasicService::tableKeys(std::list<qn_mutable_string>& keys, const BSReadOptions& options) {
    return answerWithoutExceptions("IBasicService::tableKeys", false,
                                   [&] { return m_core ? m_core->tableKeys(keys, options) : false; });
}

bool VCCBasicService::batchWrite(const VCCBasicMultiConfigs& configs, const BSBatchOptions& options) {
    return answerWithoutExceptions("IBasicService::batchWrite", false,
                                   [&] { return m_core ? m_core->batchWrite(configs, options) : false; });
}

bool VCCBasicService::batchRemove(const VCCBasicMultiKeyList& keys, const BSBatchOptions& options) {
    return answerWithoutExceptions("IBasicService::batchRemove", false,
                                   [&] { return m_core ? m_core->batchRemove(keys, options) : false; });
}

bool VCCBasicService::batchRead(const VCCBasicMultiKeyList& keys, VCCBasicMultiConfigs& result,
                                const BSBatchOptions& options) {
    return answerWithoutExceptions("IBasicService::batchRead", false,
                                   [&] { return m_core ? m_core->batchRead(keys, result, options) : false; });
}

template <class Answer>
bool VCCBasicService::crypt(const char* slot,
                            Answer (KBasicCCCrypt::*operation)(std::string_view, qn_mutable_string&, std::uint32_t),
                            const char* data, std::size_t length, qn_mutable_string& out, std::uint32_t cryptMode) {
    return answerWithoutExceptions(slot, false, [&] {
        if (!m_crypt) return false;
        // The characters are handed on as they are, so out may be where they lie.
        return static_cast<bool>(
            ((*m_crypt).*operation)(std::string_view(data ? data : "", data ? length : 0), out, cryptMode));
    });
}

bool VCCBasicService::encryptKey(const char* data, std::size_t length, qn_mutable_string& out,
                                 std::uint32_t cryptMode) {
    return crypt("IBasicService::encryptKey", &KBasicCCCrypt::encryptKey, data, length, out, cryptMode);
}

bool VCCBasicService::decryptKey(const char* data, std::size_t length, qn_mutable_string& out,
                                 std::uint32_t cryptMode) {
    return crypt("IBasicService::decryptKey", &KBasicCCCrypt::decryptKey, data, length, out, cryptMode);
}

bool VCCBasicService::encryptValue(const char* data, std::size_t length, qn_mutable_string& out,
                                   std::uint32_t cryptMode) {
    return crypt("IBasicService::encryptValue", &KBasicCCCrypt::encryptValue, data, length, out, cryptMode);
}

bool VCCBasicService::decryptValue(const char* data, std::size_t length, qn_mutable_string& out,
                                   std::uint32_t cryptMode) {
    return crypt("IBasicService::decryptValue", &KBasicCCCrypt::decryptValue, data, length, out, cryptMode);
}

}  // namespace vccbs
