// Ending the process. The runtime leaves only through these: the quick exit
// with a status, or an abort. Neither runs static destructors or atexit
// functions.
#pragma once

#include "public/fundix/functor.h"

namespace Fundix::System {

// Runs the exit handler, flushes every stdio stream and ends the process
// with _exit(status). An exception of the handler is dropped: the process
// ends with the status it was asked for.
[[noreturn]] void ExitProcess(int status);

// Runs the exit handler (exceptions dropped), then abort.
[[noreturn]] void AbortProcess();

// abort at once, without the exit handler.
[[noreturn]] void Abort();

// Installs the process's exit handler. An empty functor changes nothing.
// AlreadyExistsException "Already exists: SetExitHandler called more than
// once" when one is installed; it stays.
void SetExitHandler(const Functor<void>& handler);

// Calls the exit handler when one is installed.
void RunExitHandler();

// Writes a core file of this process and returns: a forked child kills
// itself with SIGABRT and is waited for. When no child can be forked (or on
// the hypervisor kernel) the calling process itself dies by SIGABRT.
void GenerateCoreDump();

// Fork with the raw system call, so no fork handlers run: 0 in the child,
// the child's pid in the parent, -1 on failure.
long RawFork();

}  // namespace Fundix::System
