// The value types of the store interface (store.h): Bytes, a byte range, and
// Entry, one key and value pair of a batch write. They are declared with the
// embedded store, whose calls first had this shape.
#ifndef VCCSDK_STORE_TYPES_H
#define VCCSDK_STORE_TYPES_H

#include "sqlite_store.h"

#endif  // VCCSDK_STORE_TYPES_H
