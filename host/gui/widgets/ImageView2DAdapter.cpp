/*
 * The constructor accepts just an `ImageView2D`, which is why the stored base pointer is cast back
 * without a run-time check.
 */
#include "host/gui/widgets/ImageView2DAdapter.h"

#include "host/gui/views/ImageView2D.h"

namespace Kalvenor {

ImageView2DAdapter::ImageView2DAdapter(ImageView2D* view) : InteractiveViewAdapter(view) {}

ImageView2D* ImageView2DAdapter::imageView() const {
    return static_cast<ImageView2D*>(interactiveView());
}

}  // namespace Kalvenor
