/*
 * Segments vessels as the bright part of the difference between two brain volumes. `compute` first
 * has `processBrainMask` turn the label input into a smoothed, slightly widened mask, then masks
 * float copies of both volumes with it. `segmentDifference` subtracts, smooths and thresholds them
 * into a binary label set, which is finally resampled onto the first volume's grid and kept for
 * `takeOutput`. Each stage relies on the one before having finished, and the helpers log and set
 * the status themselves, so `compute` simply returns when they give null.
 */
#include "detection/BrainVesselSegmentationAlgorithm.h"

#include <utility>
#include <vector>

#include "contours/LabelToMeshAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/filter/GlAnisotropicDiffusionFilter.h"
#include "host/gl/filter/GlFilterSet.h"
#include "host/imageproc/ApplyMaskAlgorithm.h"
#include "host/imageproc/ConnectedComponentsAlgorithm.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/ImageResamplingAlgorithm.h"
#include "host/imageproc/MeshToLabelMapAlgorithm.h"
#include "host/imageproc/MorphologicalOperationsAlgorithm.h"
#include "imagemath/ImageMath.h"

namespace Kalvenor {

namespace {

/// Binary 0/1 unsigned 8-bit output of `createThresholded`, set above the threshold.
Flags<ImageProcessing::ThresholdingOptions> const kThresholdFlags(17u);

/// A memory image as a shared image placed by `matrix` (world to centred image frame).
std::shared_ptr<SharedImage> placed(std::unique_ptr<MemImage> image, Eigen::Matrix4d const& matrix) {
    // Null passes straight through, so a failed conversion or allocation can be wrapped directly
    // and tested once on the result.
    if (!image) return nullptr;
    auto shared = std::make_shared<SharedImage>(std::move(image));
    shared->setMatrix(matrix);
    return shared;
}

/// The first image set of an algorithm's output, or null.
std::unique_ptr<SharedImageSet> firstImageOf(Algorithm& algorithm) {
    // Status -1 is let through as well as 0; whether there is a result is then decided by the
    // output itself, and an empty set counts as none.
    if (algorithm.status() != 0 && algorithm.status() != -1) return nullptr;
    std::unique_ptr<SharedImageSet> set = algorithm.takeOutput().extractFirstImage(0, 0);
    return set && !set->empty() ? std::move(set) : nullptr;
}

/// Binary morphology in place, split into driver-friendly GPU portions where the host can.
bool morphology(SharedImageSet& set, int mode, int size) {
    MorphologicalOperationsAlgorithm operation(set);
    operation.setOpSize(size);
    operation.setOpMode(mode);
    operation.setInPlace(true);
    operation.setAvoidGlDriverTimeout(true);
    operation.compute();
    return operation.status() == 0;
}

// Only the voxel counts per axis are compared; spacing and matrix play no part.
bool sameGrid(MemImage const& a, MemImage const& b) {
    return a.dimensions() == b.dimensions();
}

}  // namespace

BrainVesselSegmentationAlgorithm::BrainVesselSegmentationAlgorithm(SharedImageSet const* firstImage,
                                                                   SharedImageSet const* secondImage,
                                                                   SharedImageSet const* brainMask,
                                                                   SharedImageSet const* exclusionMask)
    : m_firstImage(firstImage),
      m_secondImage(secondImage),
      m_brainMask(brainMask),
      m_exclusionMask(exclusionMask) {
    // The range matches the difference volume, which is normalised to the unit interval before
    // this threshold is applied.
    threshold.setRange(0.0, 1.0);
}

BrainVesselSegmentationAlgorithm::~BrainVesselSegmentationAlgorithm() = default;

// Accepts two MR volumes with one or two label volumes. The order within each kind gives the
// roles: the first MR volume is subtracted from the second, the first label volume is the brain
// mask, and a second one is the exclusion mask. A null `algorithm` only asks whether the data
// fits.
bool BrainVesselSegmentationAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 3 && data.size() != 4) return false;
    std::vector<SharedImageSet*> const images = data.getImages(Data::Volume, Data::MR);
    std::vector<SharedImageSet*> const labels = data.getImages(Data::Volume, Data::LABEL);
    if (images.size() != 2 || labels.empty() || labels.size() > 2) return false;
    if (algorithm)
        *algorithm = new BrainVesselSegmentationAlgorithm(images[0], images[1], labels[0],
                                                          labels.size() == 2 ? labels[1] : nullptr);
    return true;
}

