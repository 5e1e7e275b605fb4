/*
 * Collects the text this process sends to its debug output while a capture object lives. On
 * Windows an exception handler appends each message to a string reached through a global pointer,
 * under a mutex that the reader also takes. On POSIX descriptor 2 is pointed at a temporary file,
 * which is read back on request, until the destructor restores it.
 */
#include "support/debug_capture.h"

#include <cstdio>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vccbs_test {

#if defined(_WIN32)

namespace {

std::mutex g_mutex;
std::string* g_sink = nullptr;

LONG CALLBACK onException(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == 0x40010006 /* DBG_PRINTEXCEPTION_C */ && record->NumberParameters >= 2) {
        const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_sink && text) g_sink->append(text);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

struct DebugOutputCapture::State {
    std::string captured;
    void* handler = nullptr;
};

DebugOutputCapture::DebugOutputCapture() : m_state(new State) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_sink = &m_state->captured;
    }
    m_state->handler = AddVectoredExceptionHandler(1, &onException);
}

DebugOutputCapture::~DebugOutputCapture() {
    // The handler goes first, then the pointer is cleared under the lock, and only then may the
    // string it pointed to be freed.
    RemoveVectoredExceptionHandler(m_state->handler);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_sink = nullptr;
    }
    delete m_state;
}

std::string DebugOutputCapture::text() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return m_state->captured;
}

#else

struct DebugOutputCapture::State {
    std::FILE* file = nullptr;
    int savedFd = -1;
};

DebugOutputCapture::DebugOutputCapture() : m_state(new State) {
    std::fflush(stderr);
    m_state->file = std::tmpfile();
    m_state->savedFd = dup(STDERR_FILENO);
    if (m_state->file) dup2(fileno(m_state->file), STDERR_FILENO);
}

DebugOutputCapture::~DebugOutputCapture() {
    std::fflush(stderr);
    if (m_state->savedFd >= 0) {
        dup2(m_state->savedFd, STDERR_FILENO);
        close(m_state->savedFd);
    }
    if (m_state->file) std::fclose(m_state->file);
    delete m_state;
}

std::string DebugOutputCapture::text() {
    std::fflush(stderr);
    std::string result;
    if (!m_state->file) return result;
    std::fseek(m_state->file, 0, SEEK_SET);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_state->file)) > 0) result.append(buffer, n);
    // The redirected descriptor shares its file offset with this stream, so after reading from the
    // start the position must return to the end, or later messages would overwrite earlier ones.
    std::fseek(m_state->file, 0, SEEK_END);
    return result;
}

#endif

}  // namespace vccbs_test
