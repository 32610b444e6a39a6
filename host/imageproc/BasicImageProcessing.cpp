/*
 * Applies one of four per-frame operations and commits the results for the whole set in one go.
 * compute has checkSettings test the settings against the frames, collects the frame matrices,
 * lets processFrames run processFrame on the frames, and hands images and matrices to
 * commitResults. Both helpers switch on the same mode, and processFrame relies on the earlier
 * checks, so a new mode must be added to both. Modes and settings have to be in place before
 * compute; a new set waits in m_output for takeOutput.
 */
#include "host/imageproc/BasicImageProcessing.h"

#include <Eigen/Geometry>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/Resampling.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "BasicImageProcessing";

// Only the pixel type of the descriptor changes. The loop neither rounds nor clamps, so the range
// promised in the header rests on setElement.
std::unique_ptr<MemImage> unsignedByteCopy(MemImage const& image) {
    ImageDescriptor desc = image.descriptor();
    desc.pixelType = UnsignedByte;
    std::unique_ptr<MemImage> copy = MemImage::create(desc);
    if (!copy) return nullptr;
    ImageProcessing::withTyped(image, [&](auto const& typed) {
        for (std::size_t i = 0; i < typed.elementCount(); ++i)
            copy->setElement(i, double(typed.pointer()[i]));
    });
    return copy;
}

}  // namespace

BasicImageProcessing::BasicImageProcessing(SharedImageSet* input)
    : Algorithm(FrameSupport::listOf({input})), m_input(input) {}

BasicImageProcessing::~BasicImageProcessing() = default;

bool BasicImageProcessing::createCompatible(DataList const& data, Algorithm** algorithm) {
    return FrameSupport::createOnSingleSet<BasicImageProcessing>(data, algorithm);
}

void BasicImageProcessing::setRangeThresholdParams(bool inside, double lower, double upper) {
    insideInterval.setValue(inside);
    lowerThreshold.setValue(lower);
    upperThreshold.setValue(upper);
}

// The margins are tested in checkSettings, where the frame sizes are known.
void BasicImageProcessing::setCropParams(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper) {
    m_cropLower = lower;
    m_cropUpper = upper;
}

// Runs before any frame is processed and stops at the first misfit with status 2, so a bad last
// frame cannot leave earlier ones changed in place.
bool BasicImageProcessing::checkSettings() {
    switch (mode.value()) {
        case Resample:
            // The negated comparison also refuses NaN, and allFinite refuses infinity, which is
            // greater than zero. The initial spacing of zero fails here until setResampling is
            // called.
            if (!(m_targetSpacing.array() > 0.0).all() || !m_targetSpacing.allFinite()) {
                FrameSupport::fail(*this, 2, kCategory, "Resampling needs a positive target spacing");
                return false;
            }
            for (int i = 0; i < m_input->size(); ++i) {
                std::string problem;
                // The grid itself is dropped; processFrame builds it again and dereferences it
                // without a test.
                if (!Resampling::gridWithSpacing(*m_input->get(i), m_targetSpacing, &problem)) {
                    FrameSupport::fail(*this, 2, kCategory,
                                       "Cannot resample frame " + std::to_string(i) + ": " + problem);
                    return false;
                }
            }
            return true;
        case Crop:
            for (int i = 0; i < m_input->size(); ++i) {
                Eigen::Vector3i const dims = m_input->img(i)->dimensions();
                // At least one pixel must remain on each axis: of 10 pixels, margins 4 and 5 leave
                // one, while 5 and 5 are refused.
                if ((m_cropLower.array() < 0).any() || (m_cropUpper.array() < 0).any() ||
                    ((m_cropLower + m_cropUpper).array() >= dims.array()).any()) {
                    FrameSupport::fail(*this, 2, kCategory,
                                       "The crop margins do not fit frame " + std::to_string(i));
                    return false;
                }
            }
            return true;
        case RangeThreshold:
        case UnsignedByteCopy:
            return true;
        // The mode parameter starts at 0, which is no operation, so a run without setMode ends
        // here.
        default:
            FrameSupport::fail(*this, 2, kCategory, "Unknown operation mode " + std::to_string(mode.value()));
            return false;
    }
}

std::unique_ptr<MemImage> BasicImageProcessing::processFrame(SharedImage& frame) {
    MemImage const* image = frame.mem();
    if (!image) return nullptr;
    switch (mode.value()) {
        case Resample:
            // Every frame's grid was checked by checkSettings.
            return Resampling::resampleFrame(frame, *Resampling::gridWithSpacing(frame, m_targetSpacing),
                                             ItkOperations::Linear, false);
        case RangeThreshold: {
            auto mask = ImageProcessing::createThresholded(
                *image, Eigen::Vector2d(lowerThreshold.value(), upperThreshold.value()),
                ImageProcessing::UnsignedByteOutput);
            // 1 - v swaps 0 and 1, so this depends on the mask holding just those two values.
            if (mask && !insideInterval.value())
                for (std::size_t i = 0; i < mask->elementCount(); ++i)
                    mask->setElement(i, 1.0 - mask->element(i));
            return mask;
        }
        case Crop:
            // The size comes first, then the start: 100 pixels with margins 10 and 20 give 70,
            // beginning at index 10.
            return ImageProcessing::createCropped(*image, image->dimensions() - m_cropLower - m_cropUpper,
                                                  m_cropLower);
        default:
            return unsignedByteCopy(*image);
    }
}

void BasicImageProcessing::compute() {
    m_output.reset();
    if (!m_input || m_input->empty()) {
        FrameSupport::fail(*this, 3, kCategory, "No input image set");
        return;
    }
    if (!checkSettings()) return;
    // Taken before the commit, because the crop shift needs the spacing of the uncropped input.
    std::vector<Eigen::Matrix4d> matrices = FrameSupport::frameMatrices(*m_input);
    if (mode.value() == Crop)
        for (int i = 0; i < m_input->size(); ++i)
            matrices[std::size_t(i)] = FrameSupport::croppedMatrix(matrices[std::size_t(i)], m_cropLower,
                                                                   m_cropUpper, m_input->img(i)->spacing());
    auto results = FrameSupport::processFrames(
        *this, *m_input, kCategory, [this](SharedImage& frame, int) { return processFrame(frame); });
    // The input has frames, so an empty list means failure; returning here skips the commit.
    if (results.empty()) return;
    m_output = FrameSupport::commitResults(*m_input, std::move(results), matrices, createNew.value());
    // An in-place run has no new set, hence the test.
    if (m_output && mode.value() == RangeThreshold) m_output->setModality(Data::LABEL);
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList BasicImageProcessing::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
