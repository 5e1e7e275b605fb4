// The end of the host process.
#ifndef VCCBS_PLATFORM_PROCESS_H
#define VCCBS_PLATFORM_PROCESS_H

namespace vccbs::platform {

// Runs fn when the process ends normally (exit, or return from main), before the
// static destructors of every module loaded earlier than this call. Returns false
// when nothing was registered: on Windows the system ends the other threads of the
// process before a library's exit code runs, so queued work could not be drained
// there; hosts call clearBasicService() themselves.
bool runAtProcessExit(void (*fn)());

}  // namespace vccbs::platform

#endif
