#include "product/install.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "product/registry_access.h"
#include "product/registry_paths.h"
#include "strings/convert.h"
#include "util/no_destructor.h"

namespace vccbs {

using platform::wchar;
using platform::wstring;

namespace {

// name below dir, or empty when dir is empty: nothing below an unknown
// installation exists.
wstring below(const wstring& dir, const wstring& name) {
    if (dir.empty()) return wstring();
    return platform::joinPath(dir, name);
}

wstring setupConfigPath() {
    return below(installDirectory(true), platform::joinPath(asciiToWide("cfgs"), asciiToWide("setup.cfg")));
}

// The installation the registry names: its text, a separator and "raruvu6",
// joined as they are. Unlike below(), a separator that ends the registry's text
// is kept and doubled: the registry value is outside text, and the folder found
// is that value followed by the separator and "raruvu6".
wstring registryInstallation(const wstring& root) {
    return root + wstring(1, static_cast<wchar>(platform::pathSeparator())) + VCCBS_W("raruvu6");
}

// One of the registry's two install values and the reason when there is none,
// kept while the registry is unchanged (platform::registryGeneration): a
// process asks for the install directory several times while it starts, and
// each ask reads both hives in three views. Whether the folder named exists is
// asked afresh every time.
KResult installValue(int which, bool useInteractiveUser, wstring& value) {
    struct Answer {
        wstring value;
        KResult reason;
    };
    // [which][useInteractiveUser]; never destroyed, as the other process-wide answers.
    static KNoDestructor<platform::RegistryKeptAnswer<Answer>> kept[2][2];
    const Answer answer = kept[which][useInteractiveUser ? 1 : 0]->get([&] {
        const wchar* subkey = which == 0 ? kSuiteCommonKey : kSuiteUninstallKey;
        const wchar* name = which == 0 ? VCCBS_W("InstallRoot") : VCCBS_W("LocationRoot");
        Answer read;
        read.reason = readUserOrMachineString(subkey, name, useInteractiveUser, read.value);
        return read;
    });
    value = answer.value;
    return answer.reason;
}

// The registry's installation: InstallRoot when its folder exists, else
// LocationRoot's. When neither names a folder that exists: kErrorPathNotFound
// if either named one, else LocationRoot's reason.
KResult registryInstallDirectory(bool useInteractiveUser, wstring& dir) {
    dir.clear();
    wstring first;
    installValue(0, useInteractiveUser, first);
    if (!first.empty() && platform::pathExists(first)) {
        dir = registryInstallation(first);
        return KResult::success();
    }
    wstring second;
    const KResult reason = installValue(1, useInteractiveUser, second);
    if (!second.empty() && platform::pathExists(second)) {
        dir = registryInstallation(second);
        return KResult::success();
    }
    if (!first.empty() || !second.empty())
        return KResult::failure(platform::kErrorPathNotFound,
                                "install location: the registry's folder is missing");
    return reason;
}

}  // namespace

wstring hostExeDirectory() {
    wstring path = platform::hostExecutablePathW(260);
    std::size_t cut = path.rfind(static_cast<wchar>(platform::pathSeparator()));
    return cut == wstring::npos ? path : path.substr(0, cut);
}

wstring fileVersionString(const wstring& path) {
    std::uint16_t parts[4];
    if (path.empty() || !platform::fileVersion(path, parts)) return wstring();
    char text[260];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    return asciiToWide(text);
}

KResult locateInstallDirectory(bool useInteractiveUser, wstring& dir) {
    // Its dozen reads come from one look at the registry.
    platform::RegistryLookWindow window;
    dir = hostExeDirectory();
    if (!dir.empty() &&
        platform::pathExists(below(dir, asciiToWide("vso") + asciiToWide(platform::moduleSuffix()))))
        return KResult::success();

    const KResult reason = registryInstallDirectory(useInteractiveUser, dir);
    if (reason) return reason;

    // The launcher runs from a folder that holds one subfolder per version.
    wstring exe = platform::hostExecutablePathW(260);
    std::size_t cut = exe.rfind(static_cast<wchar>(platform::pathSeparator()));
    wstring name = cut == wstring::npos ? exe : exe.substr(cut + 1);
    if (name != asciiToWide("vsolaunch") + asciiToWide(platform::executableSuffix())) return reason;
    wstring version = fileVersionString(exe);
    wstring candidate = below(below(hostExeDirectory(), version), VCCBS_W("raruvu6"));
    if (!version.empty() && platform::pathExists(candidate)) {
        dir = candidate;
        return KResult::success();
    }
    return KResult::failure(platform::kErrorPathNotFound,
                            "install location: no folder of the launcher's version");
}

wstring installDirectory(bool useInteractiveUser) {
    wstring dir;
    locateInstallDirectory(useInteractiveUser, dir);
    return dir;
}

wstring readSetupVersion() {
    std::uint32_t parts[4] = {0, 0, 0, 0};
    wstring path = setupConfigPath();
    if (!path.empty()) {
        static const char* const keys[4] = {"MajorVersion", "FirstVersion", "SecondVersion", "Version"};
        for (int i = 0; i < 4; ++i)
            parts[i] = platform::iniReadInt(VCCBS_W("Version"), asciiToWide(keys[i]), 0, path);
    }
    char text[260];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    return asciiToWide(text);
}

wstring setupBuildId() {
    wstring path = setupConfigPath();
    if (path.empty()) return wstring();
    wchar buffer[260] = {};
    platform::iniReadString(VCCBS_W("Info"), VCCBS_W("BuildId"), wstring(), buffer, 260, path);
    return wstring(buffer);
}

const wstring& productVersion() {
    static const KNoDestructor<wstring> version(readSetupVersion());
    return *version;
}

wstring installArchitecture() {
    wchar buffer[260] = {};
    if (!queryRegString(interactiveUserHive(), kSuiteCommonKey, VCCBS_W("Architecture"), buffer, 260))
        return wstring();
    return wstring(buffer);
}

}  // namespace vccbs
