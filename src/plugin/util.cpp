#include "plugin/util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/debug.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "plugin/digest_list.h"
#include "product/install.h"
#include "product/registry_paths.h"
#include "strings/convert.h"
#include "util/no_destructor.h"

namespace vccbs {

namespace {

// 260 UTF-16 units: a value of 259 units and its terminator.
constexpr std::uint32_t kRegBufferBytes = 520;
constexpr std::size_t kLogBufferBytes = 260;

const platform::wchar kLogEnable[] = VCCBS_W("logEnable");

bool computeTerminalProcess() {
    const platform::wstring folder = hostExeDirectory();
    if (folder.empty()) return false;
    const platform::wstring name = asciiToWide("vodoriz") + asciiToWide(platform::moduleSuffix());
    return platform::isExistingFile(platform::joinPath(folder, name));
}

}  // namespace

KUtilImpl::~KUtilImpl() = default;
platform::wstring KUtilImpl::readRegString(const platform::wstring&, const platform::wstring&) { return {}; }
bool KUtilImpl::isLogEnabled() { return false; }
void KUtilImpl::log(const char*) {}
bool KUtilImpl::isTerminalProcess() { return true; }
bool KUtilImpl::checkDllDigest(const platform::wstring&) { return false; }

platform::wstring KWinUtilImpl::readRegString(const platform::wstring& subKey,
                                              const platform::wstring& valueName) {
    platform::RegKey key = nullptr;
    if (!platform::regOpenKey(platform::regCurrentUser(), subKey, platform::kRegRead, &key)) return {};
    platform::wchar buffer[kRegBufferBytes / sizeof(platform::wchar)] = {};
    std::uint32_t type = platform::kRegNone;
    std::uint32_t size = kRegBufferBytes;
    const KResult read = platform::regQueryValue(key, valueName, &type, buffer, &size);
    platform::regCloseKey(key);
    if (!read || type != platform::kRegSz) return {};
    // The last unit stays the zero the buffer started with, so the text ends
    // inside it even when the stored value has no terminator.
    buffer[sizeof buffer / sizeof buffer[0] - 1] = 0;
    return platform::wstring(buffer);
}

// The switch is asked at every log line: its answer is kept while the registry
// is unchanged (platform::registryGeneration), and read again after any change.
bool KWinUtilImpl::isLogEnabled() {
    // Never destroyed: a line may be logged while the process ends.
    static KNoDestructor<platform::RegistryKeptAnswer<bool>> kept;
    return kept->get([this] { return readRegString(kPluginMgrKey, kLogEnable) == VCCBS_W("true"); });
}

void KWinUtilImpl::log(const char* text) {
    if (text && isLogEnabled()) platform::debugOutput(text);
}

bool KWinUtilImpl::isTerminalProcess() {
    static const bool answer = computeTerminalProcess();
    return answer;
}

bool KWinUtilImpl::checkDllDigest(const platform::wstring& modulePath) {
    try {
        // The suite's interface answers yes or no: the reason ends here.
        return digestListAccepts(modulePath).ok();
    } catch (...) {  // memory running out on the way: not accepted
        return false;
    }
}

KUtilImpl* utilInstance() {
    static KNoDestructor<KWinUtilImpl> instance;
    return instance.get();
}

platform::wstring readRegString(const platform::wchar* subKey, const platform::wchar* valueName) {
    KUtilImpl* util = utilInstance();
    if (!subKey || !valueName || !util) return {};
    return util->readRegString(subKey, valueName);
}

bool isTerminalProcess() {
    KUtilImpl* util = utilInstance();
    return util ? util->isTerminalProcess() : true;
}

bool checkDllDigest(const platform::wstring& modulePath) {
    KUtilImpl* util = utilInstance();
    return util ? util->checkDllDigest(modulePath) : false;
}

void pluginLog(const char* format, ...) {
    KUtilImpl* util = utilInstance();
    if (!util || !format) return;
    char buffer[kLogBufferBytes] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    util->log(buffer);
}

}  // namespace vccbs
