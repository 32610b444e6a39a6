#include "labelmaps/LabelMapPropagationAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/OpticalFlowAlgorithm.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "Seg.LabelMapPropagationAlgorithm";
constexpr char const* kFlowBlock = "Optical Flow";

/// Pixels are visited in square tiles: after a few steps the composed positions of one row lie
/// along a slanted line through the field and the label frame, and a tile keeps the rows it reads
/// in cache where a whole frame row would run through hundreds of field rows. Every pixel depends
/// only on its own position, so the order does not change any result.
constexpr int kTile = 32;

/// One propagation step over all pixels: each position is moved by the field, bilinearly read at
/// the position clamped into the frame, and `out` takes the label of the moved position, truncated
/// to the pixel it lies in, or 0 outside the frame. `position` holds two floats per pixel in pixel
/// units; the moves are composed in double precision and stored back when `Accumulate`. The field
/// has `Channels` channels (0: `channels`, known only at run time) of which the first two are read.
template <bool Accumulate, std::size_t Channels>
void propagateTiles(float const* __restrict field, std::size_t channels, double toPixelX, double toPixelY,
                    int width, int height, unsigned char const* __restrict labels,
                    unsigned char* __restrict out, float* __restrict position) {
    std::size_t const stride = Channels != 0 ? Channels : channels;
    std::size_t const w = std::size_t(width);
    std::size_t const fieldRow = w * stride;
    double const lastX = width - 1;
    double const lastY = height - 1;
    double const right = width;
    double const bottom = height;
    for (int tileY = 0; tileY < height; tileY += kTile) {
        int const endY = std::min(tileY + kTile, height);
        for (int tileX = 0; tileX < width; tileX += kTile) {
            std::size_t const endX = std::size_t(std::min(tileX + kTile, width));
            for (int y = tileY; y < endY; ++y) {
                std::size_t const row = std::size_t(y) * w;
                for (std::size_t p = row + std::size_t(tileX), end = row + endX; p < end; ++p) {
                    double const px = position[2 * p];
                    double const py = position[2 * p + 1];
                    // Clamped into the frame for reading the field; NaN becomes 0 here.
                    double const qx = std::min(px > 0.0 ? px : 0.0, lastX);
                    double const qy = std::min(py > 0.0 ? py : 0.0, lastY);
                    int const x0 = int(qx);
                    int const y0 = int(qy);
                    double const fx = qx - x0;
                    double const fy = qy - y0;
                    // A neighbour of weight 0 is read at the pixel itself, so the last row and column
                    // never read outside the field and a zero weight never meets a value the position
                    // does not touch (0 times a non-finite value would not be 0).
                    float const* d00 = field + (std::size_t(y0) * w + std::size_t(x0)) * stride;
                    float const* d10 = d00 + (fx > 0.0 ? stride : 0);
                    std::size_t const down = fy > 0.0 ? fieldRow : 0;
                    float const* d01 = d00 + down;
                    float const* d11 = d10 + down;
                    double const w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy);
                    double const w01 = (1.0 - fx) * fy, w11 = fx * fy;
                    double const dx = w00 * d00[0] + w01 * d01[0] + w10 * d10[0] + w11 * d11[0];
                    double const dy = w00 * d00[1] + w01 * d01[1] + w10 * d10[1] + w11 * d11[1];
                    double const movedX = px + dx * toPixelX;
                    double const movedY = py + dy * toPixelY;
                    if (Accumulate) {
                        position[2 * p] = float(movedX);
                        position[2 * p + 1] = float(movedY);
                    }
                    // Non-finite positions fail these tests too, and so count as outside. Inside, the
                    // truncation to int is exact and cheaper than to an unsigned 64-bit index.
                    bool const inside = movedX >= 0.0 && movedX < right && movedY >= 0.0 && movedY < bottom;
                    out[p] = inside ? labels[std::size_t(int(movedY)) * w + std::size_t(int(movedX))] : 0;
                }
            }
        }
    }
}

/// One propagation step: `result` samples `source` at each pixel's position moved by the field.
/// `positions` holds the current position of every pixel (two floats, pixel units); with
/// `accumulate` the moved positions replace them.
void propagate(TypedImage<float> const& field, TypedImage<unsigned char> const& source,
               TypedImage<unsigned char>& result, std::vector<float>& positions, bool accumulate) {
    int const width = source.width();
    int const height = source.height();
    std::size_t const channels = std::size_t(field.channels());
    // World units to pixels of this field; a reciprocal, so the loop multiplies.
    double const toPixelX = 1.0 / field.spacing().x();
    double const toPixelY = 1.0 / field.spacing().y();
    // The positions and the field are both float arrays: without the promise that they do not
    // overlap (taken by the kernel's restrict parameters), every position written would force the
    // field values to be read again. Two channels, the usual field, get a stride known at compile time.
    auto const run = [&](auto kernel) {
        kernel(field.pointer(), channels, toPixelX, toPixelY, width, height, source.pointer(),
               result.pointer(), positions.data());
    };
    if (accumulate)
        channels == 2 ? run(propagateTiles<true, 2>) : run(propagateTiles<true, 0>);
    else
        channels == 2 ? run(propagateTiles<false, 2>) : run(propagateTiles<false, 0>);
}

}  // namespace

