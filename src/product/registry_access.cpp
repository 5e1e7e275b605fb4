#include "product/registry_access.h"

#include <atomic>

namespace vccbs {

using platform::RegKey;
using platform::TokenHandle;
using platform::wchar;
using platform::wstring;

TokenHandle findShellToken() {
    std::uint32_t session = 0;
    if (!platform::processSessionId(platform::currentProcessId(), &session) || session == 0xFFFFFFFFu)
        return platform::invalidToken();
    for (std::uint32_t id : platform::processIdsByName(VCCBS_W("explorer.exe"))) {
        std::uint32_t other = 0;
        // A process whose session cannot be read is skipped like one from another session, so a
        // shell of a different logged-on user is not picked.
        if (!platform::processSessionId(id, &other) || other != session) continue;
        TokenHandle token = platform::openProcessTokenForImpersonation(id);
        if (token != platform::invalidToken()) return token;
    }
    return platform::invalidToken();
}

void impersonateInteractiveUser(bool& impersonated) {
    // Leaving an existing impersonation alone keeps the flag false, so the later revert does not
    // drop a token that this code did not set.
    if (platform::threadTokenState() != platform::ThreadToken::NotImpersonating) return;
    TokenHandle shell = findShellToken();
    if (shell == platform::invalidToken()) return;
    TokenHandle own = platform::openOwnProcessToken();
    if (own == platform::invalidToken()) {
        platform::closeToken(shell);
        return;
    }
    if (!platform::sameTokenUser(shell, own) && platform::impersonateLoggedOnUser(shell)) impersonated = true;
    platform::closeToken(shell);
    platform::closeToken(own);
}

void revertImpersonation(bool impersonated) {
    if (impersonated) platform::revertToSelf();
}

namespace {
std::atomic<RegKey> g_interactiveHive{nullptr};
}

RegKey interactiveUserHive() {
    RegKey hive = g_interactiveHive.load(std::memory_order_acquire);
    if (hive) return hive;
    bool impersonated = false;
    impersonateInteractiveUser(impersonated);
    RegKey opened = nullptr;
    if (!platform::regOpenCurrentUser(platform::kRegAllAccess, &opened)) opened = nullptr;
    revertImpersonation(impersonated);
    if (!opened) return nullptr;
    RegKey expected = nullptr;
    if (!g_interactiveHive.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
        platform::regCloseKey(opened);
        return expected;
    }
    return opened;
}

KResult queryRegString(RegKey root, const wstring& subkey, const wstring& name, wchar* buffer,
                       std::uint32_t capacity) {
    if (!root || !buffer || capacity == 0)
        return KResult::failure(platform::kErrorInvalidParameter, "registry string: no root or no buffer");
    RegKey key = nullptr;
    const KResult opened = platform::regOpenKey(root, subkey, platform::kRegRead, &key);
    if (!opened && !platform::regOpenKey(root, subkey, platform::kRegRead | platform::kRegWow64_64, &key) &&
        !platform::regOpenKey(root, subkey, platform::kRegRead | platform::kRegWow64_32, &key))
        return opened;
    std::uint32_t type = platform::kRegNone;
    std::uint32_t size = capacity * 2;
    const KResult read = platform::regQueryValue(key, name, &type, buffer, &size);
    platform::regCloseKey(key);
    if (!read) return read;
    if (type != platform::kRegSz && type != platform::kRegExpandSz)
        return KResult::failure(KResult::kInvalidData, "registry string: not REG_SZ or REG_EXPAND_SZ");
    // The text must end with its terminator inside the buffer.
    if (size < 2 || size % 2 != 0 || size > capacity * 2 || buffer[size / 2 - 1] != 0)
        return KResult::failure(KResult::kInvalidData, "registry string: no terminator inside the buffer");
    return KResult::success();
}

KResult readUserOrMachineString(const wstring& subkey, const wstring& name, bool useInteractiveUser,
                                wstring& text) {
    text.clear();
    RegKey user = useInteractiveUser ? interactiveUserHive() : platform::regCurrentUser();
    wchar buffer[260] = {};
    if (queryRegString(user, subkey, name, buffer, 260) && buffer[0] != 0) {
        text = buffer;
        return KResult::success();
    }
    wchar machine[260] = {};
    const KResult read = queryRegString(platform::regLocalMachine(), subkey, name, machine, 260);
    if (!read) return read;
    text = machine;
    // An empty machine text is the answer too, an empty one; it still says why.
    return text.empty() ? KResult::failure(KResult::kNotFound, "registry string: empty") : read;
}

wstring readUserOrMachineString(const wstring& subkey, const wstring& name, bool useInteractiveUser) {
    wstring text;
    readUserOrMachineString(subkey, name, useInteractiveUser, text);
    return text;
}

}  // namespace vccbs
