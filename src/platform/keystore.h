// Persisted per-user RSA keys found by name, in the shape of the CNG key storage
// calls: the Windows implementation makes exactly those calls on the "Microsoft
// Software Key Storage Provider"; the POSIX one keeps one key file per name in a
// private folder ($VCCBS_KEYSTORE, else $XDG_DATA_HOME/vccbs/keys, else
// ~/.local/share/vccbs/keys). Names there must be braced GUIDs of 38 characters.
//
// Every call returns a status: 0 for success, else an NTE_* style code.
#ifndef VCCBS_PLATFORM_KEYSTORE_H
#define VCCBS_PLATFORM_KEYSTORE_H

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace vccbs::platform::keystore {

typedef std::uintptr_t Handle;  // 0: no object
typedef std::uint32_t Status;

constexpr Status kSuccess = 0;
constexpr Status kBadKeyset = 0x80090016u;  // no key of that name
constexpr Status kExists = 0x8009000Fu;     // the name is taken
constexpr Status kInvalidParameter = 0x80090027u;
constexpr Status kBadData = 0x80090005u;
constexpr Status kBufferTooSmall = 0x80090028u;
constexpr Status kNotSupported = 0x80090029u;
constexpr Status kFailure = 0x80090020u;

// The key storage provider, into provider.
Status openProvider(Handle& provider);

// Opens the persisted key named name (NUL-terminated UTF-16). kBadKeyset when
// there is no usable key of that name (Windows: also kNotSupported under Wine 8);
// any other failure means the key may exist but cannot be opened now.
// POSIX: kBadKeyset when no file has the name, and when its file was read whole
// and is not a valid key (createPersistedKey then finds the name taken); kFailure
// when the file or its folder cannot be opened or read (EACCES, EMFILE, EIO, ...)
// or is refused: a folder must be the user's own (one left open to others is
// narrowed to 0700), a key file a regular file of the user, not a link, with no
// group or other bits. Each refusal or narrowing is told in one line of debug output.
Status openKey(Handle provider, const wchar* name, Handle& key);

// Starts a new RSA key of that name; kExists when the name is taken. The key is
// persisted by finalizeKey.
Status createPersistedKey(Handle provider, const wchar* name, Handle& key);

// The modulus length in bits of a key not yet finalised.
Status setKeyLength(Handle key, std::uint32_t bits);

// Generates and persists the key. POSIX: when another process persisted the name
// first, the key is that one if it opens, else kExists.
Status finalizeKey(Handle key);

// PKCS #1 v1.5. With output null, size receives the room the result needs;
// otherwise at most capacity bytes are written and size receives their number.
Status encrypt(Handle key, const unsigned char* input, std::uint32_t length, unsigned char* output,
               std::uint32_t capacity, std::uint32_t& size);
Status decrypt(Handle key, const unsigned char* input, std::uint32_t length, unsigned char* output,
               std::uint32_t capacity, std::uint32_t& size);

// Removes the key from the store (a key never finalised was never stored) and
// releases its handle.
Status deleteKey(Handle key);

// Releases a provider or key handle.
Status freeObject(Handle object);

// POSIX: the key-store folder, created (0700) when create is set, once it passed
// the checks of openKey; empty when there is none (no usable environment, or it
// cannot be created or is refused). Always empty on Windows, whose keys live in
// the system's store.
std::string keyStoreFolder(bool create);

}  // namespace vccbs::platform::keystore

#endif
