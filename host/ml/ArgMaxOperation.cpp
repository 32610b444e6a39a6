/*
 * Reduces each frame of per-channel scores to a one-channel 8-bit map of the winning channel. For
 * each frame `apply` builds a table from channel index to output byte, then dispatches on the
 * pixel type to `decide`, which scans the voxels in parallel and looks each winner up in that
 * table. A frame that fails a check ends the whole call, and the frames already converted go with
 * it.
 */
#include "host/ml/ArgMaxOperation.h"

#include <cstdint>

#include "host/core/threading/ParallelTeam.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/Data.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor::ML {

namespace {

/// The winning channel of every voxel of `scores`, written through `values` into `labels`.
template <typename T>
void decide(TypedImage<T> const& scores, std::vector<unsigned char> const& values,
            std::optional<double> const& threshold, TypedImage<unsigned char>& labels) {
    int const channels = scores.channels();
    T const* in = scores.pointer();
    unsigned char* out = labels.pointer();
    std::int64_t const voxels = std::int64_t(labels.elementCount());
#pragma omp parallel for schedule(static) num_threads(Threading::ParallelTeam::size(voxels* channels))
    for (std::int64_t v = 0; v < voxels; ++v) {
        // The scores of one voxel lie next to each other, so voxel v starts at v * channels; the
        // product is taken in 64 bits because it can exceed an int.
        T const* s = in + std::uint64_t(v) * std::uint64_t(channels);
        int best = 0;
        for (int c = 1; c < channels; ++c)
            if (s[c] > s[best]) best = c;
        // A best score equal to the threshold keeps its label: with 0.5, the scores 0.2, 0.5, 0.3
        // give values[1], while 0.2, 0.4, 0.3 give 0.
        bool const below = threshold && !(double(s[best]) >= *threshold);
        out[v] = below ? 0 : values[std::size_t(best)];
    }
}

}  // namespace

ArgMaxOperation::ArgMaxOperation(std::vector<int> labelValuesValue, std::optional<double> thresholdValue)
    : Operation("ArgMax"),
      labelValues("labelValues", std::move(labelValuesValue), this, false),
      threshold("threshold", thresholdValue, this, false) {}

ArgMaxOperation::~ArgMaxOperation() = default;

std::unique_ptr<SharedImageSet> ArgMaxOperation::apply(SharedImageSet const& input) const {
    std::unique_ptr<SharedImageSet> output = emptyLike(input);
    output->setModality(Data::LABEL);
    for (int i = 0; i < input.size(); ++i) {
        MemImage const* scores = input.mem(i);
        if (!scores) return fail("Frame " + std::to_string(i) + " has no image in memory");
        int const channels = scores->channels();
        std::vector<unsigned char> values;
        if (labelValues.value().empty()) {
            if (channels > 256)
                return fail("Cannot write the index of " + std::to_string(channels) +
                            " channels into an 8-bit label map");
            // At most 256 channels get here, so the largest index is 255 and the cast loses
            // nothing.
            for (int c = 0; c < channels; ++c) values.push_back(static_cast<unsigned char>(c));
        } else {
            // `decide` indexes the table by channel without a bounds check, so the lengths have to
            // match.
            if (labelValues.value().size() != std::size_t(channels))
                return fail("labelValues holds " + std::to_string(labelValues.value().size()) +
                            " values for " + std::to_string(channels) + " channels");
            for (int value : labelValues.value()) {
                if (value < 0 || value > 255) return fail("labelValues must lie in 0..255");
                values.push_back(static_cast<unsigned char>(value));
            }
        }
        ImageDescriptor descriptor = scores->descriptor();
        // Shift and scale belong to the stored scores; they are reset so that a stored byte is the
        // label itself.
        descriptor.pixelType = UnsignedByte;
        descriptor.shift = 0.0;
        descriptor.scale = 1.0;
        descriptor.setDimensions(descriptor.dimensions(), 1);
        auto labels = std::make_unique<TypedImage<unsigned char>>(descriptor);
        ImageProcessing::withTyped(
            *scores, [&](auto const& typed) { decide(typed, values, threshold.value(), *labels); });
        output->add(std::shared_ptr<Image>(std::move(labels)), input.matrix(i));
    }
    return output;
}

}  // namespace Kalvenor::ML
