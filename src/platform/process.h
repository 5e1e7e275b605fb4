// The host process: how it ends and how its executable is named.
#ifndef VCCBS_PLATFORM_PROCESS_H
#define VCCBS_PLATFORM_PROCESS_H

namespace vccbs::platform {

// Runs fn when the process ends normally (exit, or return from main), before the
// static destructors of every module loaded earlier than this call. Returns false
// when nothing was registered: on Windows the system ends the other threads of the
// process before a library's exit code runs, so queued work could not be drained
// there; hosts call clearBasicService() themselves.
bool runAtProcessExit(void (*fn)());

// Whether executable files carry a suffix (".exe"). Without one, the host's role
// is read from the executable's file name alone.
bool executableNamesHaveSuffix();

}  // namespace vccbs::platform

#endif
