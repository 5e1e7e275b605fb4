// The platform-neutral part of the host's diagnosis: what it observes and the
// line it writes. The checks of the loader, files and locks are per platform,
// in diagnosis_posix.cpp and diagnosis_win32.cpp.
#include "diagnosis.h"

#include <cstdlib>
#include <iostream>
#include <system_error>

#include <vccbs/vccbs.h>

namespace vccbs_host {

namespace fs = std::filesystem;

namespace {

std::string seconds(std::chrono::steady_clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

}  // namespace

bool fileExists(const fs::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool storeFailed() {
    vccbs::IBasicService* s = vccbs::basicService();
    return !s || !s->handler(vccbs::BSReadOptions());
}

Findings observe(const FailedCommand& command) {
    Findings f;
    vccbs::IBasicService* s = vccbs::basicService();
    f.serviceOff = !s;
    f.storeFailed = !s || !s->handler(vccbs::BSReadOptions());
    if (f.storeFailed && !f.serviceOff) {
        const fs::path module = defaultStoreModulePath();
        f.modulePath = module.u8string();
        f.moduleExists = fileExists(module);
        if (f.moduleExists) f.moduleLoadError = moduleLoadError(module);
        return f;
    }
    if (command.deviceKey) f.keyStoreHint = missingKeyStoreHint();
    if (command.deviceKey && command.took >= kBusyFailure) f.deviceKeyLock = heldDeviceKeyLock();
    const char* endpoints = std::getenv("VCCSDK_ETCD_ENDPOINTS");
    f.etcdEndpoints = endpoints && *endpoints;
    return f;
}

std::string failureLine(const FailedCommand& command, const Findings& f) {
    if (f.serviceOff) return "the configuration service is switched off for this user";
    if (f.storeFailed) {
        if (!f.moduleExists)
            return "no store module: " +
                   (f.modulePath.empty() ? std::string("addons/vccsdk/ beside the program") : f.modulePath) +
                   " is missing, and no other was found";
        if (!f.moduleLoadError.empty())
            return "the store module " + f.modulePath + " could not be loaded: " + f.moduleLoadError;
        return "the store module is there (" + f.modulePath +
               "), but its store failed: it could not open its database, or its etcd settings were refused "
               "(the module's own message says why)";
    }
    if (!f.keyStoreHint.empty()) return f.keyStoreHint;
    const bool slow = command.took >= kBusyFailure;
    if (slow && !f.deviceKeyLock.empty())
        return "crypt mode 1 gave up waiting for the device-key lock " + f.deviceKeyLock +
               ", which another process held for the whole wait (" + seconds(command.took) + "); " +
               (command.writes ? "nothing was written" : "no value was read");
    if (!command.writes) return std::string();
    if (slow && f.etcdEndpoints)
        // On a cluster a slow failure is as likely an outage as a lock.
        return "the store did not answer for " + seconds(command.took) +
               " (an etcd cluster out of reach, or a lock held elsewhere: the module's own message says "
               "which); "
               "nothing was written";
    if (slow)
        return "the store stayed locked by another process for the whole busy timeout (" +
               seconds(command.took) + "); nothing was written";
    if (command.deviceKey)
        return "the write failed: the device-bound key could not be opened or made, or the module's store "
               "refused it";
    return "the module's store refused the write (the module's own message, if any, says why)";
}

void explainFailure(const FailedCommand& command) {
    const std::string line = failureLine(command, observe(command));
    if (!line.empty()) std::cerr << "vccbs: " << line << "\n";
}

}  // namespace vccbs_host
