/*
 * Maps a table type and a caller's name to the stored table name, either as an owned string or as
 * a view that avoids building one. Both functions must agree for every type, so a new naming rule
 * has to go into both.
 */
#include "core/table_names.h"

#include "crypt/factory_verify.h"

namespace vccbs {

qn_mutable_string tableNameFor(std::int32_t tableType, const qn_mutable_string& tableName) {
    switch (tableType) {
        case 0:
            return tableName.empty() ? qn_mutable_string(kMainTable) : tableName;
        case 1:
            return tableName.empty() ? qn_mutable_string() : qn_mutable_string("knc_") + tableName;
        case 2:
            return tableName.empty() ? factoryTableName() : tableName;
        default:
            return tableName;
    }
}

std::string_view tableNameView(std::int32_t tableType, const qn_mutable_string& tableName,
                               qn_mutable_string& storage) {
    if (tableType == 0 && tableName.empty()) return std::string_view(kMainTable, sizeof kMainTable - 1);
    // Only these cases need a built string; the view lasts no longer than storage, or tableName
    // below, stays unchanged.
    if ((tableType == 1 && !tableName.empty()) || (tableType == 2 && tableName.empty())) {
        storage = tableNameFor(tableType, tableName);
        return storage.view();
    }
    return tableName.view();
}

}  // namespace vccbs
