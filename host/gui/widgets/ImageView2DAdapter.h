#pragma once

#include "host/gui/widgets/InteractiveViewAdapter.h"

namespace Kalvenor {

class ImageView2D;

/// A handle to a 2D view; `view()` is its slice view.
class ImageView2DAdapter : public InteractiveViewAdapter {
public:
    ImageView2DAdapter() = default;
    explicit ImageView2DAdapter(ImageView2D* view);

    ImageView2D* imageView() const;
};

}  // namespace Kalvenor
