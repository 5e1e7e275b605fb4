// Where the suite is installed and which build it is.
#ifndef VCCBS_PRODUCT_INSTALL_H
#define VCCBS_PRODUCT_INSTALL_H

#include "platform/types.h"
#include "util/result.h"

namespace vccbs {

// The folder that holds the suite's core module (vso), without a trailing
// separator, into dir: the host's own folder when vso lies beside it, else the
// registry's installation ("InstallRoot", else "LocationRoot", followed by
// "raruvu6"), else for the launcher the folder of its version. useInteractiveUser:
// the user-side registry reads use the desktop user's hive instead of the
// process's own. When none is found, dir is empty and the answer says why:
// kErrorPathNotFound when either registry value names a folder that is missing
// ("install location: the registry's folder is missing") or the launcher has no
// folder of its version, else the registry's reason for "LocationRoot"
// (readUserOrMachineString: no key, no value, an empty text).
KResult locateInstallDirectory(bool useInteractiveUser, platform::wstring& dir);
// The same folder, or empty.
platform::wstring installDirectory(bool useInteractiveUser);

// The folder of the host process's executable; the whole path when it has no
// separator; empty when it cannot be found.
platform::wstring hostExeDirectory();

// A module's file version as "a.b.c.d", or empty (always on POSIX).
platform::wstring fileVersionString(const platform::wstring& path);

// setup.cfg of the installation: "Version" as "major.first.second.version"
// ("0.0.0.0" when the file or keys are missing) and "BuildId" of "Info" (empty).
platform::wstring readSetupVersion();
platform::wstring setupBuildId();

// readSetupVersion(), computed once per process.
const platform::wstring& productVersion();

// "Architecture" of the suite from the desktop user's hive, or empty.
platform::wstring installArchitecture();

}  // namespace vccbs

#endif
