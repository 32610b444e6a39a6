/*
 * Snaps label boundaries to image edges by filtering one mask per label and letting the labels
 * compete per pixel. compute() validates the whole request before any filtering, then has
 * refineFrame() run on each label frame with its paired image frame. There the image becomes a
 * guide and each label a 0/1 mask, both are resampled to the working grid, and the filtered mask
 * is resampled back to full size, where the largest value wins. The result goes to m_output, which
 * takeOutput() hands over; compute() clears it first, so a failed run leaves no earlier output
 * behind.
 */
#include "host/imageproc/ImageMattingAlgorithm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "host/data/image/SharedImageSet.h"
#include "host/gl/filter/GlGuidedFilter.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/ImageProcessing.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ImageMattingAlgorithm";

using Dims = Eigen::Vector3i;

Dims dimsOf(ImageDescriptor const& d) {
    return {d.width, d.height, d.slices};
}

/// Source indices and weights of each target index when `from` samples become `to` along one
/// axis: a tent around the target's centre, widened to the source extent of one target sample
/// when shrinking, so that shrinking averages instead of skipping samples. Edge samples repeat.
std::vector<std::vector<std::pair<int, float>>> axisTaps(int from, int to) {
    std::vector<std::vector<std::pair<int, float>>> taps(static_cast<std::size_t>(to));
    double const scale = double(from) / double(to);
    double const support = std::max(1.0, scale);
    for (int o = 0; o < to; ++o) {
        // Sample centres sit at half steps, so both grids cover the same extent. Going from 4 to 2
        // samples, target 0 has its centre at 0.5 * 2 - 0.5 = 0.5 and a support of 2, so it reads
        // indices -1 to 2 with weights 0.25, 0.75, 0.75 and 0.25.
        double const centre = (o + 0.5) * scale - 0.5;
        double total = 0.0;
        auto& list = taps[std::size_t(o)];
        for (int i = int(std::ceil(centre - support)); i <= int(std::floor(centre + support)); ++i) {
            double const weight = 1.0 - std::abs(i - centre) / support;
            if (weight <= 0.0) continue;
            // Index -1 becomes 0 here, so a source index can occur twice in a list; resample()
            // simply adds both shares.
            list.emplace_back(std::clamp(i, 0, from - 1), float(weight));
            total += weight;
        }
        // Dividing by the sum makes the weights add up to 1, so a constant image stays constant.
        // The sum cannot be zero, since the support is at least 1 and the nearest integer is at
        // most half a step from the centre.
        for (auto& tap : list) tap.second = float(tap.second / total);
    }
    return taps;
}

/// Values on a grid of `from` samples resampled onto `to` samples, axis by axis.
std::vector<float> resample(std::vector<float> values, Dims from, Dims const& to) {
    for (int axis = 0; axis < 3; ++axis) {
        // An axis of unchanged length is skipped, so equal grids return the values exactly as they
        // came.
        if (from[axis] == to[axis]) continue;
        auto const taps = axisTaps(from[axis], to[axis]);
        Dims next = from;
        next[axis] = to[axis];
        std::vector<float> result(std::size_t(next.prod()));
        for (int z = 0; z < next.z(); ++z)
            for (int y = 0; y < next.y(); ++y)
                for (int x = 0; x < next.x(); ++x) {
                    Eigen::Vector3i position(x, y, z);
                    double sum = 0.0;
                    // The tap list is chosen once, before the body overwrites position[axis] with
                    // source indices. The other two coordinates are valid in both grids, because a
                    // pass changes the length of one axis.
                    for (auto const& [source, weight] : taps[std::size_t(position[axis])]) {
                        position[axis] = source;
                        sum += weight *
                               values[std::size_t(position.x()) +
                                      std::size_t(from.x()) *
                                          (std::size_t(position.y()) + std::size_t(from.y()) * position.z())];
                    }
                    result[std::size_t(x) +
                           std::size_t(next.x()) * (std::size_t(y) + std::size_t(next.y()) * z)] = float(sum);
                }
        values = std::move(result);
        // The next axis must read with the strides of the grid just produced, not with those of
        // the original one.
        from = next;
    }
    return values;
}

/// The grid the filter works on: the frame's, or scaled uniformly so that its longest side has
/// `workingSize` samples (axes of one sample stay).
Dims workingDims(Dims const& dims, int workingSize) {
    // With a working size of 100, a 400 x 200 x 1 frame becomes 100 x 50 x 1. The lower limit of 1
    // matters for thin frames: 1000 x 2 has the factor 0.1, and 0.2 would round to an empty axis.
    int const longest = dims.maxCoeff();
    if (workingSize <= 0 || longest <= workingSize) return dims;
    double const factor = double(workingSize) / double(longest);
    Dims scaled;
    for (int axis = 0; axis < 3; ++axis)
        scaled[axis] = dims[axis] > 1 ? std::max(1, int(std::lround(dims[axis] * factor))) : dims[axis];
    return scaled;
}

