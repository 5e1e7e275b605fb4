// Table names of the configuration store, from a table type and the caller's name.
#ifndef VCCBS_CORE_TABLE_NAMES_H
#define VCCBS_CORE_TABLE_NAMES_H

#include <cstdint>
#include <string_view>

#include <vccbs/mutable_string.h>

namespace vccbs {

// The table of the default options (table type 0 without a name).
constexpr char kMainTable[] = "maintable";

// 0: "maintable" or the name; 1: "knc_" + the name, or empty; 2: the factory
// table or the name; other types: the name.
qn_mutable_string tableNameFor(std::int32_t tableType, const qn_mutable_string& tableName);

// The same name, built only where it must be: otherwise a view of a constant or
// of tableName. A built name goes to storage, which the view then refers to. The
// characters after the view are a NUL, so its data() is the name's C string.
std::string_view tableNameView(std::int32_t tableType, const qn_mutable_string& tableName,
                               qn_mutable_string& storage);

}  // namespace vccbs

#endif
