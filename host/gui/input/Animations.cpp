/*
 * Steps the running animations from one shared timer on the GUI thread, with progress measured by
 * elapsed time and not by counting ticks. runAnimation hands the animation to the Runner, which
 * keys it by owner and name, starts the timer when needed and stops it once a tick leaves nothing
 * to run. With animations switched off, the step function is called directly and the timer is not
 * involved.
 */
#include "host/gui/input/Animations.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "host/core/log/Log.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "GUI.Animations";
constexpr int kFrameIntervalMs = 16;

bool g_enabled = true;

bool onGuiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

/// Drives the running animations from one timer; lives as a child of the application object.
class Runner : public QObject {
public:
    struct Running {
        std::shared_ptr<Animations::Animation> animation;
        QElapsedTimer clock;
        std::uint64_t generation;
    };

    static Runner* instance() {
        // The application object deletes the runner as its child; the QPointer then turns null, so
        // a later application object gets a new runner instead of a dangling pointer.
        static QPointer<Runner> runner;
        if (!runner) runner = new Runner(QCoreApplication::instance());
        return runner;
    }

    void start(Animations::UniqueId const& id, std::shared_ptr<Animations::Animation> animation) {
        // A fresh generation number lets a tick in progress tell this run from an earlier one
        // under the same id.
        Running running{std::move(animation), {}, ++m_generation};
        running.clock.start();
        m_running.insert_or_assign(id, std::move(running));
        if (!m_timer.isActive()) m_timer.start();
    }

    bool cancel(Animations::UniqueId const& id) { return m_running.erase(id) > 0; }
    bool isRunning(Animations::UniqueId const& id) const { return m_running.count(id) > 0; }

private:
    explicit Runner(QObject* parent) : QObject(parent) {
        m_timer.setInterval(kFrameIntervalMs);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void tick() {
        // Steps may start or cancel animations, so work from a snapshot and re-check each entry.
        std::vector<std::pair<Animations::UniqueId, std::uint64_t>> snapshot;
        for (auto const& [id, running] : m_running) snapshot.emplace_back(id, running.generation);
        for (auto const& [id, generation] : snapshot) {
            auto found = m_running.find(id);
            // Skips entries that an earlier step of this tick cancelled or replaced; a replacement
            // gets its first step on the next tick.
            if (found == m_running.end() || found->second.generation != generation) continue;
            // The shared pointer copy keeps the animation alive while it steps, even if the step
            // cancels its own id.
            auto const animation = found->second.animation;
            int const duration = animation->durationMs();
            // After 100 ms of a 250 ms animation this is 0.4; a late tick at 260 ms is capped at
            // 1. A duration of 0 or less finishes on the first tick without dividing.
            double const progress =
                duration <= 0 ? 1.0 : std::min(1.0, double(found->second.clock.elapsed()) / duration);
            // Erased before the last step, so that a step which starts a follow-up under the same
            // id does not have it removed afterwards.
            if (progress >= 1.0) m_running.erase(found);
            animation->step(progress);
        }
        if (m_running.empty()) m_timer.stop();
    }

    QTimer m_timer;
    std::map<Animations::UniqueId, Running> m_running;
    std::uint64_t m_generation = 0;
};

}  // namespace

bool Animations::UniqueId::operator<(UniqueId const& other) const {
    return std::tie(owner, name) < std::tie(other.owner, other.name);
}

Animations::Animation::Animation(Step step, int durationMs)
    : m_step(std::move(step)), m_durationMs(durationMs) {}

void Animations::Animation::step(double progress) const {
    if (m_step) m_step(progress);
}

// Nested enablers must end in reverse order of creation, since each restores the value it found.
Animations::ScopedEnabler::ScopedEnabler(bool enabled) : m_previous(g_enabled) {
    g_enabled = enabled;
}
Animations::ScopedEnabler::~ScopedEnabler() {
    g_enabled = m_previous;
}

bool Animations::enabled() {
    return g_enabled;
}

bool Animations::runAnimation(std::shared_ptr<Animation> animation, UniqueId const& id) {
    if (!animation) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot run a null animation");
        return false;
    }
    if (!onGuiThread()) {
        KALVENOR_LOG(Log::Error, kCategory, "Animations run only on the GUI thread");
        return false;
    }
    Runner* runner = Runner::instance();
    if (!g_enabled) {
        // An animation still running under this id would otherwise keep stepping after the final
        // state has been set.
        runner->cancel(id);
        animation->step(1.0);
        return true;
    }
    runner->start(id, std::move(animation));
    return true;
}

bool Animations::cancelAnimation(UniqueId const& id) {
    return onGuiThread() && Runner::instance()->cancel(id);
}

bool Animations::isRunning(UniqueId const& id) {
    return onGuiThread() && Runner::instance()->isRunning(id);
}

}  // namespace Kalvenor
