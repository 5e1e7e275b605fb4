// Control interface of the recording SDK module, for the tests that load it.
//
// Script (read when the handler is created): the environment variable
// RECORDING_SDK_SCRIPT, words separated by commas:
//   create_null      createCCHandlerCallback returns null
//   init_fail        init answers false
//   unusable         isUsable answers false
//   has_verify       hasFactoryConfigVerify answers true
//   reenter_create   reads a value through the library while being created
//   reenter_init     the same inside init
//   reenter_verify   calls verify() on the verifier it is handed
// At run time, recording_sdk_command() takes the same words and further ones:
//   reset            forget the log and the stored entries
//   fail_writes / ok_writes     write, remove and the batch slots answer false / true
//   throw_writes     write throws std::runtime_error
//   delay_writes=<ms>           write sleeps first
//   usable / unusable
#ifndef RECORDING_SDK_H
#define RECORDING_SDK_H

#include <cstddef>

extern "C" {
typedef void (*RecordingSdkCommand)(const char* command);
// Copies the log, one call a line ("write|table|key|value|flush"), into out
// (capacity bytes, NUL-terminated); returns the full length of the log.
typedef std::size_t (*RecordingSdkLog)(char* out, std::size_t capacity);
// Puts an entry into the store as it would be stored (already encrypted).
// Calls verify() of the verifier the handler was handed: 1, 0, or -1 without one.
typedef int (*RecordingSdkVerify)();
typedef void (*RecordingSdkPut)(const char* table, const char* key, const char* value);
}

#endif
