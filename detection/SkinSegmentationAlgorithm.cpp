#include "detection/SkinSegmentationAlgorithm.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/geometry/PointCloud.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/ConnectedComponentsAlgorithm.h"
#include "host/imageproc/ImageGradients.h"
#include "host/imageproc/ImageMattingAlgorithm.h"
#include "host/imageproc/ImageResamplingAlgorithm.h"
#include "host/imageproc/LabelStatistics.h"
#include "host/imageproc/MorphologicalOperationsAlgorithm.h"

namespace Kalvenor {

namespace {

constexpr double kCtThreshold = -400.0;
/// The stored value whose two thirds give the MR threshold of pixel types without a mean rule.
constexpr double kDefaultMrMean = 30.0;
/// Above the threshold, as an unsigned 8-bit 0/1 mask.
constexpr Flags<ImageProcessing::ThresholdingOptions> kMaskOptions =
    Flags<ImageProcessing::ThresholdingOptions>(ImageProcessing::AboveThreshold) |
    Flags<ImageProcessing::ThresholdingOptions>(ImageProcessing::UnsignedByteOutput);
constexpr int kSkinLabel = 1;
/// Margin of the label map before its gradient is taken: the gradient smooths over two voxels, so
/// a body touching the frame's border still gets its surface there.
constexpr int kSubvoxelMargin = 2;

/// The host operations below take sets they only read through non-const pointers (reading may
/// download a newer GPU copy); the input is never written.
SharedImageSet* readOnly(SharedImageSet const& set) {
    return const_cast<SharedImageSet*>(&set);
}

int largestDimension(Image const& frame) {
    return frame.descriptor().dimensions().maxCoeff();
}

/// Voxels added before and after each axis: none along z for a single-slice frame.
Eigen::Vector3i paddingFor(Image const& frame, int size) {
    return {size, size, frame.descriptor().slices > 1 ? size : 0};
}

/// The mean stored value of an unsigned 8- or 16-bit frame over all its elements; `kDefaultMrMean`
/// for any other pixel type.
double meanStoredValue(MemImage const& frame) {
    auto mean = [](auto const& typed) {
        double sum = 0.0;
        auto const* values = typed.pointer();
        for (std::uint64_t i = 0, n = typed.elementCount(); i < n; ++i) sum += double(values[i]);
        return typed.elementCount() > 0 ? sum / double(typed.elementCount()) : 0.0;
    };
    if (auto const* u16 = dynamic_cast<TypedImage<unsigned short> const*>(&frame)) return mean(*u16);
    if (auto const* u8 = dynamic_cast<TypedImage<unsigned char> const*>(&frame)) return mean(*u8);
    return kDefaultMrMean;
}

/// The image axis closest to world z: the largest entry of the world-to-image matrix's third
/// column (ties go to the lower axis).
int exemptAxis(Eigen::Matrix4d const& matrixFromWorld) {
    int axis = 0;
    for (int row = 1; row < 3; ++row)
        if (std::abs(matrixFromWorld(row, 2)) > std::abs(matrixFromWorld(axis, 2))) axis = row;
    return axis;
}

/// Labels the connected non-zero regions of a single frame; the first image set of the output, or
/// null. `largestOnly` keeps the largest region alone (value 1, unsigned 8-bit); otherwise every
/// region is kept with its rank, in 16 bits.
std::unique_ptr<SharedImageSet> connectedComponents(std::unique_ptr<MemImage> frame, bool largestOnly) {
    SharedImageSet input(std::shared_ptr<Image>(std::move(frame)));
    ConnectedComponentsAlgorithm components(&input);
    if (largestOnly) components.setNumberOfComponents(1);
    components.setUse16BitPrecision(!largestOnly);
    components.compute();
    return components.takeOutput().extractFirstImage(0, 0);
}

}  // namespace

SkinSegmentationAlgorithm::SkinSegmentationAlgorithm(SharedImageSet const& image)
    : Algorithm(DataList({readOnly(image)})), m_input(&image) {}

SkinSegmentationAlgorithm::~SkinSegmentationAlgorithm() = default;

bool SkinSegmentationAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    SharedImageSet* image = data.getImage(Data::Volume);
    if (!image || (image->modality() != Data::CT && image->modality() != Data::MR)) return false;
    if (algorithm) *algorithm = new SkinSegmentationAlgorithm(*image);
    return true;
}

