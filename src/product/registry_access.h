// The desktop user and registry strings: impersonating the owner of the desktop
// shell when the process runs as someone else, that user's registry hive, and the
// string readers the product and environment code uses.
#ifndef VCCBS_PRODUCT_REGISTRY_ACCESS_H
#define VCCBS_PRODUCT_REGISTRY_ACCESS_H

#include <cstdint>

#include "platform/registry.h"
#include "platform/session.h"
#include "platform/types.h"
#include "util/result.h"

namespace vccbs {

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
// inside buffer (capacity UTF-16 units). The subkey is opened with KEY_READ,
// then in the 64-bit view, then in the 32-bit view; the first open that
// succeeds is used. Answers success, or why there is no such text:
// - no root or no buffer: kErrorInvalidParameter ("registry string: no root or
//   no buffer");
// - no view opens: the first open's answer (kErrorFileNotFound, "registry: open
//   key", for a missing key);
// - the query's answer (kErrorFileNotFound for a missing value, kErrorMoreData
//   for one that does not fit the buffer; "registry: query value");
// - a value of another type: KResult::kInvalidData ("registry string: not
//   REG_SZ or REG_EXPAND_SZ"); one without its terminator inside the buffer:
//   KResult::kInvalidData ("registry string: no terminator inside the buffer").
KResult queryRegString(platform::RegKey root, const platform::wstring& subkey, const platform::wstring& name,
                       platform::wchar* buffer, std::uint32_t capacity);

// The value from the user's hive (the desktop user's when useInteractiveUser),
// falling back to HKEY_LOCAL_MACHINE when it is missing or empty there. Empty
// when neither has a text; the reason is then the machine's: its
// queryRegString answer, or KResult::kNotFound ("registry string: empty") for
// an empty text.
KResult readUserOrMachineString(const platform::wstring& subkey, const platform::wstring& name,
                                bool useInteractiveUser, platform::wstring& text);
// The same text, without the reason.
platform::wstring readUserOrMachineString(const platform::wstring& subkey, const platform::wstring& name,
                                          bool useInteractiveUser);

}  // namespace vccbs

#endif
