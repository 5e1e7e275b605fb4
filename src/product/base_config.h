// The base configuration module (vbaseconfigcenter64): whether a capability is
// on, and the text of a setting. Loaded once per process from the install
// directory; when it is absent every capability is on and every setting empty.
#ifndef VCCBS_PRODUCT_BASE_CONFIG_H
#define VCCBS_PRODUCT_BASE_CONFIG_H

#include "platform/module.h"
#include "util/result.h"

namespace vccbs {

// The module as it was loaded, once per process: module is null when it could
// not be, and the answer says why: locateInstallDirectory's reason when there
// is no installation, else platform::loadModule's (kErrorModNotFound for no
// module in the installation, kErrorBadExeFormat for a file that is none).
KResult baseConfigModule(platform::ModuleHandle& module);
// The export of the module, or null (no module, or no such export).
platform::ProcAddress baseConfigProc(const char* exportName);
bool baseSupport(const char* name);
// Never null; *ok (when given) is false when the module or export is absent.
const char* baseValue(const char* key, const char* field, bool* ok);

}  // namespace vccbs

#endif
