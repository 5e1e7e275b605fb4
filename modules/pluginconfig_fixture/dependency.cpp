// A library the "withdep" variant of the plugin-configuration fixture links
// to, found through the absolute run path the build gives that variant: a
// module that the library loads from a sealed copy of itself still finds its
// dependencies that way (a run path of $ORIGIN would not).
#include "../common/fixture_module.h"

FIXTURE_EXPORT const char* pluginconfigFixtureDependencyText() { return "/from/the/dependency"; }
