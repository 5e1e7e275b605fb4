// Sessions, process tokens and impersonation: the pieces from which the library
// finds the desktop shell's user and acts as that user. On POSIX the process's
// user is the desktop user: there is no session to search and nothing to
// impersonate.
#ifndef VCCBS_PLATFORM_SESSION_H
#define VCCBS_PLATFORM_SESSION_H

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace vccbs::platform {

typedef void* TokenHandle;
// INVALID_HANDLE_VALUE: no token.
TokenHandle invalidToken();
void closeToken(TokenHandle token);

// ProcessIdToSessionId; false on failure.
bool processSessionId(std::uint32_t processId, std::uint32_t* session);
std::uint32_t currentProcessId();

// Ids of the processes of a Toolhelp snapshot whose executable name equals name
// ignoring case, in snapshot order.
std::vector<std::uint32_t> processIdsByName(const wstring& name);

// Opens the process (PROCESS_QUERY_INFORMATION | SYNCHRONIZE) and its token with
// TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY; the
// process handle is closed either way. invalidToken() on failure.
TokenHandle openProcessTokenForImpersonation(std::uint32_t processId);

// OpenProcessToken of the current process with TOKEN_READ; invalidToken() on failure.
TokenHandle openOwnProcessToken();

// OpenThreadToken(TOKEN_QUERY, not as self) of the calling thread.
enum class ThreadToken { Impersonating, NotImpersonating, Error };
ThreadToken threadTokenState();

// True when both tokens' TokenUser SIDs can be read, are valid and are equal.
bool sameTokenUser(TokenHandle a, TokenHandle b);

// ImpersonateLoggedOnUser / RevertToSelf for the calling thread.
bool impersonateLoggedOnUser(TokenHandle token);
void revertToSelf();

}  // namespace vccbs::platform

#endif