/// The guide: stored values mapped from their range onto [0, 1], averaged over the channels.
std::vector<float> guideOf(MemImage const& image) {
    // One gain and offset serve all channels, so their relative brightness survives into the mean.
    // Channels lie next to each other in memory, hence the index i * channels + c.
    std::unique_ptr<TypedImage<float>> const normalized =
        ImageProcessing::createFloat(image, ImageProcessing::UnitInterval);
    std::size_t const pixels = std::size_t(dimsOf(image.descriptor()).prod());
    std::size_t const channels = std::size_t(image.channels());
    std::vector<float> guide(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c) sum += normalized->pointer()[i * channels + c];
        guide[i] = float(sum / double(channels));
    }
    return guide;
}

// Wraps the values as a one-channel image for the filter; there must be exactly as many values as
// dims has pixels, since the copy is not bounded by the image.
std::unique_ptr<TypedImage<float>> floatImage(Dims const& dims, std::vector<float> const& values) {
    auto image = std::make_unique<TypedImage<float>>(dims, 1);
    std::copy(values.begin(), values.end(), image->pointer());
    return image;
}

}  // namespace

ImageMattingAlgorithm::ImageMattingAlgorithm(SharedImageSet* image, SharedImageSet* labels)
    : Algorithm(FrameSupport::listOf({image, labels})), m_image(image), m_labels(labels) {
    workingSize.setAttribute("min", "0");
    patchSize.setAttribute("min", "0");
    smoothness.setAttribute("min", "0");
    numFilterings.setAttribute("min", "0");
}

ImageMattingAlgorithm::~ImageMattingAlgorithm() = default;

// Tells whether the data fit and, when `algorithm` is not null, creates the instance, which the
// caller then owns. With two label maps the second is taken as the labels and the first as the
// image. Frame counts must match here, whereas compute() also accepts a single label frame for a
// longer image.
bool ImageMattingAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const sets = data.getImages();
    if (data.size() != 2 || sets.size() != 2) return false;
    bool const firstIsLabels = sets[0]->modality() == Data::LABEL && sets[1]->modality() != Data::LABEL;
    SharedImageSet* image = firstIsLabels ? sets[1] : sets[0];
    SharedImageSet* labels = firstIsLabels ? sets[0] : sets[1];
    if (labels->modality() != Data::LABEL || image->empty() || image->size() != labels->size()) return false;
    for (int i = 0; i < image->size(); ++i) {
        ImageDescriptor const& l = labels->img(i)->descriptor();
        if (l.pixelType != UnsignedByte || l.channels != 1 ||
            dimsOf(l) != dimsOf(image->img(i)->descriptor()))
            return false;
    }
    if (algorithm) *algorithm = new ImageMattingAlgorithm(image, labels);
    return true;
}

// The parameters hide the members of the same name, so `this->` is needed to reach them. "In
// Place" is left as it is.
void ImageMattingAlgorithm::setParameters(int workingSize, int patchSize, float smoothness,
                                          int numFilterings) {
    this->workingSize.setValue(workingSize);
    this->patchSize.setValue(patchSize);
    this->smoothness.setValue(double(smoothness));
    this->numFilterings.setValue(numFilterings);
}

