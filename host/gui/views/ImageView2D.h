#pragma once

#include "host/gui/views/InteractiveView.h"

namespace Kalvenor {

class GlSliceView;

/// The display's view of 2D images: a slice view in the plane of its first image (its x-y
/// plane through the centre, rows running down), so overlays that draw in slice views draw here.
class ImageView2D : public InteractiveView {
    Q_OBJECT
public:
    explicit ImageView2D(QWidget* parent = nullptr);
    ~ImageView2D() override;

    /// The slice view behind the widget.
    GlSliceView* view() const;
};

}  // namespace Kalvenor
