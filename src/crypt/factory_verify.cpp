#include "crypt/factory_verify.h"

#include <vccbs/vccbs.h>

#include "product/install.h"
#include "strings/convert.h"
#include "util/no_throw.h"

namespace vccbs {

qn_mutable_string readVersionInfo(const qn_mutable_string& name) {
    BSReadOptions options;
    options.tableType = 0;
    options.cryptMode = 0;
    options.tableName = "versioninfo";
    // With no stored entry the empty default comes back, and factoryTableName is then just
    // "factory_".
    return value(qn_mutable_string("virizuvevor/common/factory/") + name, qn_mutable_string(), options);
}

qn_mutable_string factoryVersionNumber() { return readVersionInfo("versionNumber"); }

qn_mutable_string factoryTableName() { return qn_mutable_string("factory_") + factoryVersionNumber(); }

bool VCCBasicFactoryConfigVerify::verify() {
    // Called by the handler, across its module's boundary: no exception leaves.
    return answerWithoutExceptions("ICCFactoryConfigVerify::verify", false, [] {
        const qn_mutable_string installed = fromWString(productVersion(), true);
        return installed == factoryVersionNumber();
    });
}

}  // namespace vccbs
