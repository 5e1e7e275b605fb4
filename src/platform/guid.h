// Random GUIDs.
#ifndef VCCBS_PLATFORM_GUID_H
#define VCCBS_PLATFORM_GUID_H

#include <cstdint>

namespace vccbs::platform {

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// CoCreateGuid on Windows; a version-4 GUID from getrandom on POSIX.
bool createGuid(Guid& guid);

}  // namespace vccbs::platform

#endif
