// The run arguments handed to the configuration-center handler, the host
// process's role, and where the SDK module is looked for.
#ifndef VCCBS_CORE_RUN_ARGS_H
#define VCCBS_CORE_RUN_ARGS_H

#include <string>
#include <unordered_map>

#include <vccbs/handler.h>
#include <vccbs/mutable_string.h>

#include "platform/types.h"

namespace vccbs {

// Named arguments; the library stores none, so every get answers type 0.
class VCCBasicRunArgs : public ICCRunArgs {
public:
    VCCBasicRunArgs() = default;
    ~VCCBasicRunArgs() override;
    VCCBasicRunArgs(const VCCBasicRunArgs&) = delete;
    VCCBasicRunArgs& operator=(const VCCBasicRunArgs&) = delete;

    // A text (type 5) comes back as a malloc'ed copy that belongs to the caller.
    CCRunArgValue get(const char* name) const override;

private:
    CCRunArgValue lookUp(const char* name) const;

    std::unordered_map<qn_mutable_string, CCRunArgValue, qn_mutable_string_hash> m_args;
};

// Each computed once per process. The role is the host executable's file name up
// to its last dot ("tovracloudsvr" is known as "lumo"); the host directory is the
// executable's folder in the active code page; the SDK module path is empty when
// the folder cannot be written in the active code page exactly.
const std::string& processRole();
const std::string& hostDirectory();
const std::string& sdkModulePath();
// The second place of the SDK module, tried when none loads from sdkModulePath:
// the one installed with the library, <libraryModuleFolder>/addons/vccsdk/
// (<libdir>/vccbs/addons/vccsdk/vccsdk.so on Linux), so that a host installed
// anywhere finds it. Empty where the platform names no such folder (Windows).
const std::string& installedSdkModulePath();

// The steps behind them, for any input.
// executableSuffix: executables carry a suffix, so a dot in a folder name counts.
std::string roleFromExecutablePath(const std::string& path, char separator, bool executableSuffix);
std::string directoryOf(const platform::wstring& path, char separator, bool* exact);
// pluginFolder: the plugin configuration's answer (empty: not configured).
std::string sdkPathFrom(const platform::wstring& pluginFolder, const platform::wstring& hostExecutable);

// libraryFolder: platform::libraryModuleFolder() (empty: none).
std::string installedSdkPathFrom(const platform::wstring& libraryFolder);

// UTF-16 text in the active code page; *exact (when given) is false when the
// conversion changed characters (no exact equivalent, a best-fit substitute).
std::string acpExact(const platform::wstring& text, bool* exact);

}  // namespace vccbs

#endif
