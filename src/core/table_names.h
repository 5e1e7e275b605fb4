// Table names of the configuration store, from a table type and the caller's name.
#ifndef VCCBS_CORE_TABLE_NAMES_H
#define VCCBS_CORE_TABLE_NAMES_H

#include <cstdint>

#include <vccbs/mutable_string.h>

namespace vccbs {

// 0: "maintable" or the name; 1: "knc_" + the name, or empty; 2: the factory
// table or the name; other types: the name.
qn_mutable_string tableNameFor(std::int32_t tableType, const qn_mutable_string& tableName);

}  // namespace vccbs

#endif
