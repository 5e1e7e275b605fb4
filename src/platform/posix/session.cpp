/*
 * Answers the session and token calls with constants; only the process id comes from the system.
 * Every token handed out here is the same invalid handle, so closing has nothing to release.
 * Impersonation reports failure, so reverting has nothing to undo.
 */
#include "platform/session.h"

#include <unistd.h>

#include <cstdint>

namespace vccbs::platform {

// The process's user is the desktop user: no sessions, no shell tokens.
TokenHandle invalidToken() { return reinterpret_cast<TokenHandle>(static_cast<std::intptr_t>(-1)); }
void closeToken(TokenHandle) {}
bool processSessionId(std::uint32_t, std::uint32_t*) { return false; }
std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(getpid()); }
std::vector<std::uint32_t> processIdsByName(const wstring&) { return {}; }
TokenHandle openProcessTokenForImpersonation(std::uint32_t) { return invalidToken(); }
TokenHandle openOwnProcessToken() { return invalidToken(); }
ThreadToken threadTokenState() { return ThreadToken::NotImpersonating; }
// True even for two invalid handles.
bool sameTokenUser(TokenHandle, TokenHandle) { return true; }
bool impersonateLoggedOnUser(TokenHandle) { return false; }
void revertToSelf() {}

}  // namespace vccbs::platform
