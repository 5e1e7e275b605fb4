// The device key's name kept in the configuration itself, in the main table with
// the XOR transform, through the library's exported functions.
#include <vccbs/vccbs.h>

#include "crypt/crypt_layer.h"
#include "util/no_destructor.h"

namespace vccbs {
namespace {

class ServiceKeyNameStore : public DeviceKeyNameStore {
public:
    qn_mutable_string read() override {
        return vccbs::flushRead(qn_mutable_string(kDeviceKeyNamePath), qn_mutable_string(), BSReadOptions());
    }
    bool write(const qn_mutable_string& name) override {
        return vccbs::setValue(qn_mutable_string(kDeviceKeyNamePath), name, BSWriteOptions());
    }
};

}  // namespace

DeviceKeyNameStore& serviceDeviceKeyNameStore() {
    static KNoDestructor<ServiceKeyNameStore> store;
    return *store;
}

}  // namespace vccbs
