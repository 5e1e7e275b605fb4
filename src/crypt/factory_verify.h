// The factory configuration: the name of its table and the check that the
// factory version recorded in the store is the installed product version.
#ifndef VCCBS_CRYPT_FACTORY_VERIFY_H
#define VCCBS_CRYPT_FACTORY_VERIFY_H

#include <vccbs/handler.h>
#include <vccbs/mutable_string.h>

namespace vccbs {

// The value of "virizuvevor/common/factory/" + name in table "versioninfo", read
// through the value cache, or empty.
qn_mutable_string readVersionInfo(const qn_mutable_string& name);
qn_mutable_string factoryVersionNumber();
// "factory_" followed by the stored version number, read anew on every call.
qn_mutable_string factoryTableName();

// Handed to the configuration-center handler, which may call verify at any time.
class VCCBasicFactoryConfigVerify : public ICCFactoryConfigVerify {
public:
    bool verify() override;
};

}  // namespace vccbs

#endif
