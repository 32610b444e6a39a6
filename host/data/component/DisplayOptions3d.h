#pragma once

#include "host/data/component/DataComponent.h"

namespace Kalvenor {

/// How an item is shown in 3D views: its overall opacity in [0, 1].
class DisplayOptions3d : public DataComponent<DisplayOptions3d> {
public:
    std::string id() const override { return "DisplayOptions3d"; }

    double alpha() const { return m_alpha; }
    /// Clamped to [0, 1].
    void setAlpha(double alpha);

    /// Key "alpha".
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    double m_alpha = 1.0;
};

}  // namespace Kalvenor
