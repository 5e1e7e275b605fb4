// The barrier at the library's edge. Failures are answers, not exceptions: no
// exception (std::bad_alloc included) leaves an exported function, a slot of the
// service or a call the handler makes into the library's objects. One that
// reaches the edge ends there as the caller's default, an empty text or false,
// told in one line of debug output that names the function and the exception;
// otherwise it would end the host, since most of these calls cross a module
// boundary whose callers expect none (and an exception thrown again from the
// service's drain at process end aborts it).
#ifndef VCCBS_UTIL_NO_THROW_H
#define VCCBS_UTIL_NO_THROW_H

#include <exception>
#include <utility>

namespace vccbs {

// The one line for an exception stopped at where; e is null for one that is no
// std::exception. Formats into a fixed buffer: it cannot throw itself.
void reportStoppedException(const char* where, const std::exception* e) noexcept;

// body(), or fallback when it throws. fallback is made before body runs (the
// library's strings copy without allocating), so the answer itself cannot fail.
template <class Result, class Body>
Result answerWithoutExceptions(const char* where, Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        reportStoppedException(where, &e);
    } catch (...) {
        reportStoppedException(where, nullptr);
    }
    return fallback;
}

// The same for a body without an answer.
template <class Body>
void runWithoutExceptions(const char* where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        reportStoppedException(where, &e);
    } catch (...) {
        reportStoppedException(where, nullptr);
    }
}

}  // namespace vccbs

#endif
