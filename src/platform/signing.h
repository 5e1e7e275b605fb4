// Code-signing trust of a module file and the name of its signer.
#ifndef VCCBS_PLATFORM_SIGNING_H
#define VCCBS_PLATFORM_SIGNING_H

#include "platform/types.h"

namespace vccbs::platform {

// WinVerifyTrust with the generic verify action and no user interface: true when
// the file's embedded signature is valid and chains to a trusted root. Always
// false on POSIX, where there is no publisher trust.
bool verifyFileTrust(const wstring& path);

// The simple display name of the certificate that signed the file; false when it
// cannot be read (always on POSIX).
bool signerDisplayName(const wstring& path, wstring& name);

}  // namespace vccbs::platform

#endif
