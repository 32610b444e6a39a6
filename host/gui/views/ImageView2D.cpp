/*
 * Wraps an axial `GlSliceView` in the interactive widget.
 */
#include "host/gui/views/ImageView2D.h"

#include "host/gui/views/GlSliceView.h"

namespace Kalvenor {

ImageView2D::ImageView2D(QWidget* parent)
    : InteractiveView(std::make_unique<GlSliceView>(GlSliceView::Axial), parent) {}

ImageView2D::~ImageView2D() = default;

GlSliceView* ImageView2D::view() const {
    // The cast holds because the constructor always installs a `GlSliceView`.
    return static_cast<GlSliceView*>(glView());
}

}  // namespace Kalvenor
