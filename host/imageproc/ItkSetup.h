#pragma once

#include "host/core/util/MemoryBudget.h"

namespace Kalvenor::ItkSetup {

/// Creates the toolkit's process-wide state once: its object factory lists, its global flags and
/// its default threader, whose threads are the host's (`ItkThreader`). ITK makes these lazily on
/// first use without a lock, so two threads making their first filters at the same time race on
/// them (and lose one of two allocations). Every source that runs ITK calls this before making a
/// toolkit object; after the first call it costs one check of an initialised static.
///
/// Throws std::bad_alloc, having made nothing, when the process cannot start even one thread of the
/// filters' threader (see `Threading::ThreadStacks`): callers call it inside the `try` that turns
/// memory running out into a failed run. That is a refusal for want of memory, logged and counted
/// as `MemoryBudget` counts its refusals ("Starting the image filters' threads needs ..."): a
/// large stack-size limit (`ulimit -s`) makes every thread take that much address space, and no
/// smaller input helps.
///
/// Throws `Threading::ThreadStacks::Refused`, having made nothing, when the system would not start
/// even one thread of the pool (a limit on the user's processes, `ulimit -u`, reached): a refusal
/// logged and counted by `ThreadStacks::refuse` ("Could not start the image filters' threads:
/// Resource temporarily unavailable"). Later calls try again, and under the same limit are
/// refused alike.
void prepare();

/// `prepare` for a run that checks its memory before it runs the toolkit: starts the pool now, so
/// that the check sees the room its threads have taken, and returns the room the pool still needs:
/// nothing once it has started; when not even one of its threads fits, the room of that thread and
/// of the spare one that every start of threads keeps, which the run adds to its need so that its
/// check refuses it. Logs and counts nothing itself, but for the refusal by the system's limit on
/// processes, which it throws as `prepare` does.
MemoryBudget::Need prepareBeforeCheck();

}  // namespace Kalvenor::ItkSetup
