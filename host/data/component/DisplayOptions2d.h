#pragma once

#include <utility>

#include "host/core/signals/SignalImpl.h"
#include "host/data/component/DataComponent.h"

namespace Kalvenor {

class Data;

/// How an image is shown in 2D and slice views: the intensity window, in original values
/// (stored value / scale - shift).
class DisplayOptions2d : public DataComponent<DisplayOptions2d> {
public:
    /// For an image set: window = max - min and level = (max + min) / 2 of the focused frame's original
    /// values (window 1 for a constant frame); otherwise window 1 and level 0.5.
    explicit DisplayOptions2d(Data const* data = nullptr);
    DisplayOptions2d(DisplayOptions2d const& other);
    /// Takes over the window and level, announced when they differ (`add` of a second one assigns so).
    DisplayOptions2d& operator=(DisplayOptions2d const& other);
    ~DisplayOptions2d() override;

    std::string id() const override { return "DisplayOptions2d"; }

    /// The window and level a new component takes for `data` (see the constructor).
    static std::pair<double, double> initialWindowLevel(Data const* data);

    double window() const { return m_window; }
    double level() const { return m_level; }
    void setWindow(double window) { setWindowLevel(window, m_level); }
    void setLevel(double level) { setWindowLevel(m_window, level); }
    /// Emits `changedSignal` once when either differs.
    void setWindowLevel(double window, double level);

    /// Keys "window" and "level".
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    SignalImpl<false, DisplayOptions2d*> changedSignal;

private:
    double m_window = 1.0;
    double m_level = 0.5;
};

}  // namespace Kalvenor
