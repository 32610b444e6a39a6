#pragma once

namespace Kalvenor {

/// SIGINT and SIGTERM (Ctrl-C, or a user's or a scheduler's stop) for a process that changes files
/// in steps that belong together, such as a data file and the header that names it.
///
/// Once `install`ed, each of the two ends the process with its default action as before, except
/// while such steps are under way (a `Hold` lives, on any thread): the signal then waits until the
/// last hold ends and ends the process at that moment, still by the signal (so that its exit
/// status says so: 130 or 143 in a shell). Other threads run on meanwhile and end with the process.
///
/// The handler does only what a signal handler may (lock-free atomics, `sigaction`, `raise`),
/// whichever thread it interrupts, so no thread needs the signals blocked; the system calls it
/// interrupts are restarted where the system allows (`SA_RESTART`). Without `install` (the window
/// application, most tests) a hold costs two atomic operations and changes nothing.
class StopSignals {
public:
    /// Installs the handler of SIGINT and SIGTERM for the whole process. A signal that was ignored
    /// when the process started (a run in the background of a non-interactive shell, or under
    /// `nohup`) stays ignored.
    static void install();

    /// While one lives, SIGINT and SIGTERM wait. Holds nest and may live on several threads at once.
    /// A hold made after a stop has arrived keeps its thread from going on: the process ends as
    /// soon as the holds made before it end.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(Hold const&) = delete;
        Hold& operator=(Hold const&) = delete;
    };
};

}  // namespace Kalvenor
