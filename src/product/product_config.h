// The product and OEM settings of the installation: two encrypted INI files,
// "cfgs/oem.ini" (the OEM's) and "cfgs/product.dat" (the product's own), under the
// install directory. Functional switches fall back to them when the service has
// no value: functionalValue("Support/" + name).
#ifndef VCCBS_PRODUCT_PRODUCT_CONFIG_H
#define VCCBS_PRODUCT_PRODUCT_CONFIG_H

#include <map>
#include <string>

#include "platform/types.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace vccbs {

class KProductConfig {
public:
    // Paths below installDirectory (both empty when it is empty), an empty cache,
    // and the once-per-process decision on oem.ini: oemIgnoredByChecks.
    explicit KProductConfig(const platform::wstring& installDirectory);
    // The same with the decision given (tests and tools).
    KProductConfig(const platform::wstring& installDirectory, bool oemIgnored);
    virtual ~KProductConfig() = default;
    KProductConfig(const KProductConfig&) = delete;
    KProductConfig& operator=(const KProductConfig&) = delete;

    // The value of key ("section/name"), or empty: oem.ini first (unless ignored),
    // under the ASCII-lower-cased name and then the name as given, then
    // product.dat under the name as given. A key without a slash is empty. Every
    // answer, an empty one too, is kept for the rest of the object's life.
    // Any thread may call: the lookup and the insertion each take the cache's
    // lock, the file reads run outside it, so two first lookups of one key may
    // both read the files; the first insertion wins and each caller returns what
    // it computed.
    // The answer is success with a non-empty value, or why the value is empty:
    // kErrorInvalidParameter for a key without a slash ("product config: a key
    // without a section"), kErrorPathNotFound when there is no installation
    // ("product config: no installation"), KResult::kNotFound when neither file
    // has the entry ("product config: no entry"), KResult::kInvalidData when the
    // entry gives no text ("product config: the entry decrypts to no text": it
    // does not decrypt, or its plaintext is empty). The reason is kept with the
    // answer.
    KResult functionalValue(const platform::wstring& key, platform::wstring& value);
    // The value alone (the reason dropped), for tools and tests.
    platform::wstring functionalValue(const platform::wstring& key);

    struct RawValue {
        platform::wstring text;  // the entry as the file holds it, at most 2047 units
        bool fromOem = false;
    };
    // The raw entry of name in section (no cache).
    RawValue readProductValue(const platform::wstring& section, const platform::wstring& name) const;
    // Raw text to value: decrypted, cut at its first NUL, UTF-8 to UTF-16; an
    // oem.ini value of two or more units enclosed in double quotes loses them.
    static platform::wstring decodeProductValue(const platform::wstring& raw, bool fromOem);

    const platform::wstring& oemIniPath() const { return m_oemIniPath; }
    const platform::wstring& productDatPath() const { return m_productDatPath; }
    bool oemIgnored() const { return m_oemIgnored; }

private:
    platform::wstring m_oemIniPath;
    platform::wstring m_productDatPath;
    KSharedMutex m_mutex;  // guards m_cache only
    struct Answer {
        platform::wstring value;
        KResult reason;
    };
    std::map<platform::wstring, Answer> m_cache VCCBS_GUARDED_BY(m_mutex);
    bool m_oemIgnored = false;
};

// Whether oem.ini is to be ignored, decided as the process's instance does it:
// - the base configuration's "TovraCheckOemSignature" off: used, no checks;
// - "disablecustomconfigure" under Software\Quarnel\Rerezu\6.0\Common of the
//   process's own user equal to setupBuildId() or productVersion() (exactly; two
//   empty texts are equal): ignored;
// - otherwise checkOemTrailer.
bool oemIgnoredByChecks(const platform::wstring& oemIniPath);

// oem.ini's signature trailer: a file that cannot be opened is used (false); one
// shorter than 513 bytes is ignored (true); otherwise it is used exactly when its
// last 513 bytes are ';' and 512 of "0123456789ABCDEF". Only the trailer's form
// is tested, nothing is verified against a key.
bool checkOemTrailer(const platform::wstring& oemIniPath);
bool oemTrailerWellFormed(const std::string& last513);

// The process-wide instance, created on first use with installDirectory(true);
// never null, never destroyed. Made through createOnce (util/create_once.h):
// lock-free, one creation at a time, and a creation that fails (throws) puts
// null back and rethrows, so a later call (a waiting caller too) tries again
// instead of waiting for ever.
KProductConfig& productConfig();

}  // namespace vccbs

#endif
