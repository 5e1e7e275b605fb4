/*
 * Makes a new GUID with COM's generator and copies it field by field into the platform's own type;
 * guid is untouched on failure.
 */
#include "platform/guid.h"

#include <objbase.h>
#include <windows.h>

#include <cstring>

namespace vccbs::platform {

bool createGuid(Guid& guid) {
    GUID g;
    if (FAILED(CoCreateGuid(&g))) return false;
    guid.data1 = static_cast<std::uint32_t>(g.Data1);
    guid.data2 = g.Data2;
    guid.data3 = g.Data3;
    std::memcpy(guid.data4, g.Data4, 8);
    return true;
}

}  // namespace vccbs::platform
