#pragma once

#include "host/data/component/DataComponent.h"

namespace Kalvenor {

class Data;

/// How an item is shown in 3D views: its overall opacity in [0, 1] and, for images, the intensity
/// window of the volume rendering, in original values (stored value / scale - shift).
class DisplayOptions3d : public DataComponent<DisplayOptions3d> {
public:
    /// The window starts as `DisplayOptions2d`'s does: the focused frame's original value range for
    /// an image set, otherwise window 1 and level 0.5.
    explicit DisplayOptions3d(Data const* data = nullptr);

    std::string id() const override { return "DisplayOptions3d"; }

    double alpha() const { return m_alpha; }
    /// Clamped to [0, 1].
    void setAlpha(double alpha);

    double window() const { return m_window; }
    double level() const { return m_level; }
    void setWindowLevel(double window, double level);

    /// Keys "alpha", "window" and "level".
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    double m_alpha = 1.0;
    double m_window = 1.0;
    double m_level = 0.5;
};

}  // namespace Kalvenor