void SkinSegmentationAlgorithm::compute() {
    setStatus(1);
    m_pointCloud.reset();
    if (!checkInput() || !checkSettings()) return;
    double const bodyThreshold = chosenThreshold();

    std::unique_ptr<SharedImageSet> padded;
    if (padding.value()) {
        padded = createPaddedSet();
        if (!padded) return;
    }
    SharedImageSet const* working = padded ? padded.get() : m_input;
    std::unique_ptr<SharedImageSet> const resampled = createResampledSet(*working);
    if (resampled) working = resampled.get();

    if (!segmentBody(*working, bodyThreshold)) return;
    closeBody();
    if (!fillEnclosedCavities(*working)) return;
    if (resampled && !returnToInputGrid()) return;
    if (padding.value() && !removePadding()) return;
    nameSkinLabel();
    if (applySubvoxelRefinement.value()) refineSubvoxel();
    setStatus(0);
}

bool SkinSegmentationAlgorithm::checkInput() {
    if (m_input->get(-1) && m_input->mem(-1)) return true;
    setStatus(3);
    KALVENOR_LOG(Log::Error, "", "Skin segmentation needs an image with a focused frame in memory");
    return false;
}

bool SkinSegmentationAlgorithm::checkSettings() {
    int const largest = largestDimension(*m_input->img(-1));
    auto refuse = [this](std::string const& message) {
        setStatus(2);
        KALVENOR_LOG(Log::Error, "", message);
        return false;
    };
    std::string const largestText = std::to_string(largest) + ", the largest dimension of the image";
    if (padding.value()) {
        if (paddingSize.value() < 0 || paddingSize.value() > largest)
            return refuse("Invalid setting 'paddingSize' " + std::to_string(paddingSize.value()) +
                          " (must be between 0 and " + largestText + ")");
        ImageProcessing::PaddingMode const mode = paddingMode.value();
        if (mode != ImageProcessing::PadWithZero && mode != ImageProcessing::PadWithEdge)
            return refuse("Invalid setting 'paddingMode' " + std::to_string(int(mode)) + " (must be 0 or 2)");
    }
    // A closing wider than the frame, or a matting patch reaching past it from every pixel, gives
    // the same result as one that just covers it.
    if (closingKernelSize.value() > largest)
        return refuse("Invalid setting 'closingKernelSize' " + std::to_string(closingKernelSize.value()) +
                      " (must be at most " + largestText + ")");
    std::int64_t const widestPatch = 2 * std::int64_t(largest) + 1;
    if (resampleSpacing.value() > 0.0 && mattingKernelSize.value() > widestPatch)
        return refuse("Invalid setting 'mattingKernelSize' " + std::to_string(mattingKernelSize.value()) +
                      " (must be at most " + std::to_string(widestPatch) +
                      ", twice the largest dimension of the image plus one)");
    return true;
}

double SkinSegmentationAlgorithm::chosenThreshold() const {
    if (threshold.value()) return *threshold.value();
    if (m_input->modality() == Data::CT) return kCtThreshold;
    MemImage const& frame = *m_input->mem(-1);
    // The intensity that the stored value of two thirds of the mean stands for.
    return frame.descriptor().storageToOriginal(2.0 * meanStoredValue(frame) / 3.0);
}

std::unique_ptr<SharedImageSet> SkinSegmentationAlgorithm::createPaddedSet() {
    auto padded = std::make_unique<SharedImageSet>();
    for (int i = 0; i < m_input->size(); ++i) {
        MemImage const* frame = m_input->mem(i);
        std::unique_ptr<MemImage> grown;
        if (frame) {
            Eigen::Vector3i const margin = paddingFor(*frame, paddingSize.value());
            grown = ImageProcessing::createPadded(*frame, paddingMode.value(), margin, margin, true);
        }
        if (!grown) {
            // A padding that failed has said why.
            if (!frame)
                fail("Skin segmentation cannot pad frame " + std::to_string(i) + ": not in memory", false);
            return nullptr;
        }
        // Equal margins on both sides keep the frame's centre, so the frame keeps its pose.
        padded->add(std::shared_ptr<Image>(std::move(grown)), m_input->matrix(i));
    }
    padded->setModality(m_input->modality());
    padded->setFocus(m_input->focusedIndex());
    return padded;
}

