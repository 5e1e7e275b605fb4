// The base configuration module (vbaseconfigcenter64): whether a capability is
// on, and the text of a setting. Loaded once per process from the install
// directory; when it is absent every capability is on and every setting empty.
#ifndef VCCBS_PRODUCT_BASE_CONFIG_H
#define VCCBS_PRODUCT_BASE_CONFIG_H

#include "platform/module.h"

namespace vccbs {

platform::ProcAddress baseConfigProc(const char* exportName);
bool baseSupport(const char* name);
// Never null; *ok (when given) is false when the module or export is absent.
const char* baseValue(const char* key, const char* field, bool* ok);

}  // namespace vccbs

#endif
