// The packaged-app module pkgshim of the installation, through which a packaged
// process finds what the package's virtualised file system hides, and whether
// the process has a package identity at all.
#ifndef VCCBS_PRODUCT_PACKAGE_SHIM_H
#define VCCBS_PRODUCT_PACKAGE_SHIM_H

#include <map>
#include <mutex>
#include <string>

#include "platform/module.h"
#include "platform/types.h"
#include "util/result.h"

namespace vccbs {

// appDataPath(0): a NUL-terminated UTF-16 text owned by the module, or null.
typedef const qn_utf16_char* (*AppDataPathProc)(int);

class PackageShim {
public:
    // path: the module file; empty when the install directory is unknown.
    explicit PackageShim(platform::wstring path);

    // The export's address into proc, or null and the reason: kErrorInvalidParameter
    // for no name, kErrorPathNotFound for no installation ("package shim: no
    // install directory"), platform::loadModule's reason when the module does not
    // load, kErrorProcNotFound when it has no such export ("package shim: no
    // such export"). The first call loads the module; a failed load stores
    // nothing, so the next call tries again. Each export is looked up once and
    // kept, a missing one (null) too. The module is never freed. Safe from any
    // thread: one lock guards the load and the map.
    KResult getProc(const char* name, platform::ProcAddress& proc);

    // Whether getProc has looked the export up already (for tests).
    bool knows(const char* name);

    const platform::wstring& path() const { return m_path; }

private:
    std::mutex m_mutex;
    platform::ModuleHandle m_module = nullptr;
    const platform::wstring m_path;
    std::map<std::string, platform::ProcAddress> m_procs;
};

// The process-wide instance, created on first use: installDirectory(false) +
// separator + "pkgshim" + module suffix. The module is code the process runs, so
// its folder comes from the process's own user and the machine, never from the
// desktop user's hive (which a less privileged user controls when the process
// runs elevated), like the base configuration module.
PackageShim& packageShim();

// Whether the process has a package identity (GetCurrentPackageFamilyName asks
// for a buffer), decided once per process. False on POSIX and under Wine; a
// test reaches the packaged path through testSwitches().packagedProcess.
bool isPackagedProcess();

}  // namespace vccbs

#endif
