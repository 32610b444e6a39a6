/*
 * Turns one slice of an image set into a small QImage by reading voxels from the frame's memory
 * copy. Unusable input is rejected first, then the whole result is filled with the background, and
 * then each pixel of a centred rectangle looks up one voxel. Pixels that are skipped keep the
 * background, which is how margins and hidden labels come out.
 */
#include "host/gui/services/ThumbnailManager.h"

#include <algorithm>
#include <cmath>

#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/MemImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/Data.h"

namespace Kalvenor {

ThumbnailManager& ThumbnailManager::instance() {
    static ThumbnailManager manager;
    return manager;
}

std::unique_ptr<QImage> ThumbnailManager::renderThumbnail(SharedImageSet const* image, QSize size,
                                                          std::array<float, 4> const& background) const {
    if (!image || image->empty() || size.isEmpty()) return nullptr;
    MemImage const* frame = image->mem(-1);
    if (!frame || frame->width() < 1 || frame->height() < 1) return nullptr;
    auto toByte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    auto result = std::make_unique<QImage>(size, QImage::Format_ARGB32);
    result->fill(
        QColor(toByte(background[0]), toByte(background[1]), toByte(background[2]), toByte(background[3])));

    bool const labels = image->modality() == Data::LABEL;
    LabelDataComponent const* component = image->components().get<LabelDataComponent>();
    auto [low, high] = frame->valueRange();
    // A constant image has high equal to low; the range of 1 avoids a division by zero and makes
    // every pixel black.
    double const range = high > low ? high - low : 1.0;
    int const slice = frame->slices() / 2;
    int const channels = frame->channels();
    // The largest scale that fits the frame into the thumbnail, centred.
    double const scale =
        std::min(double(size.width()) / frame->width(), double(size.height()) / frame->height());
    // A 256 x 128 frame in a 64 x 64 thumbnail has scale 0.25, so 64 x 32 pixels are drawn with
    // left 0 and top 16. The minimum of 1 keeps a very elongated frame from vanishing by
    // truncation.
    int const drawnWidth = std::max(1, int(frame->width() * scale));
    int const drawnHeight = std::max(1, int(frame->height() * scale));
    int const left = (size.width() - drawnWidth) / 2;
    int const top = (size.height() - drawnHeight) / 2;
    for (int y = 0; y < drawnHeight; ++y)
        for (int x = 0; x < drawnWidth; ++x) {
            int const px = std::min(frame->width() - 1, int(x / scale));
            int const py = std::min(frame->height() - 1, int(y / scale));
            // Channels are interleaved per voxel, followed by x, y and slice, so this is the index
            // of channel 0.
            std::size_t const index =
                std::size_t(channels) *
                (std::size_t(px) +
                 std::size_t(frame->width()) * (std::size_t(py) + std::size_t(frame->height()) * slice));
            double const value = frame->element(index);
            QColor color;
            if (labels) {
                int const label = int(std::lround(value));
                auto const config = component ? component->labelConfig(label) : std::nullopt;
                // Without a component no label has a configuration and only background remains.
                // Label 0 is skipped even if it is configured.
                if (label == 0 || !config || !config->visible2d) continue;
                color = QColor(toByte(config->color[0]), toByte(config->color[1]), toByte(config->color[2]));
            } else {
                int const grey = toByte((value - low) / range);
                color = QColor(grey, grey, grey);
            }
            result->setPixelColor(left + x, top + y, color);
        }
    return result;
}

}  // namespace Kalvenor
