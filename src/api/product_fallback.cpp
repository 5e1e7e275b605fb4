/*
 * Ignores the path it is given and returns an empty string.
 */
#include "api/product_fallback.h"

namespace vccbs {

StdWideString productFallbackValue(const StdWideString&) { return StdWideString(); }

}  // namespace vccbs
