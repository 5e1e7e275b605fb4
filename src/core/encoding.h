// Keys and values on their way to the handler: encrypted through the service, so
// that every caller takes the same road.
#ifndef VCCBS_CORE_ENCODING_H
#define VCCBS_CORE_ENCODING_H

#include <cstdint>

#include <vccbs/vccbs.h>

namespace vccbs {

// False when the key cannot be encrypted (no service, no crypt layer, empty, or
// nothing after its only "/"): such a key never reaches the handler.
bool encodeKey(IBasicService* service, const qn_mutable_string& key, std::uint32_t cryptMode,
               qn_mutable_string& out);
// An empty value goes on whatever its encryption gives; a non-empty value that
// cannot be encrypted answers false, so a stored value is never blanked by mistake.
bool encodeValue(IBasicService* service, const qn_mutable_string& value, std::uint32_t cryptMode,
                 qn_mutable_string& out);

}  // namespace vccbs

#endif
