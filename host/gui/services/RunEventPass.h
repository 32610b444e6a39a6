#pragma once

#include <QElapsedTimer>
#include <functional>

namespace Kalvenor::GUI {

/// How a run that keeps the GUI thread lets the application's events through at its progress
/// reports, so that its dialog is painted and answers, and its Cancel can be clicked while the run
/// goes on. A report that starts something new (the dialog has just been shown, a phase starts)
/// lets them through at once: what follows may keep the thread for long. Other reports let them
/// through at most every `kInterval`, however often a long phase reports its steps; so a click in
/// the middle of such a phase arrives at one of its next reports. Reports that the events
/// themselves lead to do not let them through again. GUI thread only.
class RunEventPass {
public:
    /// At most this often the events go through during a run, in milliseconds: often enough for a
    /// click to feel answered, rarely enough to cost the run nothing.
    static constexpr int kInterval = 100;

    /// A report of the run: lets the events through with `deliver` (by default every pending
    /// event once) when `startsSomething` or when the interval is over; whether they went through.
    bool report(bool startsSomething, std::function<void()> const& deliver = {});
    /// The run is over: the first report of the next one lets the events through.
    void reset() { m_sinceEvents.invalidate(); }

private:
    QElapsedTimer m_sinceEvents;
    bool m_inEvents = false;
};

}  // namespace Kalvenor::GUI
