#include "host/imageproc/BasicImageProcessing.h"

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/Resampling.h"
#include "host/imageproc/TypedDispatch.h"

#include <Eigen/Geometry>

#include <cmath>
#include <new>
#include <string>
#include <vector>

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "BasicImageProcessing";

std::unique_ptr<MemImage> unsignedByteCopy(MemImage const& image) {
    ImageDescriptor desc = image.descriptor();
    desc.pixelType = UnsignedByte;
    std::unique_ptr<MemImage> copy = MemImage::create(desc);
    if (!copy) return nullptr;
    ImageProcessing::withTyped(image, [&](auto const& typed) {
        for (std::size_t i = 0; i < typed.elementCount(); ++i) copy->setElement(i, double(typed.pointer()[i]));
    });
    return copy;
}

/// The pose after removing `lower` and `upper` pixels: the centred frame's origin moves by half the
/// difference of the two margins, so every kept pixel keeps its place in the world.
Eigen::Matrix4d croppedMatrix(Eigen::Matrix4d const& matrixFromWorld, Eigen::Vector3i const& lower,
                              Eigen::Vector3i const& upper, Eigen::Vector3d const& spacing) {
    Eigen::Vector3d const shift = (lower - upper).cast<double>().cwiseProduct(spacing) / 2;
    return Eigen::Affine3d(Eigen::Translation3d(-shift)).matrix() * matrixFromWorld;
}

}  // namespace

BasicImageProcessing::BasicImageProcessing(SharedImageSet* input) : m_input(input) {
    DataList data;
    data.add(input);
    setInput(data);
}

BasicImageProcessing::~BasicImageProcessing() = default;

bool BasicImageProcessing::createCompatible(DataList const& data, Algorithm** algorithm) {
    SharedImageSet* set = FrameSupport::singleImageSet(data);
    if (!set) return false;
    if (algorithm) *algorithm = new BasicImageProcessing(set);
    return true;
}

void BasicImageProcessing::setRangeThresholdParams(bool inside, double lower, double upper) {
    insideInterval.setValue(inside);
    lowerThreshold.setValue(lower);
    upperThreshold.setValue(upper);
}

void BasicImageProcessing::setCropParams(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper) {
    m_cropLower = lower;
    m_cropUpper = upper;
}

bool BasicImageProcessing::checkSettings() {
    switch (mode.value()) {
        case Resample:
            if (!(m_targetSpacing.array() > 0.0).all() || !m_targetSpacing.allFinite()) {
                FrameSupport::fail(*this, 2, kCategory, "Resampling needs a positive target spacing");
                return false;
            }
            return true;
        case Crop:
            for (int i = 0; i < m_input->size(); ++i) {
                Eigen::Vector3i const dims = m_input->img(i)->dimensions();
                if ((m_cropLower.array() < 0).any() || (m_cropUpper.array() < 0).any() ||
                    ((m_cropLower + m_cropUpper).array() >= dims.array()).any()) {
                    FrameSupport::fail(*this, 2, kCategory, "The crop margins do not fit frame " + std::to_string(i));
                    return false;
                }
            }
            return true;
        case RangeThreshold:
        case UnsignedByteCopy: return true;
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
            return Resampling::resampleFrame(frame, Resampling::gridWithSpacing(frame, m_targetSpacing),
                                             ItkOperations::Linear, false);
        case RangeThreshold: {
            auto mask = ImageProcessing::createThresholded(
                *image, Eigen::Vector2d(lowerThreshold.value(), upperThreshold.value()),
                ImageProcessing::UnsignedByteOutput);
            if (mask && !insideInterval.value())
                for (std::size_t i = 0; i < mask->elementCount(); ++i) mask->setElement(i, 1.0 - mask->element(i));
            return mask;
        }
        case Crop:
            return ImageProcessing::createCropped(*image, image->dimensions() - m_cropLower - m_cropUpper, m_cropLower);
        default: return unsignedByteCopy(*image);
    }
}

void BasicImageProcessing::compute() {
    m_output.reset();
    if (!m_input || m_input->empty()) {
        FrameSupport::fail(*this, 3, kCategory, "No input image set");
        return;
    }
    if (!checkSettings()) return;
    std::vector<std::unique_ptr<MemImage>> results;
    try {
        for (int i = 0; i < m_input->size(); ++i) {
            results.push_back(processFrame(*m_input->get(i)));
            if (!results.back()) {
                FrameSupport::fail(*this, 1, kCategory, "Processing failed on frame " + std::to_string(i));
                return;
            }
        }
    } catch (std::bad_alloc const&) {
        FrameSupport::fail(*this, 1, kCategory, "Not enough memory");
        return;
    }

    if (createNew.value()) {
        m_output = FrameSupport::emptyCopy(*m_input);
        if (mode.value() == RangeThreshold) m_output->setModality(Data::LABEL);
    }
    for (int i = 0; i < m_input->size(); ++i) {
        SharedImage& frame = *m_input->get(i);
        Eigen::Matrix4d matrix = frame.matrix();
        if (mode.value() == Crop) matrix = croppedMatrix(matrix, m_cropLower, m_cropUpper, frame.descriptor().spacing);
        if (m_output) {
            auto result = std::make_shared<SharedImage>(std::move(results[std::size_t(i)]));
            result->setMatrix(matrix);
            m_output->add(std::move(result));
        } else {
            FrameSupport::replaceFramePixels(frame, std::move(results[std::size_t(i)]));
            frame.setMatrix(matrix);
        }
    }
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList BasicImageProcessing::takeOutput() {
    OwningDataList output;
    output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor
