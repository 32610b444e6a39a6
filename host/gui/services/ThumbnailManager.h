#pragma once

#include <QImage>
#include <QSize>
#include <array>
#include <memory>

namespace Kalvenor {

class SharedImageSet;

/// Renders small previews of image sets, e.g. for tables and lists. GUI thread.
class ThumbnailManager {
public:
    static ThumbnailManager& instance();

    /// The middle slice of the set's focused frame scaled (nearest pixel, aspect kept, centred) into
    /// an image of `size` filled with `background` (RGBA in [0, 1]). Label maps (modality LABEL) show
    /// each configured label visible in 2D in its colour and nothing else; other images show channel 0
    /// in grey over their value range. Null for a null or empty set, a frame without processor copy
    /// or an empty size.
    std::unique_ptr<QImage> renderThumbnail(SharedImageSet const* image, QSize size,
                                            std::array<float, 4> const& background) const;
};

}  // namespace Kalvenor