// Status 1 marks a step that failed during the run; unusable input is reported with status 2 in
// `compute`.
void BrainVesselSegmentationAlgorithm::fail(std::string const& message) {
    KALVENOR_LOG(Log::Error, "", message);
    setStatus(1);
}

void BrainVesselSegmentationAlgorithm::compute() {
    MemImage const* first = m_firstImage ? m_firstImage->mem(-1) : nullptr;
    MemImage const* second = m_secondImage ? m_secondImage->mem(-1) : nullptr;
    SharedImage const* brain = m_brainMask ? m_brainMask->get(-1) : nullptr;
    if (!first || !second || !brain) {
        KALVENOR_LOG(Log::Error, "", "Input for vessel segmentation not set");
        setStatus(2);
        return;
    }
    // The subtraction pairs voxels by index: the two volumes must share a grid.
    if (!sameGrid(*first, *second)) {
        KALVENOR_LOG(Log::Error, "", "The two volumes of the vessel segmentation differ in size");
        setStatus(2);
        return;
    }
    Progress::Task task(progress(), 4, "Computing Vessel Segmentation...");

    SharedImage const* exclusion = m_exclusionMask ? m_exclusionMask->get(-1) : nullptr;
    // The mask is prepared before the volumes are copied, so a bad mask ends the run before the
    // two float copies take up memory.
    std::shared_ptr<SharedImage> const mask = processBrainMask(*brain, exclusion);
    if (!mask) return;
    task.incrementStep(1);

    // Float copies of both volumes (stored values, shift and scale kept), masked in place.
    std::shared_ptr<SharedImage> const volumes[2] = {
        placed(ImageProcessing::createFloat(*first, ImageProcessing::StoredValues),
               m_firstImage->get(-1)->matrix()),
        placed(ImageProcessing::createFloat(*second, ImageProcessing::StoredValues),
               m_secondImage->get(-1)->matrix())};
    for (std::shared_ptr<SharedImage> const& volume : volumes) {
        if (!volume) return fail("The volumes could not be converted to floating point");
        // The set shares the image rather than copying it, so masking in place changes the entry
        // of `volumes` that the subtraction reads later.
        SharedImageSet wrapped(volume);
        ApplyMaskAlgorithm masking(&wrapped, mask);
        // Cropping would change the size of the volumes, while the subtraction needs both to keep
        // their common grid.
        masking.cropAutomatically.setValue(false);
        masking.createNewImage.setValue(false);
        masking.compute();
        if (masking.status() != 0) return fail("Masking the volumes with the brain mask failed");
    }

    std::unique_ptr<SharedImageSet> labels = segmentDifference(*volumes[0], *volumes[1], task);
    if (!labels) return;

    // Onto the first volume's grid, in place of the output set's frame.
    ImageResamplingAlgorithm resampling(labels.get(), m_firstImage);
    resampling.createNewImage.setValue(false);
    // Nearest neighbour keeps the labels binary; interpolating between 0 and 1 would produce
    // values that are no label.
    resampling.interpolationMode.setValue(ImageResamplingAlgorithm::Nearest);
    resampling.compute();
    if (resampling.status() != 0) return fail("Resampling the vessels onto the first volume failed");
    m_output = std::move(labels);
    setStatus(0);
}

