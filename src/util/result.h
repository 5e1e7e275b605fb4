// The reason of a failure inside the library: a code and the step it came from.
// Header-only on the standard library, so that every folder of src/, the platform
// layer included, may answer one.
// Failures travel as a KResult from the platform layer and the key store up to
// src/api, which turns them into the bool or the default that hosts see; nothing
// on the way logs them (the exported behaviour logs nothing there).
//
// The code is in the platform layer's vocabulary, Windows codes on both
// platforms (src/platform/README.md): a key store's NTE_* status as it came, or
// one of the codes below for a step of the library's own. The context is a
// static text that names the step ("keystore::openKey"); it is never freed.
#ifndef VCCBS_UTIL_RESULT_H
#define VCCBS_UTIL_RESULT_H

#include <cstdint>

namespace vccbs {

class KResult {
public:
    // Codes of the library's own steps, in the same vocabulary.
    static constexpr std::uint32_t kWaitTimeout = 0x102;         // WAIT_TIMEOUT: a lock not had in time
    static constexpr std::uint32_t kNotFound = 0x490;            // ERROR_NOT_FOUND: nothing to work with
    static constexpr std::uint32_t kInvalidData = 0xD;           // ERROR_INVALID_DATA: input refused
    static constexpr std::uint32_t kOutOfMemory = 0x8007000Eu;   // E_OUTOFMEMORY

    // Success.
    constexpr KResult() = default;
    static constexpr KResult success() { return KResult(); }
    // A failure with its code (not 0) and the step.
    static constexpr KResult failure(std::uint32_t code, const char* context) { return KResult(code, context); }

    constexpr bool ok() const { return m_code == 0; }
    explicit constexpr operator bool() const { return ok(); }
    constexpr std::uint32_t code() const { return m_code; }
    // Empty on success.
    constexpr const char* context() const { return m_context; }

private:
    constexpr KResult(std::uint32_t code, const char* context) : m_code(code), m_context(context) {}

    std::uint32_t m_code = 0;
    const char* m_context = "";
};

}  // namespace vccbs

#endif
