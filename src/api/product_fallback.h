// The fallback of functional switches when the service has no value for one.
#ifndef VCCBS_API_PRODUCT_FALLBACK_H
#define VCCBS_API_PRODUCT_FALLBACK_H

#include "strings/convert.h"

namespace vccbs {

// The product configuration's value at path ("Support/" + name), UTF-16, or empty.
// The library ships no product configuration reader yet: the answer is empty.
StdWideString productFallbackValue(const StdWideString& path);

}  // namespace vccbs

#endif