std::unique_ptr<SharedImageSet> BrainVesselSegmentationAlgorithm::segmentDifference(SharedImage& firstMasked,
                                                                                    SharedImage& secondMasked,
                                                                                    Progress::Task& task) {
    // The second volume minus the first: vessels are brighter in the second.
    ImageDescriptor const descriptor = firstMasked.mem()->descriptor();
    // The result takes the grid and placement of the first volume; the matrix of the second does
    // not enter.
    auto difference = placed(TypedImage<float>::create(descriptor), firstMasked.matrix());
    if (!difference) {
        fail("Not enough memory for the difference volume");
        return nullptr;
    }
    {
        using namespace ImageMath;
        Eigen::Vector4f const border = Eigen::Vector4f::Zero();
        // The arrays are views of the images, so assigning to `target` fills `difference`. A voxel
        // of 180 in the second volume and 60 in the first gives 120, while tissue equally bright
        // in both gives 0 and darker tissue a negative value, which is why the volume is float.
        Array<SharedImage, void, false> target(*difference, false, MagFilterNearest, WrapClampToEdge, border);
        target =
            Array<SharedImage, void, false>(secondMasked, false, MagFilterNearest, WrapClampToEdge, border) -
            Array<SharedImage, void, false>(firstMasked, false, MagFilterNearest, WrapClampToEdge, border);
    }

    task.incrementStep(1);

    // Smoothing comes before the threshold, since single noisy voxels would otherwise turn into
    // labels. Anisotropic diffusion evens out flat regions while largely preserving strong edges,
    // here the vessel borders.
    SharedImageSet smoothed(difference);
    GlFilterSet filters(&smoothed, GlFilterSet::None, nullptr);
    filters.setMode(GlFilterSet::AnisotropicDiffusion, nullptr, false, false);
    filters.setIterations(50);
    filters.setStrength(0.5);
    filters.setSharpenStrength(0.5);
    filters.setFilterAllFrames(false);
    if (GlAnisotropicDiffusionFilter* diffusion = filters.anisotropicDiffusionFilter())
        diffusion->setAvoidGlDriverTimeout(true);
    filters.compute();
    if (filters.status() != 0) {
        fail("Smoothing the difference volume failed");
        return nullptr;
    }
    task.incrementStep(1);

    // `smoothed` wraps this same image, so the values are fetched through `difference` only after
    // the filter has succeeded.
    MemImage const* smoothedValues = difference->mem();
    // Normalising makes the threshold independent of the scanner's intensity scale: with a
    // threshold of 0.6, a normalised value of 0.7 becomes 1 and one of 0.5 becomes 0.
    std::unique_ptr<TypedImage<float>> normalised =
        smoothedValues ? ImageProcessing::createFloat(*smoothedValues, ImageProcessing::UnitInterval)
                       : nullptr;
    std::shared_ptr<SharedImage> vessels =
        normalised
            ? placed(ImageProcessing::createThresholded(*normalised, threshold.value(), kThresholdFlags),
                     difference->matrix())
            : nullptr;
    if (!vessels) {
        fail("Thresholding the difference volume failed");
        return nullptr;
    }
    auto labels = std::make_unique<SharedImageSet>(vessels);
    labels->setModality(Data::LABEL);
    return labels;
}

