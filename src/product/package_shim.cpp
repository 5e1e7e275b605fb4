#include "product/package_shim.h"

#include <utility>

#include "platform/errors.h"
#include "platform/module.h"
#include "platform/package.h"
#include "platform/paths.h"
#include "product/install.h"
#include "product/test_switches.h"
#include "strings/convert.h"

namespace vccbs {

namespace {
constexpr long kErrorInsufficientBuffer = 122;
}

PackageShim::PackageShim(platform::wstring path) : m_path(std::move(path)) {}

KResult PackageShim::getProc(const char* name, platform::ProcAddress& proc) {
    proc = nullptr;
    if (!name) return KResult::failure(platform::kErrorInvalidParameter, "package shim: no export name");
    const KResult noExport = KResult::failure(platform::kErrorProcNotFound, "package shim: no such export");
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_procs.find(name);
    if (it != m_procs.end()) {
        proc = it->second;
        return proc ? KResult::success() : noExport;
    }
    if (!m_module) {
        if (m_path.empty())
            return KResult::failure(platform::kErrorPathNotFound, "package shim: no install directory");
        const KResult loaded = platform::loadModule(m_path, m_module);
        if (!loaded) return loaded;
    }
    proc = platform::findExport(m_module, name);
    m_procs.emplace(name, proc);
    return proc ? KResult::success() : noExport;
}

bool PackageShim::knows(const char* name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return name && m_procs.count(name) != 0;
}

PackageShim& packageShim() {
    // Never destroyed: the module it loaded is never freed either.
    static PackageShim* shim = [] {
        const platform::wstring dir = installDirectory(false);
        platform::wstring path;
        if (!dir.empty()) {
            path = platform::joinPath(dir, asciiToWide("pkgshim") + asciiToWide(platform::moduleSuffix()));
        }
        return new PackageShim(path);
    }();
    return *shim;
}

bool isPackagedProcess() {
    static const bool packaged = [] {
        if constexpr (kTestSwitches) {
            if (testSwitches().packagedProcess.load()) return true;
        }
        return platform::packageFamilyNameStatus() == kErrorInsufficientBuffer;
    }();
    return packaged;
}

}  // namespace vccbs
