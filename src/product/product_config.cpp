#include "product/product_config.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "product/base_config.h"
#include "product/install.h"
#include "product/product_cipher.h"
#include "product/registry_access.h"
#include "product/registry_paths.h"
#include "product/test_switches.h"
#include "strings/convert.h"
#include "util/create_once.h"

namespace vccbs {

using platform::wchar;
using platform::wstring;

namespace {

constexpr std::uint32_t kEntryUnits = 2048;
constexpr std::size_t kTrailerBytes = 513;

wstring below(const wstring& dir, const char* folder, const char* file) {
    if (dir.empty()) return wstring();
    return platform::joinPath(platform::joinPath(dir, asciiToWide(folder)), asciiToWide(file));
}

// ASCII only, as the C run time's wide mapping does in the default locale.
wstring asciiLower(wstring text) {
    for (wchar& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<wchar>(c - 'A' + 'a');
    return text;
}

std::string utf8(const wstring& text) { return wideToUtf8(text.data(), text.size()); }

wstring readEntry(const wstring& path, const wstring& section, const wstring& name) {
    wchar buffer[kEntryUnits] = {};
    platform::iniReadString(section, name, wstring(), buffer, kEntryUnits, path);
    buffer[kEntryUnits - 1] = 0;
    return wstring(buffer);
}

}  // namespace

KProductConfig::KProductConfig(const wstring& installDirectory, bool oemIgnored)
    : m_oemIniPath(below(installDirectory, "cfgs", "oem.ini")),
      m_productDatPath(below(installDirectory, "cfgs", "product.dat")),
      m_oemIgnored(oemIgnored) {}

KProductConfig::KProductConfig(const wstring& installDirectory) : KProductConfig(installDirectory, false) {
    m_oemIgnored = oemIgnoredByChecks(m_oemIniPath);
}

KResult KProductConfig::functionalValue(const wstring& key, wstring& value) {
    {
        KReaderLock lock(m_mutex);
        auto it = m_cache.find(key);
        if (it != m_cache.end()) {
            value = it->second.value;
            return it->second.reason;
        }
    }
    value.clear();
    KResult reason;
    const std::size_t slash = key.find(static_cast<wchar>('/'));
    if (slash == wstring::npos) {
        reason =
            KResult::failure(platform::kErrorInvalidParameter, "product config: a key without a section");
    } else if (m_oemIniPath.empty() && m_productDatPath.empty()) {
        reason = KResult::failure(platform::kErrorPathNotFound, "product config: no installation");
    } else {
        const RawValue raw = readProductValue(key.substr(0, slash), key.substr(slash + 1));
        if (raw.text.empty()) {
            reason = KResult::failure(KResult::kNotFound, "product config: no entry");
        } else {
            value = decodeProductValue(raw.text, raw.fromOem);
            if (value.empty())
                reason =
                    KResult::failure(KResult::kInvalidData, "product config: the entry decrypts to no text");
        }
    }
    KWriterLock lock(m_mutex);
    m_cache.emplace(key, Answer{value, reason});  // a concurrent first lookup may have won: its entry stays
    return reason;
}

wstring KProductConfig::functionalValue(const wstring& key) {
    wstring value;
    functionalValue(key, value);
    return value;
}

KProductConfig::RawValue KProductConfig::readProductValue(const wstring& section, const wstring& name) const {
    const wstring encName = asciiToWide(encryptProductName(utf8(name)).c_str());
    const wstring encLower = asciiToWide(encryptProductName(utf8(asciiLower(name))).c_str());
    RawValue raw;
    if (!m_oemIniPath.empty() && !m_oemIgnored) {
        raw.text = readEntry(m_oemIniPath, section, encLower);
        // A name already in lower case has one entry name only: no second read.
        if (raw.text.empty() && encLower != encName) raw.text = readEntry(m_oemIniPath, section, encName);
        raw.fromOem = true;
    }
    if (raw.text.empty() && !m_productDatPath.empty()) {
        raw.text = readEntry(m_productDatPath, section, encName);
        raw.fromOem = false;
    }
    return raw;
}

wstring KProductConfig::decodeProductValue(const wstring& raw, bool fromOem) {
    const std::string plain = decryptProductText(utf8(raw));
    const WideString wide = utf8ToWide(plain.data(), static_cast<std::ptrdiff_t>(plain.size()));
    wstring value(wide.data(), wide.size());
    if (fromOem && value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

bool oemTrailerWellFormed(const std::string& last513) {
    if (last513.size() != kTrailerBytes || last513[0] != ';') return false;
    static const char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 1; i < last513.size(); ++i)
        if (last513[i] == 0 || !std::strchr(kDigits, last513[i])) return false;
    return true;
}

bool checkOemTrailer(const wstring& oemIniPath) {
    platform::InputFile file(oemIniPath);
    if (!file.isOpen()) return false;
    // Only the last 513 bytes are read, whatever the file's size: a file of a
    // terabyte costs no more than one of a kilobyte.
    const std::int64_t size = file.size();
    if (size < static_cast<std::int64_t>(kTrailerBytes)) return true;
    if (!file.seekTo(size - static_cast<std::int64_t>(kTrailerBytes))) return true;
    char tail[kTrailerBytes];
    std::size_t got = 0;
    for (std::size_t n; got < kTrailerBytes && (n = file.read(tail + got, kTrailerBytes - got)) != 0;) got += n;
    if (file.failed() || got < kTrailerBytes) return true;
    return !oemTrailerWellFormed(std::string(tail, kTrailerBytes));
}

bool oemIgnoredByChecks(const wstring& oemIniPath) {
    if (!baseSupport("TovraCheckOemSignature")) return false;
    wchar buffer[260] = {};
    if (queryRegString(platform::regCurrentUser(), kSuiteCommonKey, VCCBS_W("disablecustomconfigure"), buffer,
                       260)) {
        const wstring text(buffer);
        if (text == setupBuildId() || text == productVersion()) return true;
    }
    return checkOemTrailer(oemIniPath);
}

namespace {

// Never destroyed, like every process-wide value: queued work and other modules
// may still ask for switches while the process ends. createOnce makes it once,
// and again on the next call when a creation throws.
KProductConfig* createProductConfig() {
    if constexpr (kTestSwitches) {
        if (testSwitches().failProductConfigCreations.load() > 0) {
            --mutableTestSwitches()->failProductConfigCreations;
            throw std::runtime_error("KProductConfig: creation failed on purpose");
        }
    }
    return new KProductConfig(installDirectory(true));
}

std::atomic<KProductConfig*> g_productConfig{nullptr};

}  // namespace

KProductConfig& productConfig() { return *createOnce(g_productConfig, createProductConfig); }

}  // namespace vccbs