std::unique_ptr<SharedImageSet> SkinSegmentationAlgorithm::createResampledSet(
    SharedImageSet const& working) const {
    if (!(resampleSpacing.value() > 0.0)) return nullptr;
    ImageResamplingAlgorithm resampler(readOnly(working), nullptr);
    resampler.createNewImage.setValue(true);
    resampler.interpolationMode.setValue(ImageResamplingAlgorithm::Cubic);
    // Refused when no axis is finer than the spacing: the run goes on at the working resolution.
    if (!resampler.setTargetMinSpacing(resampleSpacing.value())) return nullptr;
    resampler.compute();
    std::unique_ptr<SharedImageSet> resampled = resampler.takeOutput().extractFirstImage(0, 0);
    if (resampled) resampled->setFocus(working.focusedIndex());
    return resampled;
}

bool SkinSegmentationAlgorithm::segmentBody(SharedImageSet const& working, double bodyThreshold) {
    MemImage const* frame = working.mem(-1);
    if (!frame) return fail("Skin segmentation has no working frame in memory", false);
    std::unique_ptr<MemImage> mask = ImageProcessing::createThresholded(*frame, bodyThreshold, kMaskOptions);
    if (!mask) return stop(false);
    m_labelMap = connectedComponents(std::move(mask), true);
    if (!m_labelMap) return stop(true);
    m_labelMap->setMatrix(working.matrix());
    return true;
}

void SkinSegmentationAlgorithm::closeBody() {
    if (closingKernelSize.value() <= 0) return;
    MorphologicalOperationsAlgorithm closing(*m_labelMap);
    closing.setInPlace(true);
    closing.setOpMode(MorphologicalOperationsAlgorithm::Closing);
    closing.setOpSize(closingKernelSize.value());
    closing.compute();
}

bool SkinSegmentationAlgorithm::fillEnclosedCavities(SharedImageSet const& working) {
    auto* body = dynamic_cast<TypedImage<unsigned char>*>(m_labelMap->mem(-1));
    if (!body) return fail("Skin segmentation lost its body label map", true);
    // Air and cavities: non-zero where the body is not.
    std::unique_ptr<MemImage> air = body->clone();
    ImageProcessing::computeInverted(*air, true);
    std::unique_ptr<SharedImageSet> const background = connectedComponents(std::move(air), false);
    if (!background) return stop(true);
    auto const* regions = dynamic_cast<TypedImage<unsigned short> const*>(background->mem(-1));
    if (!regions || regions->elementCount() != body->elementCount())
        return fail("Skin segmentation could not label the background regions", true);

    Eigen::Vector3i const dims = regions->dimensions();
    int const exempt = exemptAxis(working.matrix());
    std::vector<bool> enclosed(std::size_t(std::numeric_limits<unsigned short>::max()) + 1, false);
    for (auto const& [value, bounds] : LabelStatistics::computeBounds(*background)) {
        bool touchesBorder = false;
        for (int axis = 0; axis < 3; ++axis)
            if (axis != exempt)
                touchesBorder =
                    touchesBorder || bounds.lower[axis] == 0 || bounds.upper[axis] == dims[axis] - 1;
        if (value >= 0 && value < std::int64_t(enclosed.size()))
            enclosed[std::size_t(value)] = !touchesBorder;
    }
    unsigned char* labels = body->pointer();
    unsigned short const* region = regions->pointer();
    for (std::uint64_t i = 0, n = body->elementCount(); i < n; ++i)
        if (labels[i] == 0 && region[i] != 0 && enclosed[region[i]]) labels[i] = kSkinLabel;
    m_labelMap->get(-1)->notifyChanged();
    return true;
}

bool SkinSegmentationAlgorithm::returnToInputGrid() {
    ImageResamplingAlgorithm back(m_labelMap.get(), m_input);
    back.createNewImage.setValue(true);
    back.compute();
    std::unique_ptr<SharedImageSet> onInputGrid = back.takeOutput().extractFirstImage(0, 0);
    if (!onInputGrid) return stop(true);
    if (mattingKernelSize.value() <= 0) {
        m_labelMap = std::move(onInputGrid);
        return true;
    }
    ImageMattingAlgorithm matting(readOnly(*m_input), onInputGrid.get());
    matting.inPlace.setValue(false);
    matting.setParameters(0, mattingKernelSize.value(), 0.1f, 1);
    matting.compute();
    m_labelMap = matting.takeOutput().extractFirstImage(0, 0);
    if (!m_labelMap) return stop(true);
    return true;
}

