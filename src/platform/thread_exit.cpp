// One implementation for both platforms: the thread library is pthreads on
// Linux and MinGW's pthread library on Windows, which the run time links anyway.
#include "platform/thread_exit.h"

#include <pthread.h>

#include <new>

namespace vccbs::platform {

void* makeThreadExitKey(ThreadExitCall call) {
    pthread_key_t* key = new (std::nothrow) pthread_key_t;
    if (!key) return nullptr;
    if (pthread_key_create(key, call) != 0) {
        delete key;
        return nullptr;
    }
    return key;
}

bool setThreadExitValue(void* key, void* value) {
    return key && value && pthread_setspecific(*static_cast<pthread_key_t*>(key), value) == 0;
}

}  // namespace vccbs::platform
