#include "core/run_args.h"

#include <cstdlib>
#include <cstring>

#include "platform/module.h"
#include "plugin/plugin_config_proxy.h"
#include "strings/convert.h"
#include "util/no_destructor.h"
#include "util/no_throw.h"

namespace vccbs {

// Text payloads belong to the map and are released with free, so whatever fills the map must
// allocate them with the malloc family.
VCCBasicRunArgs::~VCCBasicRunArgs() {
    for (auto& entry : m_args) {
        if (entry.second.type == CCRunArgText) std::free(entry.second.payload.text);
    }
}

CCRunArgValue VCCBasicRunArgs::get(const char* name) const {
    // Called by the handler, across its module's boundary: no exception leaves.
    CCRunArgValue none;
    std::memset(&none, 0, sizeof none);
    return answerWithoutExceptions("ICCRunArgs::get", none, [&] { return lookUp(name); });
}

CCRunArgValue VCCBasicRunArgs::lookUp(const char* name) const {
    CCRunArgValue result;
    std::memset(&result, 0, sizeof result);
    const auto it = m_args.find(qn_mutable_string(name ? name : ""));
    if (it == m_args.end()) return result;
    const CCRunArgValue& stored = it->second;
    result.type = stored.type;
    switch (stored.type) {
        case CCRunArgBool:
            result.payload.boolean = stored.payload.boolean;
            break;
        case CCRunArgInt32:
            result.payload.int32 = stored.payload.int32;
            break;
        case CCRunArgRaw3:
        case CCRunArgRaw4:
        case CCRunArgRaw6:
            std::memcpy(result.payload.bytes, stored.payload.bytes, sizeof result.payload.bytes);
            break;
        case CCRunArgText:
            if (stored.payload.text && *stored.payload.text) {
                const std::size_t n = std::strlen(stored.payload.text);
                char* copy = static_cast<char*>(std::calloc(n + 1, 1));
                if (copy) std::memcpy(copy, stored.payload.text, n);
                result.payload.text = copy;
            }
            break;
        default:
            break;
    }
    return result;
}

std::string roleFromExecutablePath(const std::string& path, char separator, bool executableSuffix) {
    if (path.empty()) return std::string();
    const std::size_t sep = path.rfind(separator);
    const std::size_t start = sep == std::string::npos ? 0 : sep + 1;
    std::size_t dot = path.rfind('.');
    // Without suffixes only the file name is read: a dot in a folder is no suffix.
    if (!executableSuffix && dot != std::string::npos && dot < start) dot = std::string::npos;
    // A name that starts with its only dot has no role. With '/' and suffixes on,
    // "/opt/my.app/tool" also ends here: the dot at 7 lies before the name's start at 12. With
    // suffixes off that dot was dropped above, and the role is "tool".
    if (dot != std::string::npos && dot <= start) return std::string();
    const std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (name == "tovracloudsvr") return "lumo";
    return name;
}

std::string acpExact(const platform::wstring& text, bool* exact) {
    std::string out = wideToAcp(text.data(), text.size());
    if (exact) {
        // Converting back and comparing exposes substituted characters, which the forward
        // conversion alone would not show.
        const WideString back = acpToWide(out.data(), static_cast<std::ptrdiff_t>(out.size()));
        *exact = back.size() == text.size() &&
                 std::memcmp(back.data(), text.data(), text.size() * sizeof(qn_utf16_char)) == 0;
    }
    return out;
}

std::string directoryOf(const platform::wstring& path, char separator, bool* exact) {
    if (exact) *exact = true;
    const std::size_t sep = path.rfind(static_cast<qn_utf16_char>(separator));
    // A path without a separator gives an empty folder and leaves *exact true, as nothing was
    // converted.
    if (sep == platform::wstring::npos) return std::string();
    return acpExact(path.substr(0, sep), exact);
}

std::string sdkPathFrom(const platform::wstring& pluginFolder, const platform::wstring& hostExecutable) {
    const char sep = platform::pathSeparator();
    bool exact = true;
    std::string folder = acpExact(pluginFolder, &exact);
    if (!exact) return std::string();
    if (folder.empty()) {
        folder = directoryOf(hostExecutable, sep, &exact);
        // No program folder (its path could not be read whole): no module path,
        // rather than one formed from the root.
        if (!exact || folder.empty()) return std::string();
        folder += sep;
        folder += "addons";
        folder += sep;
        folder += "vccsdk";
    }
    folder += sep;
    folder += "vccsdk";
    folder += platform::moduleSuffix();
    return folder;
}

std::string installedSdkPathFrom(const platform::wstring& libraryFolder) {
    if (libraryFolder.empty()) return std::string();
    bool exact = true;
    std::string path = acpExact(libraryFolder, &exact);
    if (!exact) return std::string();
    const char sep = platform::pathSeparator();
    for (const char* part : {"addons", "vccsdk", "vccsdk"}) {
        path += sep;
        path += part;
    }
    return path + platform::moduleSuffix();
}

// The values below are used by queued work until the process ends, so they are
// never destroyed.
const std::string& processRole() {
    static const KNoDestructor<std::string> role(
        roleFromExecutablePath(platform::hostExecutablePathA(260), platform::pathSeparator(),
                               platform::executableSuffix()[0] != '\0'));
    return *role;
}

const std::string& hostDirectory() {
    static const KNoDestructor<std::string> dir(
        directoryOf(platform::hostExecutablePathW(260), platform::pathSeparator(), nullptr));
    return *dir;
}

const std::string& sdkModulePath() {
    static const KNoDestructor<std::string> path(
        sdkPathFrom(getPluginPath(processRole(), "vccsdk", true), platform::hostExecutablePathW(260)));
    return *path;
}

const std::string& installedSdkModulePath() {
    static const KNoDestructor<std::string> path(installedSdkPathFrom(platform::libraryModuleFolder()));
    return *path;
}

}  // namespace vccbs
