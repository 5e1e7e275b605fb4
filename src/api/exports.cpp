// The exported functions and the process-wide service.
#include <atomic>
#include <cstdint>
#include <cstring>

#include <vccbs/vccbs.h>

#include "api/service.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "product/base_config.h"
#include "product/product_config.h"
#include "product/registry_paths.h"
#include "strings/convert.h"
#include "util/create_once.h"
#include "util/no_throw.h"

namespace vccbs {

namespace {

std::atomic<IBasicService*> g_service{nullptr};

// "isSwitchNewSdk" holding exactly "false" switches the service off; otherwise
// the capability "UseVccSdk" decides.
bool computeEnabled() {
    platform::RegKey key = nullptr;
    if (platform::regOpenKey(platform::regCurrentUser(), kSdkSwitchKeyW.text, platform::kRegRead, &key)) {
        unsigned char buffer[2048] = {};
        std::uint32_t type = 0;
        std::uint32_t size = sizeof buffer;
        const KResult read = platform::regQueryValue(key, VCCBS_W("isSwitchNewSdk"), &type, buffer, &size);
        platform::regCloseKey(key);
        if (read || type == platform::kRegSz) {
            qn_utf16_char units[6];
            std::memcpy(units, buffer, sizeof units);
            static const qn_utf16_char kFalse[6] = {'f', 'a', 'l', 's', 'e', 0};
            if (std::memcmp(units, kFalse, sizeof units) == 0) return false;
        }
    }
    return baseSupport("UseVccSdk");
}

// The switch is decided once, under the run time's one-time initialisation:
// racing first callers wait for the one decision instead of each asking the
// registry and the base configuration module. Afterwards a call costs one read of
// g_enabled (the guarded static alone would add a read of its guard).
enum : int { kEnabledUnknown, kEnabledOff, kEnabledOn };
std::atomic<int> g_enabled{kEnabledUnknown};

bool decideEnabled() {
    static const bool enabled = [] {
        const bool on = computeEnabled();
        g_enabled.store(on ? kEnabledOn : kEnabledOff, std::memory_order_release);
        return on;
    }();
    return enabled;
}

bool serviceEnabled() {
    const int state = g_enabled.load(std::memory_order_acquire);
    if (state != kEnabledUnknown) return state == kEnabledOn;
    return decideEnabled();
}

// At process end (where the platform allows it), queued work is drained.
void drainAtExit() { clearBasicService(); }

// The one service object. It is never destroyed: queued work and other modules may
// still reach it while the process ends.
IBasicService* createService() {
    platform::pinLibrary();
    IBasicService* service = new VCCBasicService(&drainAtExit);
    platform::runAtProcessExit(&drainAtExit);
    return service;
}

}  // namespace

// Each exported function answers through the barrier of util/no_throw.h.

IBasicService* basicService() {
    return answerWithoutExceptions<IBasicService*>("basicService", nullptr, [] {
        if (!serviceEnabled()) return static_cast<IBasicService*>(nullptr);
        return createOnce(g_service, createService);
    });
}

void clearBasicService() {
    runWithoutExceptions("clearBasicService", [] {
        if (IBasicService* s = basicService()) s->clear();
    });
}

qn_mutable_string value(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                        const BSReadOptions& options) {
    return answerWithoutExceptions("value", defaultValue, [&] {
        if (IBasicService* s = basicService()) return s->value(key, defaultValue, options);
        return defaultValue;
    });
}

qn_mutable_string flushRead(const qn_mutable_string& key, const qn_mutable_string& defaultValue,
                            const BSReadOptions& options) {
    return answerWithoutExceptions("flushRead", defaultValue, [&] {
        if (IBasicService* s = basicService()) return s->flushRead(key, defaultValue, options);
        return defaultValue;
    });
}

bool setValue(const qn_mutable_string& key, const qn_mutable_string& value, const BSWriteOptions& options) {
    return answerWithoutExceptions("setValue", false, [&] {
        IBasicService* s = basicService();
        return s ? s->setValue(key, value, options) : false;
    });
}

bool remove(const qn_mutable_string& key, const BSWriteOptions& options) {
    return answerWithoutExceptions("remove", false, [&] {
        IBasicService* s = basicService();
        return s ? s->remove(key, options) : false;
    });
}

bool flushWrite(const qn_mutable_string& key, const qn_mutable_string& value, BSCompletionCallback callback,
                const UserData& userData, const BSWriteOptions& options) {
    return answerWithoutExceptions("flushWrite", false, [&] {
        if (key.empty()) return false;
        IBasicService* s = basicService();
        return s ? s->flushWrite(key, value, callback, userData, options) : false;
    });
}

bool flushRemove(const qn_mutable_string& key, BSCompletionCallback callback, const UserData& userData,
                 const BSWriteOptions& options) {
    return answerWithoutExceptions("flushRemove", false, [&] {
        if (key.empty()) return false;
        IBasicService* s = basicService();
        return s ? s->flushRemove(key, callback, userData, options) : false;
    });
}

qn_mutable_string functionalConfig(const qn_mutable_string& key, const BSFunctionalOptions&) {
    return answerWithoutExceptions("functionalConfig", qn_mutable_string(), [&] {
        if (IBasicService* s = basicService()) {
            BSReadOptions options;
            options.tableType = TableFactory;
            const qn_mutable_string text = s->value(key, qn_mutable_string(), options);
            if (!text.empty()) return text;
        }
        StdWideString path = VCCBS_W("Support/");
        path += toWString(key, true);
        StdWideString answer;
        // Why there is no value ends here: the export answers its default.
        if (!productConfig().functionalValue(path, answer)) return qn_mutable_string();
        return fromWString(answer, false);
    });
}

bool functionalConfigBool(const qn_mutable_string& key, const BSFunctionalOptions& options) {
    return answerWithoutExceptions("functionalConfigBool", false, [&] {
        const qn_mutable_string text = functionalConfig(key, options);
        return parseBool(text.data(), text.size(), false);
    });
}

}  // namespace vccbs
