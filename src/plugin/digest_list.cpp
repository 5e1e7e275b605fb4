#include "plugin/digest_list.h"

#include <cstdint>
#include <string>

#include "crypt/md5.h"
#include "crypt/rsa_key.h"
#include "crypt/rsa_verify.h"
#include "crypt/settings.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/open_file.h"
#include "platform/paths.h"
#include "strings/convert.h"
#include "util/hex.h"

namespace vccbs {

using platform::wchar;
using platform::wstring;

namespace {

constexpr std::uint32_t kDigestBufferUnits = 256;
// A body whose length does not fit md5Hex's signed 32-bit length is refused.
constexpr std::uint64_t kMaxBodyLength = 0x7FFFFFFF;

std::string toHex(const std::string& bytes) {
    std::string hex(2 * bytes.size(), '\0');
    writeHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &hex[0]);
    return hex;
}

}  // namespace

bool digestListSigned(const std::string& list, const std::string& keyDer, std::string* body) {
    // The trailer is the signature in hexadecimal: twice the modulus length
    // (128 characters for the 512-bit keys the format was made for).
    const std::size_t trailer = 2 * rsaModulusLength(keyDer);
    if (trailer == 0 || list.size() <= trailer) return false;  // no body, nothing signed
    const std::size_t bodyLength = list.size() - trailer;
    if (bodyLength > kMaxBodyLength) return false;
    wchar digest[33] = {};
    if (!md5Hex(reinterpret_cast<const unsigned char*>(list.data()), digest,
                static_cast<std::int32_t>(bodyLength)))
        return false;
    std::string digestText;
    for (int i = 0; i < 32; ++i) digestText += static_cast<char>(digest[i]);
    if (!rsaSha1Verify(toHex(keyDer), digestText, list.substr(bodyLength))) return false;
    if (body) *body = list.substr(0, bodyLength);
    return true;
}

KResult digestListAccepts(const wstring& modulePath, const wstring& contentPath, const std::string& keyDer) {
    const std::size_t cut = modulePath.find_last_of(asciiToWide("\\/"));
    if (cut == wstring::npos)
        return KResult::failure(platform::kErrorInvalidParameter,
                                "digest list: no folder in the module's path");
    // One read of the list, from the open file and bounded by its size first;
    // its signature is checked and its entry looked up in those same bytes, so
    // a list written in place meanwhile changes neither.
    platform::OpenedFile listFile;
    const KResult opened =
        listFile.open(platform::joinPath(modulePath.substr(0, cut), asciiToWide("md5.ini")));
    if (!opened) return opened;
    std::string list;
    const KResult read = listFile.readAll(list, kMaxDigestListBytes);
    if (!read) return read;
    if (!digestListSigned(list, keyDer, nullptr))
        return KResult::failure(platform::kBadSignature, "digest list: its signature does not verify");
    listFile.close();

    wchar expected[kDigestBufferUnits] = {};
    // The module's entry names its file as it is on disk: "vpluginconfigcenter64.dll" on Windows.
    // The whole list is read as the INI call reads the file, trailer included.
    const wstring entry = asciiToWide("vpluginconfigcenter64") + asciiToWide(platform::moduleSuffix());
    platform::iniReadStringFromBytes(list, asciiToWide("General"), entry, wstring(), expected,
                                     kDigestBufferUnits);
    const wstring expectedText(expected);
    if (expectedText.empty())
        return KResult::failure(KResult::kNotFound, "digest list: no entry for the module");
    wchar actual[33] = {};
    const wstring& hashed = contentPath.empty() ? modulePath : contentPath;
    if (!md5FileHex(hashed.c_str(), actual))
        return KResult::failure(platform::kErrorReadFault, "digest list: the module could not be hashed");
    if (expectedText != wstring(actual))
        return KResult::failure(platform::kTrustBadDigest, "digest list: the module's digest differs");
    return KResult::success();
}

KResult digestListAccepts(const wstring& modulePath, const wstring& contentPath) {
    return digestListAccepts(modulePath, contentPath, settingValue(Setting::digestListKey));
}

}  // namespace vccbs