std::shared_ptr<SharedImage> BrainVesselSegmentationAlgorithm::processBrainMask(
    SharedImage const& brainMask, SharedImage const* exclusionMask) {
    // Reports the error and yields the null pointer that `compute` takes as its signal to return,
    // so each failing step below needs one statement.
    auto failed = [this](std::string const& message) {
        fail(message);
        return std::shared_ptr<SharedImage>();
    };
    MemImage const* brainValues = brainMask.mem();
    // Any label value above 0.5 counts as brain, so a mask with labels 1, 2 and 3 becomes a plain
    // 0/1 mask. This also makes a new image, which leaves the caller's mask untouched by the
    // in-place morphology.
    std::shared_ptr<SharedImage> const binary =
        brainValues ? placed(ImageProcessing::createThresholded(*brainValues, 0.5, kThresholdFlags),
                             brainMask.matrix())
                    : nullptr;
    if (!binary) return failed("The brain mask could not be thresholded");
    SharedImageSet closed(binary);
    closed.setModality(Data::LABEL);
    // Closing fills small holes and narrow gaps first, so that they do not become surfaces of
    // their own in the mesh.
    if (!morphology(closed, MorphologicalOperationsAlgorithm::Closing, 9))
        return failed("Closing the brain mask failed");

    // The closed mask as a smoothed surface, filled back into a volume on the same grid.
    std::unique_ptr<Mesh> surface;
    {
        LabelToMeshAlgorithm meshing(&closed, nullptr);
        meshing.labelMapMode.setValue(true);
        meshing.smoothing.setValue(10);
        meshing.compute();
        if (meshing.status() == 0)
            for (std::unique_ptr<Data>& item : meshing.takeOutput().extractAll())
                if (dynamic_cast<Mesh*>(item.get())) {
                    // The cast has just been checked, so ownership can move from the list's item
                    // to `surface`; the mesh must stay alive until the filling below has run.
                    surface.reset(static_cast<Mesh*>(item.release()));
                    break;
                }
    }
    if (!surface) return failed("The brain mask gave no surface mesh");
    MeshToLabelMapAlgorithm filling(surface.get(), &closed);
    // Filling with 1 and 0 keeps the map binary, which the subtraction of the exclusion mask
    // further down depends on.
    filling.setValues(1, 0);
    filling.compute();
    std::unique_ptr<SharedImageSet> filled = firstImageOf(filling);
    if (!filled) return failed("Filling the brain surface gave no label map");
    // Brings the filled map onto the voxel grid of the closed mask, whose matrix the result is
    // given below.
    ImageResamplingAlgorithm onGrid(filled.get(), &closed);
    onGrid.interpolationMode.setValue(ImageResamplingAlgorithm::Nearest);
    onGrid.compute();
    // This assignment destroys the set `onGrid` was built on, so that object must not be used
    // afterwards. The same holds for `components` and `region` below.
    filled = firstImageOf(onGrid);
    if (!filled) return failed("Resampling the filled brain mask gave no label map");
    // Dilation widens the mask beyond the smoothed surface, so that vessels lying at the edge of
    // the brain are not cut off.
    if (!morphology(*filled, MorphologicalOperationsAlgorithm::Dilation, 9))
        return failed("Dilating the brain mask failed");

    // The copy is independent of `filled`, and its matrix is set to that of the input mask.
    std::shared_ptr<SharedImage> prepared(filled->get(-1)->clone());
    prepared->setMatrix(binary->matrix());
    if (!exclusionMask) return prepared;

    // Every voxel the exclusion mask labels leaves the brain, then the largest region is kept and
    // opened.
    auto region = std::make_unique<SharedImageSet>(prepared);
    region->setModality(Data::LABEL);
    // The resampling below works in place, so it is given a copy and the caller's exclusion mask
    // stays as it was. It must run before the subtraction, which pairs voxels by index.
    SharedImageSet excluded(std::shared_ptr<SharedImage>(exclusionMask->clone()));
    ImageResamplingAlgorithm exclusionOnGrid(&excluded, region.get());
    exclusionOnGrid.createNewImage.setValue(false);
    exclusionOnGrid.interpolationMode.setValue(ImageResamplingAlgorithm::Nearest);
    exclusionOnGrid.compute();
    if (exclusionOnGrid.status() != 0) return failed("Resampling the exclusion mask failed");
    {
        using namespace ImageMath;
        Eigen::Vector4f const border = Eigen::Vector4f::Zero();
        Array<SharedImage, void, false> kept(*prepared, false, MagFilterNearest, WrapClampToEdge, border);
        Array<SharedImage, void, false> const cut(*excluded.get(-1), false, MagFilterNearest, WrapClampToEdge,
                                                  border);
        // The subtraction runs in float because an unsigned byte cannot hold a negative result.
        // Brain 1 with exclusion label 3 gives -2, clamped to 0; brain 1 with 0 stays 1;
        // background 0 with 1 gives -1 and also ends at 0.
        kept = cast<unsigned char>(max(cast<float>(kept) - cast<float>(cut), 0.0f));
    }
    // Cutting out the excluded voxels can split the mask into pieces, hence the search for
    // components only now. The threshold of 0.5 separates the values 0 and 1.
    ConnectedComponentsAlgorithm components(region.get());
    components.setNumberOfComponents(1);
    components.setThreshold(0.5f);
    components.setUse16BitPrecision(false);
    components.compute();
    region = firstImageOf(components);
    if (!region) return failed("The connected components of the brain mask gave no label map");
    // Opening comes last and removes thin bridges and small protrusions that the cut left on the
    // remaining region.
    if (!morphology(*region, MorphologicalOperationsAlgorithm::Opening, 5))
        return failed("Opening the brain mask failed");
    // Shared ownership lets the image outlive `region`, which is destroyed on return.
    return region->getShared(-1);
}

OwningDataList BrainVesselSegmentationAlgorithm::takeOutput() {
    OwningDataList output;
    // Moving leaves `m_output` null, so a second call before another successful run returns an
    // empty list.
    if (m_output) output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor
