// The utility services of the plugin subsystem: a registry string of the user,
// the log switch and its sink, the terminal-process test and the digest test of
// a module. One process-wide instance serves every caller; the free functions
// below go through it.
#ifndef VCCBS_PLUGIN_UTIL_H
#define VCCBS_PLUGIN_UTIL_H

#include "platform/types.h"

namespace vccbs {

// The interface, in slot order; the base class gives the answers of "no
// service": empty texts, logging off, a terminal process, no digest match.
class KUtilImpl {
public:
    virtual ~KUtilImpl();
    // A REG_SZ value under HKEY_CURRENT_USER, up to its first NUL; empty when the
    // key or value is missing, of another type or longer than 259 units.
    virtual platform::wstring readRegString(const platform::wstring& subKey,
                                            const platform::wstring& valueName);
    // "logEnable" of the plugin manager is exactly "true"; read afresh each call.
    virtual bool isLogEnabled();
    // Writes text unchanged to the debug output while logging is on.
    virtual void log(const char* text);
    // The host has the marker module "vodoriz" beside its executable.
    virtual bool isTerminalProcess();
    // The module's digest is listed in the signed "md5.ini" beside it.
    virtual bool checkDllDigest(const platform::wstring& modulePath);
};

// The implementation the library creates. Its name is the suite's; it works
// through the platform layer, so the same class gives the POSIX answers there.
class KWinUtilImpl : public KUtilImpl {
public:
    platform::wstring readRegString(const platform::wstring& subKey,
                                    const platform::wstring& valueName) override;
    bool isLogEnabled() override;
    void log(const char* text) override;
    bool isTerminalProcess() override;
    bool checkDllDigest(const platform::wstring& modulePath) override;
};

// The process-wide instance, created on first use and never destroyed (the
// library is never unloaded, so the "no instance" answers below are those of a
// null instance only).
KUtilImpl* utilInstance();

// Empty when either argument is null or there is no instance.
platform::wstring readRegString(const platform::wchar* subKey, const platform::wchar* valueName);
// True when there is no instance.
bool isTerminalProcess();
// False when there is no instance.
bool checkDllDigest(const platform::wstring& modulePath);

// Formats into a 260-byte buffer (output past 259 characters is cut) and hands
// the text to log(); the switch is tested after formatting.
void pluginLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace vccbs

#endif