std::unique_ptr<MemImage> ImageMattingAlgorithm::refineFrame(SharedImage& imageFrame,
                                                             SharedImage& labelFrame) {
    MemImage const* image = imageFrame.mem();
    auto const* labels = dynamic_cast<TypedImage<unsigned char> const*>(labelFrame.mem());
    if (!image || !labels) return nullptr;
    Dims const dims = dimsOf(labels->descriptor());
    Dims const small = workingDims(dims, workingSize);
    std::size_t const pixels = std::size_t(dims.prod());
    unsigned char const* values = labels->pointer();

    // Labels that do not occur are skipped below, so the cost grows with the labels in use and not
    // with the 255 possible ones.
    std::array<bool, 256> present{};
    for (std::size_t i = 0; i < pixels; ++i) present[values[i]] = true;

    GlGuidedFilter filter;
    filter.setSmoothingKernelSize(patchSize);
    filter.setEpsilon(smoothness);
    std::unique_ptr<TypedImage<float>> const guide =
        floatImage(small, resample(guideOf(*image), dims, small));

    auto result = std::make_unique<TypedImage<unsigned char>>(labels->descriptor());
    unsigned char* refined = result->pointer();
    // Starting at 0.5 with a strict comparison leaves a pixel at 0 unless some label exceeds one
    // half. Alphas of 0.4 and 0.45 give 0, while 0.6 for label 1 and 0.7 for label 2 give 2. On a
    // tie the lower label stays, as labels are visited in ascending order.
    std::vector<float> best(pixels, 0.5f);  // a label needs an alpha above 0.5
    std::vector<float> mask(pixels);
    for (int label = 1; label < 256; ++label) {
        if (!present[std::size_t(label)]) continue;
        // Masks come from the input labels, never from `refined`, so the labels do not influence
        // each other's filtering.
        for (std::size_t i = 0; i < pixels; ++i) mask[i] = values[i] == label ? 1.0f : 0.0f;
        std::unique_ptr<TypedImage<float>> alpha = floatImage(small, resample(mask, dims, small));
        // Each pass filters the output of the one before, with the same image as source and
        // target. With zero passes on an unscaled grid the masks stay 0/1 and the labels come back
        // unchanged.
        for (int k = 0; k < numFilterings; ++k)
            if (!filter.compute(*guide, *alpha, *alpha)) return nullptr;
        std::vector<float> const full =
            resample(std::vector<float>(alpha->pointer(), alpha->pointer() + small.prod()), small, dims);
        for (std::size_t i = 0; i < pixels; ++i)
            if (full[i] > best[i]) {
                best[i] = full[i];
                refined[i] = (unsigned char)label;
            }
    }
    return result;
}

void ImageMattingAlgorithm::compute() {
    m_output.reset();
    if (!m_image || !m_labels || m_image->empty() || m_labels->empty()) {
        FrameSupport::fail(*this, 3, kCategory, "An image and a label map are needed");
        return;
    }
    // Written as a negated comparison so that a NaN smoothness is refused too.
    if (workingSize < 0 || patchSize < 0 || !(smoothness >= 0.0) || numFilterings < 0) {
        FrameSupport::fail(*this, 2, kCategory,
                           "Sizes, smoothness and the number of filterings must not be negative");
        return;
    }
    bool const byIndex = m_labels->size() == m_image->size();
    if (!byIndex && m_labels->size() != 1) {
        FrameSupport::fail(*this, 2, kCategory, "The label map and the image differ in frame count");
        return;
    }
    // An index of -1 stands for the image's focused frame, used when one label frame meets an
    // image of several frames.
    auto imageFrameOf = [&](int index) { return m_image->get(byIndex ? index : -1); };
    int longestSide = 1;
    for (int i = 0; i < m_labels->size(); ++i) {
        ImageDescriptor const& l = m_labels->img(i)->descriptor();
        if (l.pixelType != UnsignedByte || l.channels != 1 ||
            dimsOf(l) != dimsOf(imageFrameOf(i)->descriptor())) {
            FrameSupport::fail(*this, 2, kCategory,
                               "Label frame " + std::to_string(i) +
                                   " is not an unsigned 8-bit single-channel "
                                   "frame of its image frame's size");
            return;
        }
        // The bound on the filterings comes from the largest working grid among all frames, so it
        // is known only after this loop.
        longestSide = std::max(longestSide, workingDims(dimsOf(l), workingSize).maxCoeff());
    }
    // Each filtering (of a window wider than a pixel) carries the alphas at least a pixel further, so
    // after as many as the working grid is long every pixel has reached every other: more only blurs
    // the labels away.
    if (numFilterings > longestSide) {
        FrameSupport::fail(*this, 2, kCategory,
                           "\"Number of Filterings\" is " + std::to_string(numFilterings.value()) +
                               "; at most " + std::to_string(longestSide) +
                               " (the longest side of the working grid, in pixels) is accepted");
        return;
    }
    std::vector<std::unique_ptr<MemImage>> results = FrameSupport::processFrames(
        *this, *m_labels, kCategory,
        [&](SharedImage& frame, int index) { return refineFrame(*imageFrameOf(index), frame); });
    // An empty list means the run did not complete; leaving here keeps the label map untouched and
    // sends no signal.
    if (results.empty()) return;
    m_output = FrameSupport::commitResults(*m_labels, std::move(results),
                                           FrameSupport::frameMatrices(*m_labels), !inPlace);
    // Status and output are both in place before the signal, so a receiver can call takeOutput()
    // at once.
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList ImageMattingAlgorithm::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
