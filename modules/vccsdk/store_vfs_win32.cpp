// Windows: the store opens with SQLite's default VFS (store_vfs.h).
#include "store_vfs.h"

namespace vccsdk {

const char* storeVfsName(std::string&) { return nullptr; }

std::string takeStoreFileRefusal() { return std::string(); }

}  // namespace vccsdk
