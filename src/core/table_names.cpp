#include "core/table_names.h"

#include "crypt/factory_verify.h"

namespace vccbs {

qn_mutable_string tableNameFor(std::int32_t tableType, const qn_mutable_string& tableName) {
    switch (tableType) {
        case 0:
            return tableName.empty() ? qn_mutable_string("maintable") : tableName;
        case 1:
            return tableName.empty() ? qn_mutable_string() : qn_mutable_string("knc_") + tableName;
        case 2:
            return tableName.empty() ? factoryTableName() : tableName;
        default:
            return tableName;
    }
}

}  // namespace vccbs
