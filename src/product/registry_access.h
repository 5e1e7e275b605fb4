// The desktop user and registry strings: impersonating the owner of the desktop
// shell when the process runs as someone else, that user's registry hive, and the
// string readers the product and environment code uses.
#ifndef VCCBS_PRODUCT_REGISTRY_ACCESS_H
#define VCCBS_PRODUCT_REGISTRY_ACCESS_H

#include <cstdint>

#include "platform/registry.h"
#include "platform/session.h"
#include "platform/types.h"

namespace vccbs {

constexpr long kSOk = 0;
constexpr long kEFail = static_cast<long>(0x80004005L);

// A token of a desktop shell process ("explorer.exe") in the caller's session,
// or platform::invalidToken().
platform::TokenHandle findShellToken();

// Impersonates the desktop user on the calling thread when it differs from the
// process's user and the thread does not impersonate already; sets impersonated
// (which the caller has set to false) when it did.
void impersonateInteractiveUser(bool& impersonated);
void revertImpersonation(bool impersonated);

// The desktop user's registry root, opened once and kept; null when it cannot be
// opened (the next call tries again).
platform::RegKey interactiveUserHive();

// A REG_SZ or REG_EXPAND_SZ value (unexpanded) that ends with its terminator
// inside buffer (capacity UTF-16 units): kSOk, else kEFail. The subkey is opened
// with KEY_READ, then in the 64-bit view, then in the 32-bit view; the first open
// that succeeds is used.
long queryRegString(platform::RegKey root, const platform::wstring& subkey, const platform::wstring& name,
                    platform::wchar* buffer, std::uint32_t capacity);

// The value from the user's hive (the desktop user's when useInteractiveUser),
// falling back to HKEY_LOCAL_MACHINE when it is missing or empty there.
platform::wstring readUserOrMachineString(const platform::wstring& subkey, const platform::wstring& name,
                                          bool useInteractiveUser);

}  // namespace vccbs

#endif
