/*
 * Estimates a displacement field for each pair of neighbouring frames. compute first scans the
 * whole sequence for one common value range, then for each pair scales both frames with
 * intensities, solves the flow in pixels with hornSchunck and converts it to world units.
 * checkInput must pass first, as the solver indexes both frames with one width and height. The
 * fields gather in a local set that reaches m_output only when the last pair is done, so a
 * cancelled or failed run leaves nothing to take.
 */
#include "host/imageproc/OpticalFlowAlgorithm.h"

#include <algorithm>
#include <new>
#include <vector>

#include "host/core/progress/Progress.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/FrameSupport.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "OpticalFlowAlgorithm";

/// Channel 0 of a frame as floats scaled by 1 / `range` (the sequence's value range).
std::vector<float> intensities(MemImage const& image, double low, double range) {
    // Sized for a single slice, which checkInput guarantees. The sequence's lowest value maps to 0
    // and its highest to 1.
    std::vector<float> values(std::size_t(image.width()) * std::size_t(image.height()));
    std::size_t const channels = std::size_t(image.channels());
    for (std::size_t p = 0; p < values.size(); ++p)
        values[p] = float((image.element(p * channels) - low) / range);
    return values;
}

/// Horn-Schunck flow (pixels) that takes every pixel of `from` to its position in `to`.
std::vector<float> hornSchunck(std::vector<float> const& from, std::vector<float> const& to, int width,
                               int height, double smoothness, int iterations) {
    std::size_t const n = from.size();
    // Coordinates beyond the border are clamped to the nearest edge pixel, so the stencils below
    // need no special cases there.
    auto at = [&](std::vector<float> const& image, int x, int y) {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return image[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    };
    // Derivatives averaged over both frames, as the linearisation of to(x + u) = from(x) needs.
    std::vector<float> ix(n), iy(n), it(n);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::size_t const p = std::size_t(y) * std::size_t(width) + std::size_t(x);
            // A central difference is half of right minus left, and averaging two frames halves it
            // again, hence 0.25. A ramp rising 0.1 per pixel in both frames gives 0.25 * (0.2 +
            // 0.2) = 0.1.
            ix[p] = 0.25f * (at(from, x + 1, y) - at(from, x - 1, y) + at(to, x + 1, y) - at(to, x - 1, y));
            iy[p] = 0.25f * (at(from, x, y + 1) - at(from, x, y - 1) + at(to, x, y + 1) - at(to, x, y - 1));
            it[p] = to[p] - from[p];
        }
    // The flow starts at zero, so 0 iterations return a zero field. Each sweep reads u and v and
    // writes nextU and nextV; updating in place would mix old and new neighbours and make the
    // result depend on scan order.
    std::vector<float> u(n, 0.0f), v(n, 0.0f), nextU(n), nextV(n);
    float const alpha2 = float(smoothness * smoothness);
    for (int iteration = 0; iteration < iterations; ++iteration) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::size_t const p = std::size_t(y) * std::size_t(width) + std::size_t(x);
                float const meanU =
                    0.25f * (at(u, x - 1, y) + at(u, x + 1, y) + at(u, x, y - 1) + at(u, x, y + 1));
                float const meanV =
                    0.25f * (at(v, x - 1, y) + at(v, x + 1, y) + at(v, x, y - 1) + at(v, x, y + 1));
                // Moves the neighbours' mean along the gradient towards brightness constancy. For
                // a ramp shifted right by one pixel, ix = 0.1, iy = 0 and it = -0.1; with alpha2 =
                // 0.01 and zero means, update is -0.1 / 0.02 = -5 and u becomes 0.5. From a mean
                // of 0.5 the next sweep gives 0.75, closing in on 1. Where both gradients vanish,
                // alpha2 keeps this from being 0 / 0 and the mean is taken as it is.
                float const update =
                    (ix[p] * meanU + iy[p] * meanV + it[p]) / (alpha2 + ix[p] * ix[p] + iy[p] * iy[p]);
                nextU[p] = meanU - ix[p] * update;
                nextV[p] = meanV - iy[p] * update;
            }
        u.swap(nextU);
        v.swap(nextV);
    }
    // Interleaved as x, y per pixel, the layout of the two-channel image that compute fills.
    std::vector<float> flow(2 * n);
    for (std::size_t p = 0; p < n; ++p) {
        flow[2 * p] = u[p];
        flow[2 * p + 1] = v[p];
    }
    return flow;
}

}  // namespace