bool SkinSegmentationAlgorithm::removePadding() {
    // The label map holds one frame, made from the input's focused frame.
    MemImage const* frame = m_labelMap->mem(-1);
    Image const* target = m_input->img(-1);
    if (!frame) return fail("Skin segmentation lost its label map before removing the padding", true);
    std::unique_ptr<MemImage> cropped = ImageProcessing::createCropped(
        *frame, target->descriptor().dimensions(), Eigen::Vector3i(-1, -1, -1));
    if (!cropped) return stop(true);
    auto unpadded = std::make_shared<SharedImage>(std::shared_ptr<Image>(std::move(cropped)));
    unpadded->setMatrix(m_input->matrix(m_input->focusedIndex()));
    m_labelMap->replace(-1, std::move(unpadded));
    m_labelMap->setModality(Data::LABEL);
    return true;
}

void SkinSegmentationAlgorithm::nameSkinLabel() {
    auto& labels = m_labelMap->components().getOrCreate<LabelDataComponent>();
    labels.setLabelColor(kSkinLabel, Eigen::Vector4d(1.0, 0.7, 0.5, 1.0));
    labels.setLabelName(kSkinLabel, "Skin");
}

bool SkinSegmentationAlgorithm::fail(std::string const& message, bool dropLabelMap) {
    KALVENOR_LOG(Log::Error, "", message);
    return stop(dropLabelMap);
}

bool SkinSegmentationAlgorithm::stop(bool dropLabelMap) {
    if (dropLabelMap) m_labelMap.reset();
    return false;
}

void SkinSegmentationAlgorithm::refineSubvoxel() {
    MemImage const* labels = m_labelMap ? m_labelMap->mem(-1) : nullptr;
    if (!labels) return;
    Eigen::Vector3i const margin = Eigen::Vector3i::Constant(kSubvoxelMargin);
    std::unique_ptr<MemImage> padded =
        ImageProcessing::createPadded(*labels, ImageProcessing::PadWithEdge, margin, margin, true);
    std::unique_ptr<TypedImage<float>> const values =
        padded ? ImageProcessing::createFloat(*padded, ImageProcessing::UnitInterval) : nullptr;
    Eigen::Vector3d const spacing = m_input->img(-1)->descriptor().spacing;
    std::vector<ImageProcessing::Edge3D> edges;
    if (values) {
        Eigen::Vector3i const dims = values->dimensions();
        TypedImage<float> gx(dims, 1, nullptr, MemImage::Owned), gy(dims, 1, nullptr, MemImage::Owned),
            gz(dims, 1, nullptr, MemImage::Owned), magnitude(dims, 1, nullptr, MemImage::Owned);
        if (ImageProcessing::computeGradient3D(values.get(), &gx, &gy, &gz)) {
            float const *x = gx.pointer(), *y = gy.pointer(), *z = gz.pointer();
            float* g = magnitude.pointer();
            std::int64_t const count = std::int64_t(magnitude.elementCount());
#pragma omp parallel for schedule(static) num_threads(Threading::ParallelTeam::size(count))
            for (std::int64_t i = 0; i < count; ++i)
                g[i] = std::sqrt(x[i] * x[i] + y[i] * y[i] + z[i] * z[i]);
            ImageProcessing::computeSubpixelEdgeLocationAndOrientation3D(
                &magnitude, &gx, &gy, &gz, float(subvoxelRefinementContrast.value()), edges);
        }
    } else {
        KALVENOR_LOG(Log::Error, "", "Skin segmentation could not pad the label map for its surface points");
    }

    // Voxel coordinates of the padded frame to its centred image frame, which the symmetric margin
    // leaves on the label map's: voxel centres at index + 0.5, in millimetres.
    Eigen::Vector3d const centre =
        (values ? values->dimensions() : Eigen::Vector3i::Zero()).cast<double>() * 0.5;
    std::vector<Eigen::Vector3d> points;
    points.reserve(edges.size());
    for (auto const& edge : edges)
        points.push_back((edge.first - centre + Eigen::Vector3d::Constant(0.5)).cwiseProduct(spacing));
    m_pointCloud = std::make_unique<PointCloud>(std::move(points), std::vector<Eigen::Vector3d>{}, 0, 0,
                                                "Subvoxel Segmentation");
    // The points lie in the image frame: the image's image-to-world matrix places them.
    m_pointCloud->setMatrixToWorld(m_input->matrix().inverse());
}

OwningDataList SkinSegmentationAlgorithm::takeOutput() {
    OwningDataList output;
    output.add(std::move(m_labelMap));
    if (m_pointCloud) output.add(std::move(m_pointCloud));
    return output;
}

}  // namespace Kalvenor
