// Code-signing trust of a module file and the name of its signer.
#ifndef VCCBS_PLATFORM_SIGNING_H
#define VCCBS_PLATFORM_SIGNING_H

#include "platform/types.h"

namespace vccbs::platform {

// WinVerifyTrust with the generic verify action, no user interface and no
// revocation check (the machines may have no network): 0 when the file's
// embedded signature is valid and chains to a trusted root, else its status
// (0x800B0100 unsigned, 0x800B0109 untrusted root, ...). On POSIX, where no
// publisher is trusted, always 0x800B0100.
long verifyFileTrustStatus(const wstring& path);
// verifyFileTrustStatus(path) == 0, through the check that is in force.
bool verifyFileTrust(const wstring& path);

// The trust check in force, for tests of decisions that Wine cannot reproduce
// (its WinVerifyTrust does not check the certificate chain): a test installs a
// check that answers, say, 0x800B0109. Returns the previous check; null puts
// back verifyFileTrustStatus. Not for concurrent use with verifyFileTrust.
// Defined only in the tests' archive (VCCBS_TEST_SWITCHES, as the switches of
// src/product/test_switches.h); in the shipped library verifyFileTrust always
// asks the platform.
typedef long (*TrustCheck)(const wstring& path);
TrustCheck setTrustCheckForTests(TrustCheck check);

// The simple display name of the certificate that signed the file; false when it
// cannot be read (always on POSIX).
bool signerDisplayName(const wstring& path, wstring& name);

}  // namespace vccbs::platform

#endif
