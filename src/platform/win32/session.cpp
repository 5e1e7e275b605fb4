/*
 * Finds processes by name, opens their tokens and lets the calling thread act as a token's user. A
 * caller can take ids from processIdsByName(), compare sessions with processSessionId(), open a
 * token and pass it to impersonateLoggedOnUser(). Tokens belong to the caller and go back through
 * closeToken(). Impersonation affects one thread and lasts until revertToSelf(), so both calls
 * must come from the same thread.
 */
#include "platform/session.h"

#include <windows.h>

#include <tlhelp32.h>

#include <vector>

namespace vccbs::platform {

TokenHandle invalidToken() { return INVALID_HANDLE_VALUE; }

void closeToken(TokenHandle token) {
    // Both null and INVALID_HANDLE_VALUE count as no token.
    if (token && token != INVALID_HANDLE_VALUE) CloseHandle(token);
}

bool processSessionId(std::uint32_t processId, std::uint32_t* session) {
    DWORD s = 0;
    if (!ProcessIdToSessionId(processId, &s)) return false;
    *session = s;
    return true;
}

std::uint32_t currentProcessId() { return GetCurrentProcessId(); }

std::vector<std::uint32_t> processIdsByName(const wstring& name) {
    std::vector<std::uint32_t> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // The snapshot is a moment's view: a listed process may have ended, and its id been
        // reused, by the time it is opened.
        if (lstrcmpiW(entry.szExeFile, name.c_str()) == 0) ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

TokenHandle openProcessTokenForImpersonation(std::uint32_t processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, processId);
    if (!process) return INVALID_HANDLE_VALUE;
    HANDLE token = nullptr;
    BOOL opened = OpenProcessToken(
        process, TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY, &token);
    // The token handle stands on its own, so the process handle is not needed any longer.
    CloseHandle(process);
    return opened ? token : INVALID_HANDLE_VALUE;
}

TokenHandle openOwnProcessToken() {
    HANDLE token = nullptr;
    // GetCurrentProcess() gives a pseudo handle that needs no closing. TOKEN_READ includes the
    // query right that sameTokenUser() relies on.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token)) return INVALID_HANDLE_VALUE;
    return token;
}

ThreadToken threadTokenState() {
    HANDLE token = nullptr;
    // FALSE checks access as the impersonated user, who may be refused; such a failure gives
    // Error, not NotImpersonating.
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token)) {
        CloseHandle(token);
        return ThreadToken::Impersonating;
    }
    return GetLastError() == ERROR_NO_TOKEN ? ThreadToken::NotImpersonating : ThreadToken::Error;
}

namespace {

// The TokenUser information of a token (size query first, then the data).
bool tokenUser(HANDLE token, std::vector<unsigned char>& data) {
    DWORD size = 0;
    // Expected to fail, as there is no buffer; it only sets size, which stays 0 when the token
    // cannot be queried.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    data.assign(size, 0);
    if (!GetTokenInformation(token, TokenUser, data.data(), size, &size)) return false;
    // The SID pointer leads into data itself, so it is valid only as long as the vector is
    // unchanged.
    return IsValidSid(reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid) != FALSE;
}

}  // namespace

bool sameTokenUser(TokenHandle a, TokenHandle b) {
    std::vector<unsigned char> ua, ub;
    // An unreadable token gives false, so false does not prove that the users differ.
    if (!tokenUser(a, ua) || !tokenUser(b, ub)) return false;
    return EqualSid(reinterpret_cast<TOKEN_USER*>(ua.data())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(ub.data())->User.Sid) != FALSE;
}

bool impersonateLoggedOnUser(TokenHandle token) { return ImpersonateLoggedOnUser(token) != FALSE; }

void revertToSelf() { RevertToSelf(); }

}  // namespace vccbs::platform
