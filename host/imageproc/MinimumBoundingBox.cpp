/*
 * Scans a frame's pixels once, in memory order, and grows an inclusive box around those above the
 * threshold. The constructor does all the work; asPixels then only reads the stored result.
 */
#include "host/imageproc/MinimumBoundingBox.h"

#include "host/data/image/SharedImage.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor {

MinimumBoundingBox::MinimumBoundingBox(SharedImage* frame, double threshold) {
    MemImage const* image = frame ? frame->mem() : nullptr;
    if (!image) return;
    int const channels = image->channels();
    ImageProcessing::withTyped(*image, [&](auto const& typed) {
        auto const* values = typed.pointer();
        std::size_t index = 0;
        for (int z = 0; z < typed.slices(); ++z)
            for (int y = 0; y < typed.height(); ++y)
                for (int x = 0; x < typed.width(); ++x)
                    for (int c = 0; c < channels; ++c, ++index) {
                        // Negated so that a NaN value is skipped as well.
                        if (!(double(values[index]) > threshold)) continue;
                        Eigen::Vector3i const pixel(x, y, z);
                        // The first hit replaces the zero-initialised corners; merging with them
                        // would pin the minimum at 0. Hits at x = 4 and then x = 2 give 2..4.
                        m_min = m_empty ? pixel : Eigen::Vector3i(m_min.cwiseMin(pixel));
                        m_max = m_empty ? pixel : Eigen::Vector3i(m_max.cwiseMax(pixel));
                        m_empty = false;
                    }
    });
}

bool MinimumBoundingBox::asPixels(Eigen::Vector3i& min, Eigen::Vector3i& max) const {
    if (m_empty) return false;
    min = m_min;
    max = m_max;
    return true;
}

}  // namespace Kalvenor
