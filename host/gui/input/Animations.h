#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Kalvenor {

/// Short animations on the GUI thread: a step function called with a progress from 0 to 1, the
/// last call always with exactly 1. Each runs under an id; starting another under the same id
/// cancels the first, which then gets no further steps.
///
/// Animations can be switched off (for example by tools that move views at once, and in tests):
/// `runAnimation` then calls the step function once with 1, synchronously, before it returns.
/// Everything here belongs to the GUI thread.
class Animations {
public:
    /// Identifies an animation by an owner address and a name.
    struct UniqueId {
        UniqueId(void const* owner, std::string name) : owner(owner), name(std::move(name)) {}
        void const* owner;
        std::string name;
        bool operator==(UniqueId const& other) const { return owner == other.owner && name == other.name; }
        bool operator<(UniqueId const& other) const;
    };

    class Animation {
    public:
        using Step = std::function<void(double progress)>;
        /// `durationMs`: time from progress 0 to progress 1 while animations are on.
        explicit Animation(Step step, int durationMs = 250);
        void step(double progress) const;
        int durationMs() const { return m_durationMs; }

    private:
        Step m_step;
        int m_durationMs;
    };

    /// Switches animations on or off for its lifetime; the previous setting comes back after.
    class ScopedEnabler {
    public:
        explicit ScopedEnabler(bool enabled);
        ~ScopedEnabler();
        ScopedEnabler(ScopedEnabler const&) = delete;
        ScopedEnabler& operator=(ScopedEnabler const&) = delete;

    private:
        bool m_previous;
    };

    static bool enabled();

    /// Starts the animation under the id, replacing one that runs under it. False, with a log
    /// line, for a null animation or off the GUI thread.
    static bool runAnimation(std::shared_ptr<Animation> animation, UniqueId const& id);
    /// Stops the animation under the id without further steps; false when none runs.
    static bool cancelAnimation(UniqueId const& id);
    static bool isRunning(UniqueId const& id);
};

}  // namespace Kalvenor
