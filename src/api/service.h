// The process-wide configuration service: a thin dispatcher over the
// configuration core (slots 1 to 16) and the key and value crypt layer (17 to 20).
// A slot whose component is missing answers without it.
#ifndef VCCBS_API_SERVICE_H
#define VCCBS_API_SERVICE_H

#include <atomic>
#include <memory>
#include <string_view>

#include <vccbs/vccbs.h>

namespace vccbs {

class KBasicCCCore;
class KBasicCCCrypt;

class VCCBasicService : public IBasicService {
public:
    // exitDrain: what the process runs at its end to drain queued work, handed to
    // every core this service makes (see KBasicCCCore::ExitDrain); null for none.
    explicit VCCBasicService(void (*exitDrain)() = nullptr);
    ~VCCBasicService() override;
    VCCBasicService(const VCCBasicService&) = delete;
    VCCBasicService& operator=(const VCCBasicService&) = delete;

    bool init() override;
    // Stops the core (its worker drains the queue while both components are
    // still reachable through this object), then destroys the core and then the
    // crypt layer. May be
    // called from a completion callback: with no other clear running it clears
    // from there; inside a clear that is draining it returns at once, and the
    // draining clear runs every remaining callback once.
    void clear() override;
    qn_mutable_string value(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                            const BSReadOptions& options) override;
    bool setValue(const qn_mutable_string& key, const qn_mutable_string& value,
                  const BSWriteOptions& options) override;
    bool remove(const qn_mutable_string& key, const BSWriteOptions& options) override;
    qn_mutable_string flushRead(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                                const BSReadOptions& options) override;
    bool flushWrite(const qn_mutable_string& key, const qn_mutable_string& value,
                    BSCompletionCallback callback, const UserData& userData,
                    const BSWriteOptions& options) override;
    bool flushRemove(const qn_mutable_string& key, BSCompletionCallback callback, const UserData& userData,
                     const BSWriteOptions& options) override;
    void setHandlerCallbacks(CCCreateHandlerCallback create, CCDeleteHandlerCallback destroy) override;
    ICCHandler* handler(const BSReadOptions& options) override;
    bool dropTable(const BSBatchOptions& options) override;
    bool tableKeys(std::list<qn_mutable_string>& keys, const BSReadOptions& options) override;
    bool batchWrite(const VCCBasicMultiConfigs& configs, const BSBatchOptions& options) override;
    bool batchRemove(const VCCBasicMultiKeyList& keys, const BSBatchOptions& options) override;
    bool batchRead(const VCCBasicMultiKeyList& keys, VCCBasicMultiConfigs& result,
                   const BSBatchOptions& options) override;
    bool reservedQuery() override { return false; }
    bool encryptKey(const char* data, std::size_t length, qn_mutable_string& out,
                    std::uint32_t cryptMode) override;
    bool decryptKey(const char* data, std::size_t length, qn_mutable_string& out,
                    std::uint32_t cryptMode) override;
    bool encryptValue(const char* data, std::size_t length, qn_mutable_string& out,
                      std::uint32_t cryptMode) override;
    bool decryptValue(const char* data, std::size_t length, qn_mutable_string& out,
                      std::uint32_t cryptMode) override;

    KBasicCCCore* core() { return m_core.get(); }

private:
    // Slots 17 to 20. The range may point into out: the crypt layer reads it
    // whole before it moves its result into out. The layer's answer (a bool for
    // keys, a KResult with its reason for values) becomes the slot's bool here.
    template <class Answer>
    bool crypt(const char* slot, Answer (KBasicCCCrypt::*operation)(std::string_view, qn_mutable_string&, std::uint32_t),
               const char* data, std::size_t length, qn_mutable_string& out, std::uint32_t cryptMode);

    // Declared in the order they are made; the destructor's clear() resets the
    // core first all the same.
    void (*const m_exitDrain)();
    std::unique_ptr<KBasicCCCrypt> m_crypt;
    std::unique_ptr<KBasicCCCore> m_core;
    // Set while clear runs; a clear reached from a callback of the drain returns.
    std::atomic<bool> m_clearing{false};
};

}  // namespace vccbs

#endif
