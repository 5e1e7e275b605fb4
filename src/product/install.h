// Where the suite is installed and which build it is.
#ifndef VCCBS_PRODUCT_INSTALL_H
#define VCCBS_PRODUCT_INSTALL_H

#include "platform/types.h"

namespace vccbs {

// The folder that holds the suite's core module (vso), without a trailing
// separator, or empty. useInteractiveUser: the user-side registry reads use the
// desktop user's hive instead of the process's own.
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
