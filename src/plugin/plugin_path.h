// Where the suite's plugin configuration places a plugin for an application.
#ifndef VCCBS_PLUGIN_PLUGIN_PATH_H
#define VCCBS_PLUGIN_PLUGIN_PATH_H

#include <string>

#include "platform/types.h"

namespace vccbs {

// The folder of the plugin for the application, in UTF-16; empty when the plugin
// is not configured. No plugin configuration module is consulted yet, so the
// answer is always empty and callers use their default place.
platform::wstring getPluginPath(const std::string& applicationName, const char* pluginName, bool flag);

}  // namespace vccbs

#endif
