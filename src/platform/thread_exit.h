// Work at the end of a thread that must not rely on its thread-local objects:
// under MinGW their storage may be gone before their destructors run, so a
// destructor of a thread_local object cannot safely read its own members.
#ifndef VCCBS_PLATFORM_THREAD_EXIT_H
#define VCCBS_PLATFORM_THREAD_EXIT_H

namespace vccbs::platform {

typedef void (*ThreadExitCall)(void* value);

// A key of the thread library (pthread_key_create; on Windows MinGW's pthread
// library): call(value) runs at the end of each thread that set a value, from
// the thread library's own end-of-thread step, and gets nothing but its value.
// Never freed. Null when the key cannot be made.
void* makeThreadExitKey(ThreadExitCall call);
// Sets the calling thread's value (not null) of key. False when it cannot.
bool setThreadExitValue(void* key, void* value);

}  // namespace vccbs::platform

#endif
