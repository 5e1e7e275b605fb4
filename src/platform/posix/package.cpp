/*
 * Answers the package query with the fixed status kNoPackageCall.
 */
#include "platform/package.h"

namespace vccbs::platform {

long packageFamilyNameStatus() { return kNoPackageCall; }

}  // namespace vccbs::platform
