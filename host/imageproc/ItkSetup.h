#pragma once

namespace Kalvenor::ItkSetup {

/// Creates the toolkit's process-wide state once: its object factory lists, its global flags and
/// its default threader. ITK makes these lazily on first use without a lock, so two threads making
/// their first filters at the same time race on them (and lose one of two allocations). Every
/// source that runs ITK calls this before making a toolkit object; after the first call it costs
/// one check of an initialised static.
///
/// Throws std::bad_alloc, having made nothing, when the process cannot start even one thread of the
/// toolkit's pool (see `Threading::ThreadStacks`): callers call it inside the `try` that turns
/// memory running out into a failed run.
void prepare();

}  // namespace Kalvenor::ItkSetup
