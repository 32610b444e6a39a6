#pragma once

namespace Kalvenor::ItkSetup {

/// Creates the toolkit's process-wide state once: its object factory lists, its global flags and
/// its default threader. ITK makes these lazily on first use without a lock, so two threads making
/// their first filters at the same time race on them (and lose one of two allocations). Every
/// source that runs ITK calls this before making a toolkit object; after the first call it costs
/// one check of an initialised static.
void prepare();

}  // namespace Kalvenor::ItkSetup
