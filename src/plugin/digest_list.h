// The signed digest list "md5.ini" beside a module: the list's trailer signs the
// MD5 of its body, and its "General" section gives each module file's MD5.
#ifndef VCCBS_PLUGIN_DIGEST_LIST_H
#define VCCBS_PLUGIN_DIGEST_LIST_H

#include <cstdint>
#include <string>

#include "platform/types.h"
#include "util/result.h"

namespace vccbs {

// The largest "md5.ini" read (1 MiB, some ten thousand entries): its size is
// judged from the open file before anything is read. The format's own bound,
// a body whose length fits a signed 32-bit count, lies far above it.
constexpr std::uint64_t kMaxDigestListBytes = 1u << 20;

// The list beside modulePath is signed by the configured key and lists the
// module's own digest (lower-case hexadecimal) under the module's file name,
// "vpluginconfigcenter64.dll" on Windows ("vpluginconfigcenter64.so" on POSIX).
// contentPath names the same file to hash (on POSIX the sealed copy that is
// loaded, see OpenedFile::openModule); empty: modulePath itself. The list is
// read once, and its entry is looked up in the bytes whose signature was
// checked. Answers success, or why the module is not accepted (codes of
// platform/errors.h):
// - kErrorInvalidParameter: modulePath names no folder;
// - the list's open or read (OpenedFile: kErrorFileNotFound for no list,
//   kErrorFileTooLarge for one above kMaxDigestListBytes, ...);
// - kBadSignature: the list is not signed by the key ("digest list: its
//   signature does not verify");
// - KResult::kNotFound: the list has no entry for the module;
// - kErrorReadFault: the module's content could not be hashed;
// - kTrustBadDigest: the module's digest is not the one listed.
KResult digestListAccepts(const platform::wstring& modulePath, const platform::wstring& contentPath = {});
// The same with the verification key handed in (a DER SubjectPublicKeyInfo).
KResult digestListAccepts(const platform::wstring& modulePath, const platform::wstring& contentPath,
                          const std::string& keyDer);

// Whether list (a whole "md5.ini") is signed by keyDer: its trailer, the last
// 2 * modulus-length bytes, is the hexadecimal RSA PKCS #1 v1.5 SHA-1 signature
// of the 32-digit MD5 text of the body before it. A list no longer than its
// trailer (an empty body) fails. The body goes to *body when given.
bool digestListSigned(const std::string& list, const std::string& keyDer, std::string* body);

}  // namespace vccbs

#endif