OpticalFlowAlgorithm::OpticalFlowAlgorithm(SharedImageSet* sequence)
    : Algorithm(FrameSupport::listOf({sequence})), m_sequence(sequence) {}

OpticalFlowAlgorithm::~OpticalFlowAlgorithm() = default;

bool OpticalFlowAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    return FrameSupport::createOnSingleSet<OpticalFlowAlgorithm>(data, algorithm);
}

bool OpticalFlowAlgorithm::checkInput() {
    if (!m_sequence || m_sequence->empty()) {
        FrameSupport::fail(*this, 3, kCategory, "No input sequence");
        return false;
    }
    // The negated comparison also refuses a NaN smoothness.
    if (m_sequence->size() < 2 || !(smoothness.value() > 0.0) || iterations.value() < 0) {
        FrameSupport::fail(*this, 2, kCategory,
                           "Optical flow needs two frames, a positive smoothness and iterations");
        return false;
    }
    Image const* first = m_sequence->img(0);
    for (int f = 0; f < m_sequence->size(); ++f) {
        Image const* frame = m_sequence->img(f);
        if (frame->slices() != 1 || frame->width() != first->width() || frame->height() != first->height()) {
            FrameSupport::fail(*this, 2, kCategory, "The frames must be 2D and of one size");
            return false;
        }
    }
    return true;
}

void OpticalFlowAlgorithm::compute() {
    m_output.reset();
    if (!checkInput()) return;
    int const count = m_sequence->size();
    // One range for the whole sequence: scaling each frame by its own would turn a change in its
    // extremes into apparent motion. The loop also establishes that every frame has a processor
    // copy, which the pair loop dereferences unchecked.
    double low = 0.0, high = 0.0;
    for (int f = 0; f < count; ++f) {
        MemImage const* frame = m_sequence->mem(f);
        if (!frame) {
            FrameSupport::fail(*this, 1, kCategory, "Frame " + std::to_string(f) + " has no processor copy");
            return;
        }
        auto const [frameLow, frameHigh] = frame->valueRange();
        low = f == 0 ? frameLow : std::min(low, frameLow);
        high = f == 0 ? frameHigh : std::max(high, frameHigh);
    }
    // A constant sequence has no range, so 1 avoids dividing by zero; its intensities all become
    // 0.
    double const range = high > low ? high - low : 1.0;
    Progress::Task task(progress(), count - 1, "Computing optical flow");
    try {
        auto output = std::make_unique<SharedImageSet>();
        for (int f = 0; f + 1 < count; ++f) {
            if (task.wasCanceled()) {
                FrameSupport::fail(*this, 1000, kCategory, "Optical flow cancelled");
                return;
            }
            // The field lives on the source frame's grid and pose. For three frames the pairs are
            // 0 to 1 and 1 to 2, or reversed 1 to 0 and 2 to 1.
            int const source = computeReversed.value() ? f + 1 : f;
            int const target = computeReversed.value() ? f : f + 1;
            MemImage const& sourceImage = *m_sequence->mem(source);
            int const width = sourceImage.width();
            int const height = sourceImage.height();
            std::vector<float> const flow = hornSchunck(
                intensities(sourceImage, low, range), intensities(*m_sequence->mem(target), low, range),
                width, height, smoothness.value(), iterations.value());
            ImageDescriptor descriptor(Float, width, height, 1, 2);
            descriptor.setSpacing(sourceImage.spacing(), sourceImage.isMetric());
            auto field = std::make_unique<TypedImage<float>>(descriptor);
            Eigen::Vector3d const& spacing = sourceImage.spacing();
            // Steps by whole pixels, x then y, since the two axes may have different spacing. A
            // flow of 2 pixels at a spacing of 0.5 is stored as 1.
            for (std::size_t p = 0; p < flow.size(); p += 2) {
                field->pointer()[p] = float(flow[p] * spacing.x());
                field->pointer()[p + 1] = float(flow[p + 1] * spacing.y());
            }
            output->add(std::shared_ptr<Image>(std::move(field)), m_sequence->get(source)->matrix());
            task.incrementStep();
        }
        m_output = std::move(output);
    } catch (std::bad_alloc const&) {
        FrameSupport::fail(*this, 1, kCategory, "Not enough memory");
        return;
    }
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList OpticalFlowAlgorithm::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
