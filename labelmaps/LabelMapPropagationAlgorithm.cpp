/*
 * Warps a label frame along optical flow fields, building one label frame per field. `compute`
 * gets the checked fields from `computeFields`, starts from a grid in which each pixel is at its
 * own position, and lets `propagate` sample the labels once per field, in field order because the
 * positions carry over from step to step. The flow object is made anew by the factory for each
 * use; what lasts between calls is its settings, which `configure` stores and `computeFields`
 * hands to the flow.
 */
#include "labelmaps/LabelMapPropagationAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/OpticalFlowAlgorithm.h"
#include "labelmaps/LabelPropagationKernel.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "Seg.LabelMapPropagationAlgorithm";
constexpr char const* kFlowBlock = "Optical Flow";

/// One propagation step: `result` samples `source` at each pixel's position moved by the field.
/// `positions` holds the current position of every pixel (two floats, pixel units); with
/// `accumulate` the moved positions replace them.
void propagate(TypedImage<float> const& field, TypedImage<unsigned char> const& source,
               TypedImage<unsigned char>& result, std::vector<float>& positions, bool accumulate) {
    LabelPropagation::Step step;
    step.field = field.pointer();
    step.channels = std::size_t(field.channels());
    // World units to pixels of this field; a reciprocal, so the loop multiplies.
    step.toPixelX = 1.0 / field.spacing().x();
    step.toPixelY = 1.0 / field.spacing().y();
    // The size is the label frame's, and one pixel index serves field, labels and positions alike.
    // That holds because `computeFields` refuses fields of another size and each result takes its
    // source's descriptor.
    step.width = source.width();
    step.height = source.height();
    step.labels = source.pointer();
    step.out = result.pointer();
    step.positions = positions.data();
    step.accumulate = accumulate;
    LabelPropagation::run(step);
}

}  // namespace

LabelMapPropagationAlgorithm::LabelMapPropagationAlgorithm(SharedImageSet* image, SharedImageSet* labelMap)
    : m_image(image), m_labelMap(labelMap), m_flowFactory([](SharedImageSet* sequence) {
          return std::make_unique<OpticalFlowAlgorithm>(sequence);
      }) {
    configureDefaults();
}

LabelMapPropagationAlgorithm::~LabelMapPropagationAlgorithm() = default;

// The sequence must come first and the label map second. The test on `data.size()` also turns away
// lists that hold something besides the two images. With a null `algorithm` the call only answers
// whether the data fits.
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

// An empty function is ignored, so `m_flowFactory` can be called without a check everywhere else.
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
    // Cleared first so that no entry of an earlier configuration outlives the new one. Without the
    // block this point is not reached and the stored settings stay as they were.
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
    // Set on every run, whatever was configured, because `propagate` needs fields that lead back
    // to the frame before. The value stays in the stored settings afterwards.
    m_opticalFlowSettings.setParam("computeReversed", true);
    std::unique_ptr<OpticalFlowAlgorithm> flow = m_flowFactory(m_image);
    flow->configure(&m_opticalFlowSettings);
    flow->setProgress(progress());
    flow->compute();
    std::vector<std::unique_ptr<SharedImageSet>> sets = flow->takeOutput().extractAllImages();
    if (sets.size() != 1) return nullptr;
    Image const* labels = m_labelMap->img();
    // All fields are checked before the first is used; `compute` relies on this when it casts them
    // with `static_cast`.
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
    // The explicit move is needed: this is an element of a local vector, not a local variable, and
    // a `unique_ptr` cannot be copied.
    return std::move(sets.front());
}

void LabelMapPropagationAlgorithm::compute() {
    setStatus(1);
    // The old result is dropped first, so each early return below leaves status 1 and no output.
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
            // With a width of 640, pixel (3, 2) has p = 1283, so entries 2566 and 2567 start as 3
            // and 2.
            std::size_t const p = std::size_t(y) * std::size_t(width) + std::size_t(x);
            positions[2 * p] = float(x);
            positions[2 * p + 1] = float(y);
        }

    auto output = std::make_unique<SharedImageSet>();
    output->add(std::shared_ptr<SharedImage>(m_labelMap->get()->clone()));
    // `frames[f]` is the label frame that precedes field f. The pointers own nothing: the input
    // owns the first, `output` keeps the others alive.
    std::vector<TypedImage<unsigned char> const*> frames{labelFrame};
    for (int f = 0; f < fields->size(); ++f) {
        auto const& field = *static_cast<TypedImage<float> const*>(fields->mem(f));
        // With three fields the sources are frames 0, 1 and 2 with "frameToFrame", and frame 0
        // three times without it. Only the second case accumulates positions; in the first they
        // must stay at the plain grid, or earlier displacements would be applied twice.
        TypedImage<unsigned char> const& source = *frames[frameToFrame.value() ? std::size_t(f) : 0];
        auto result = std::make_unique<TypedImage<unsigned char>>(source.descriptor());
        propagate(field, source, *result, positions, !frameToFrame.value());
        frames.push_back(result.get());
        output->add(std::shared_ptr<Image>(std::move(result)), m_labelMap->get()->matrix());
    }
    output->setModality(m_labelMap->modality());
    // Published only once every frame is there, so a partial result is never handed out.
    m_output = std::move(output);
    setStatus(0);
}

OwningDataList LabelMapPropagationAlgorithm::takeOutput() {
    OwningDataList list;
    if (m_output) list.add(std::move(m_output));
    return list;
}

}  // namespace Kalvenor
