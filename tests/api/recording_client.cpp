/*
 * Looks up the module that the library has already loaded into this process and calls its
 * recording exports by name, so the tests need no link to it. Each call finds the module again by
 * its path beside the executable and then resolves the symbol. When either is absent, commands and
 * puts do nothing, the log is empty and verify() gives -1.
 */
#include "recording_client.h"

#include <sstream>
#include <vector>

#include "recording_sdk.h"
#include "support/scenario.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace recording {

namespace {

std::string modulePath() {
#if defined(_WIN32)
    const char* const kModule = "addons/vccsdk/vccsdk.dll";
#else
    const char* const kModule = "addons/vccsdk/vccsdk.so";
#endif
    return vccbs_test::joinPath(vccbs_test::executableFolder(), kModule);
}

void* handle() {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetModuleHandleA(modulePath().c_str()));
#else
    // RTLD_NOLOAD gives a handle just when the module is already resident, so asking never loads
    // it.
    return dlopen(modulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
#endif
}

}  // namespace

bool loaded() { return handle() != nullptr; }

void* symbol(const char* name) {
    void* h = handle();
    if (!h) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(h), name));
#else
    return dlsym(h, name);
#endif
}

void command(const char* words) {
    if (auto f = reinterpret_cast<RecordingSdkCommand>(symbol("recording_sdk_command"))) f(words);
}

std::string log() {
    auto f = reinterpret_cast<RecordingSdkLog>(symbol("recording_sdk_log"));
    if (!f) return std::string();
    // The first call, without a buffer, yields the size; the extra zeroed byte holds the
    // terminator and keeps an empty log valid.
    std::vector<char> buffer(f(nullptr, 0) + 1);
    f(buffer.data(), buffer.size());
    return std::string(buffer.data());
}

int count(const std::string& prefix) {
    std::istringstream in(log());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

void put(const char* table, const char* key, const char* value) {
    if (auto f = reinterpret_cast<RecordingSdkPut>(symbol("recording_sdk_put"))) f(table, key, value);
}

int verify() {
    auto f = reinterpret_cast<RecordingSdkVerify>(symbol("recording_sdk_verify"));
    return f ? f() : -1;
}

}  // namespace recording
