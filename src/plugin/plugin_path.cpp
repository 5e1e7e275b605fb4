#include "plugin/plugin_path.h"

namespace vccbs {

platform::wstring getPluginPath(const std::string&, const char*, bool) { return platform::wstring(); }

}  // namespace vccbs
