// What the command-line host finds out by itself when the store fails, so that
// its message can say which part is missing: the store module beside the
// program, or a key store folder for crypt mode 1. The library reports only
// "false" or "missing"; these checks look at files and variables directly.
#ifndef VCCBS_TOOLS_DIAGNOSIS_H
#define VCCBS_TOOLS_DIAGNOSIS_H

#include <filesystem>
#include <string>

namespace vccbs_host {

// Where the library looks for the reference store module when the plugin
// configuration names no other folder: addons/vccsdk/vccsdk.so (vccsdk.dll on
// Windows) beside the program. Empty when the program's own path is unknown.
std::filesystem::path defaultStoreModulePath();

// True when path names an existing file; false for an empty path or on error.
bool fileExists(const std::filesystem::path& path);

// Empty when crypt mode 1 has a key store folder to use; otherwise the sentence
// that says what to set. On Linux the folder is $VCCBS_KEYSTORE, else
// $XDG_DATA_HOME/vccbs/keys (an absolute XDG_DATA_HOME only), else
// $HOME/.local/share/vccbs/keys. Windows keeps the key in the user's key store,
// which needs no variable, so there it is always empty.
std::string missingKeyStoreHint();

}  // namespace vccbs_host

#endif
