// What the command-line host finds out by itself when the store fails, so that
// its message can say which part failed: the store module beside the program
// (missing, or not loadable), the module's store, a lock held by another process
// (the store's, or the device-key lock of crypt mode 1), or a key store folder
// for crypt mode 1. The library reports only "false" or "missing"; these checks
// ask the library whether its store answers, and look at files, locks and
// variables directly.
#ifndef VCCBS_TOOLS_DIAGNOSIS_H
#define VCCBS_TOOLS_DIAGNOSIS_H

#include <chrono>
#include <filesystem>
#include <string>

namespace vccbs_host {

// A write that fails after this long has waited for another process's lock: no
// other failure of the store takes seconds, and the reference store waits 10 s.
constexpr std::chrono::seconds kBusyFailure(5);

// Where the library finds the reference store module when the plugin
// configuration names no other folder: addons/vccsdk/vccsdk.so (vccsdk.dll on
// Windows) beside the program; on Linux, when there is none, the module
// installed with the library (<libdir>/vccbs/addons/vccsdk/vccsdk.so) if that
// one is there. Empty when the program's own path is unknown (Windows).
std::filesystem::path defaultStoreModulePath();

// True when path names an existing regular file; false for an empty path or on
// error.
bool fileExists(const std::filesystem::path& path);

// Empty when the module file loads as a module with both of the handler's
// exports; otherwise why not: the loader's own message (dlerror, or the system's
// text for LoadLibrary's error), or the export it lacks. Loading it here runs no
// more of it than the library's own load of the same file did.
std::string moduleLoadError(const std::filesystem::path& module);

// Empty when crypt mode 1 has a key store folder to use; otherwise the sentence
// that says what to set. On Linux the folder is $VCCBS_KEYSTORE, else
// $XDG_DATA_HOME/vccbs/keys (an absolute XDG_DATA_HOME only), else
// $HOME/.local/share/vccbs/keys. Windows keeps the key in the user's key store,
// which needs no variable, so there it is always empty.
std::string missingKeyStoreHint();

// The path of the device-key lock file (devicekey.lock: in the key store folder
// on Linux, in %LOCALAPPDATA%\vccbs\ on Windows) when another process holds that
// lock at this moment; empty when it is free, missing or cannot be checked. The
// probe takes a shared lock without waiting and lets it go at once; it never
// creates the file.
std::string heldDeviceKeyLock();

// True when the library has no usable store: the service is off, or its store
// module or the module's store failed. A missing value is then the store's
// failure, not an absent value.
bool storeFailed();

// A command of the host that answered false.
struct FailedCommand {
    bool writes = false;     // it changes the store
    bool deviceKey = false;  // crypt mode 1 with the device-bound key (batches never use it)
    std::chrono::steady_clock::duration took{};
};

// What the checks found for a failed command; observe() fills what the line needs.
struct Findings {
    bool serviceOff = false;
    bool storeFailed = false;     // the service has no usable handler
    std::string modulePath;       // UTF-8; empty when the program's path is unknown
    bool moduleExists = false;    // a regular file there
    std::string moduleLoadError;  // see moduleLoadError(); checked when the store failed
    std::string keyStoreHint;     // see missingKeyStoreHint()
    std::string deviceKeyLock;    // see heldDeviceKeyLock(); checked for slow device-key commands
    bool etcdEndpoints = false;   // VCCSDK_ETCD_ENDPOINTS is set
};

Findings observe(const FailedCommand& command);

// The one line (without its line end) that says why the command failed; empty
// when the checks found nothing to say.
std::string failureLine(const FailedCommand& command, const Findings& found);

// Writes failureLine(command, observe(command)) to standard error, when there is one.
void explainFailure(const FailedCommand& command);

}  // namespace vccbs_host

#endif
