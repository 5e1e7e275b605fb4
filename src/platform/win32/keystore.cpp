/*
 * Wraps the CNG calls of the Microsoft software key storage provider behind plain handles and
 * status codes. A provider handle from openProvider() is needed to open or create a named RSA key.
 * A new key must go through createPersistedKey(), setKeyLength() and finalizeKey(), in that order,
 * before it can encrypt or decrypt. Output parameters are written only on success, so a caller
 * must look at the status first.
 */
#include "platform/keystore.h"

#include <windows.h>

#include <ncrypt.h>

namespace vccbs::platform::keystore {
namespace {

// Keeps the CNG code's number, so success stays 0 and errors such as NTE_EXISTS can be told apart.
Status statusOf(SECURITY_STATUS s) { return static_cast<Status>(s); }

}  // namespace

// Empty because the provider itself decides where keys are kept; the argument has no effect here.
std::string keyStoreFolder(bool) { return std::string(); }

Status openProvider(Handle& provider) {
    NCRYPT_PROV_HANDLE h = 0;
    const SECURITY_STATUS s = NCryptOpenStorageProvider(&h, L"Microsoft Software Key Storage Provider", 0);
    if (s == ERROR_SUCCESS) provider = static_cast<Handle>(h);
    return statusOf(s);
}

Status openKey(Handle provider, const wchar* name, Handle& key) {
    NCRYPT_KEY_HANDLE h = 0;
    // Legacy key spec 0 and flags 0: a key of the current user.
    const SECURITY_STATUS s = NCryptOpenKey(static_cast<NCRYPT_PROV_HANDLE>(provider), &h, name, 0, 0);
    if (s == ERROR_SUCCESS) key = static_cast<Handle>(h);
    return statusOf(s);
}

Status createPersistedKey(Handle provider, const wchar* name, Handle& key) {
    NCRYPT_KEY_HANDLE h = 0;
    // Flags 0: fail with NTE_EXISTS rather than overwrite a key of that name.
    const SECURITY_STATUS s =
        NCryptCreatePersistedKey(static_cast<NCRYPT_PROV_HANDLE>(provider), &h, L"RSA", name, 0, 0);
    if (s == ERROR_SUCCESS) key = static_cast<Handle>(h);
    return statusOf(s);
}

// Takes the length in bits and must run before finalizeKey(), which fixes the key's properties.
Status setKeyLength(Handle key, std::uint32_t bits) {
    DWORD value = bits;
    return statusOf(NCryptSetProperty(static_cast<NCRYPT_HANDLE>(key), L"Length",
                                      reinterpret_cast<PBYTE>(&value), sizeof value,
                                      0x80000000u /* NCRYPT_PERSIST_FLAG */));
}

// Generates and stores the key pair; until this succeeds the created key cannot be used.
Status finalizeKey(Handle key) { return statusOf(NCryptFinalizeKey(static_cast<NCRYPT_KEY_HANDLE>(key), 0)); }

// A null output asks for the size: capacity is passed as 0 and size receives the bytes needed.
// PKCS #1 padding takes at least 11 bytes of the block, so a 2048-bit key accepts up to 256 - 11 =
// 245 bytes and yields 256.
Status encrypt(Handle key, const unsigned char* input, std::uint32_t length, unsigned char* output,
               std::uint32_t capacity, std::uint32_t& size) {
    DWORD result = 0;
    const SECURITY_STATUS s =
        NCryptEncrypt(static_cast<NCRYPT_KEY_HANDLE>(key), const_cast<PBYTE>(input), length, nullptr, output,
                      output ? capacity : 0, &result, NCRYPT_PAD_PKCS1_FLAG);
    if (s == ERROR_SUCCESS) size = result;
    return statusOf(s);
}

// Works like encrypt(), null output included. After the real call size is the plaintext's length,
// which can be less than the buffer.
Status decrypt(Handle key, const unsigned char* input, std::uint32_t length, unsigned char* output,
               std::uint32_t capacity, std::uint32_t& size) {
    DWORD result = 0;
    const SECURITY_STATUS s =
        NCryptDecrypt(static_cast<NCRYPT_KEY_HANDLE>(key), const_cast<PBYTE>(input), length, nullptr, output,
                      output ? capacity : 0, &result, NCRYPT_PAD_PKCS1_FLAG);
    if (s == ERROR_SUCCESS) size = result;
    return statusOf(s);
}

// Success also frees the handle, so freeObject() must not follow; after a failure the handle still
// has to be freed.
Status deleteKey(Handle key) { return statusOf(NCryptDeleteKey(static_cast<NCRYPT_KEY_HANDLE>(key), 0)); }

Status freeObject(Handle object) { return statusOf(NCryptFreeObject(static_cast<NCRYPT_HANDLE>(object))); }

}  // namespace vccbs::platform::keystore