LabelMapPropagationAlgorithm::LabelMapPropagationAlgorithm(SharedImageSet* image, SharedImageSet* labelMap)
    : m_image(image), m_labelMap(labelMap), m_flowFactory([](SharedImageSet* sequence) {
          return std::make_unique<OpticalFlowAlgorithm>(sequence);
      }) {
    configureDefaults();
}

LabelMapPropagationAlgorithm::~LabelMapPropagationAlgorithm() = default;

bool LabelMapPropagationAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const sets = data.getImages();
    if (data.size() != 2 || sets.size() != 2) return false;
    SharedImageSet* sequence = sets[0];
    SharedImageSet* labelMap = sets[1];
    if (sequence->size() < 2 || labelMap->size() != 1) return false;
    Image const* frame = sequence->img();
    Image const* labels = labelMap->img();
    if (frame->slices() > 1 || frame->height() < 2) return false;
    if (frame->pixelType() != UnsignedByte || labels->pixelType() != UnsignedByte) return false;
    if (!labels->compatible(*frame, true, false, true)) return false;
    if (algorithm) *algorithm = new LabelMapPropagationAlgorithm(sequence, labelMap);
    return true;
}

void LabelMapPropagationAlgorithm::setOpticalFlowFactory(OpticalFlowFactory factory) {
    if (factory) m_flowFactory = std::move(factory);
}

void LabelMapPropagationAlgorithm::configure(Properties const* properties) {
    if (!properties) return;
    Algorithm::configure(properties);
    Properties const* flowSettings = properties->subProperties(kFlowBlock);
    if (!flowSettings) return;
    std::unique_ptr<OpticalFlowAlgorithm> flow = m_flowFactory(m_image);
    flow->configure(flowSettings);
    m_opticalFlowSettings.clear();
    flow->configuration(&m_opticalFlowSettings);
}

void LabelMapPropagationAlgorithm::configuration(Properties* properties) const {
    if (!properties) return;
    Algorithm::configuration(properties);
    Properties* flowSettings = properties->subProperties(kFlowBlock);
    if (!flowSettings) flowSettings = properties->addSubProperties(kFlowBlock);
    std::unique_ptr<OpticalFlowAlgorithm> flow = m_flowFactory(m_image);
    flow->configure(&m_opticalFlowSettings);
    flow->configuration(flowSettings);
}

std::unique_ptr<SharedImageSet> LabelMapPropagationAlgorithm::computeFields() {
    m_opticalFlowSettings.setParam("computeReversed", true);
    std::unique_ptr<OpticalFlowAlgorithm> flow = m_flowFactory(m_image);
    flow->configure(&m_opticalFlowSettings);
    flow->setProgress(progress());
    flow->compute();
    std::vector<std::unique_ptr<SharedImageSet>> sets = flow->takeOutput().extractAllImages();
    if (sets.size() != 1) return nullptr;
    Image const* labels = m_labelMap->img();
    for (int f = 0; f < sets.front()->size(); ++f) {
        auto const* field = dynamic_cast<TypedImage<float> const*>(sets.front()->mem(f));
        if (!field || field->channels() < 2 || field->width() != labels->width() ||
            field->height() != labels->height()) {
            KALVENOR_LOG(Log::Error, kCategory,
                         "Displacement field " + std::to_string(f) +
                             " is not a float field of two channels with the label frame's size");
            return nullptr;
        }
    }
    return std::move(sets.front());
}

void LabelMapPropagationAlgorithm::compute() {
    setStatus(1);
    m_output.reset();
    if (!m_image || !m_labelMap || m_labelMap->empty()) return;
    auto const* labelFrame = dynamic_cast<TypedImage<unsigned char> const*>(m_labelMap->mem());
    if (!labelFrame) return;
    std::unique_ptr<SharedImageSet> fields = computeFields();
    if (!fields) return;

    int const width = labelFrame->width();
    int const height = labelFrame->height();
    std::vector<float> positions(2 * std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::size_t const p = std::size_t(y) * std::size_t(width) + std::size_t(x);
            positions[2 * p] = float(x);
            positions[2 * p + 1] = float(y);
        }

    auto output = std::make_unique<SharedImageSet>();
    output->add(std::shared_ptr<SharedImage>(m_labelMap->get()->clone()));
    std::vector<TypedImage<unsigned char> const*> frames{labelFrame};
    for (int f = 0; f < fields->size(); ++f) {
        auto const& field = *static_cast<TypedImage<float> const*>(fields->mem(f));
        TypedImage<unsigned char> const& source = *frames[frameToFrame.value() ? std::size_t(f) : 0];
        auto result = std::make_unique<TypedImage<unsigned char>>(source.descriptor());
        propagate(field, source, *result, positions, !frameToFrame.value());
        frames.push_back(result.get());
        output->add(std::shared_ptr<Image>(std::move(result)), m_labelMap->get()->matrix());
    }
    output->setModality(m_labelMap->modality());
    m_output = std::move(output);
    setStatus(0);
}

OwningDataList LabelMapPropagationAlgorithm::takeOutput() {
    OwningDataList list;
    if (m_output) list.add(std::move(m_output));
    return list;
}

}  // namespace Kalvenor
