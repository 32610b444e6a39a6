/*
 * Gates event delivery at progress reports with a flag against nesting and a timer.
 */
#include "host/gui/services/RunEventPass.h"

#include <QCoreApplication>

namespace Kalvenor::GUI {

bool RunEventPass::report(bool startsSomething, std::function<void()> const& deliver) {
    bool const throttled = !startsSomething && m_sinceEvents.isValid() && m_sinceEvents.elapsed() < kInterval;
    if (m_inEvents || throttled) return false;
    m_inEvents = true;
    if (deliver)
        deliver();
    else
        QCoreApplication::processEvents();
    m_inEvents = false;
    // Restarted after delivery, so a slow pass does not use up the interval.
    m_sinceEvents.start();
    return true;
}

}  // namespace Kalvenor::GUI
