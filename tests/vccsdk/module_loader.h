// Loads a configuration-center SDK module by path, as the library does, for tests
// that drive the handler directly.
#pragma once

#include <string>

#include <vccbs/handler.h>

namespace vccsdk_test {

struct SdkModule {
    CCCreateHandlerCallback create = nullptr;
    CCDeleteHandlerCallback destroy = nullptr;
    bool ok() const { return create && destroy; }
};

// Loads the module (never unloaded) and looks up its two exports.
SdkModule loadSdkModule(const std::string& path);

// Sets or (with an empty value) removes a variable of this process's environment.
void setEnv(const std::string& name, const std::string& value);

}  // namespace vccsdk_test
