// The seed initialisers of the interactive segmentation: from a model prediction, a mesh, a drawn
// contour and a drawn diameter. Every one rewrites only pixels that hold 0, the object label L, the
// outside label L + 1 or the contour marker 255, so that objects accepted earlier in the same label
// frame survive.
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/ConnectivityAnalysis.h"
#include "host/imageproc/ImageResamplingAlgorithm.h"
#include "host/imageproc/MeshProcessingAlgorithm.h"
#include "host/imageproc/MeshToLabelMapAlgorithm.h"
#include "host/imageproc/MorphologicalOperationsAlgorithm.h"
#include "labeling/InteractiveSegmentationAlgorithm.h"
#include "labeling/Morpho.h"

namespace Kalvenor {

namespace {

// Only logs and returns, so each caller must still leave by itself with null or false.
void error(std::string const& message) {
    KALVENOR_LOG(Log::Error, "", message);
}

/// Whether a seed writer may change a pixel holding `value` for object label `label`.
bool rewritable(unsigned char value, int label) {
    // For L = 3 this accepts 0, 3, 4 and 255, so objects accepted earlier as 1 and 2 keep their
    // pixels. The mask with 0xff keeps L + 1 in the range of a byte.
    return value == 0 || value == label || value == ((label + 1) & 0xff) || value == 255;
}

int roundMargin(double value) {
    return int(value + 0.5);
}

/// The first image set of a finished algorithm's output; null when it has none.
std::unique_ptr<SharedImageSet> firstImage(Algorithm& algorithm) {
    // The output can be taken only after compute(). The caller owns the returned set, which
    // therefore outlives the algorithm.
    algorithm.compute();
    OwningDataList output = algorithm.takeOutput();
    return output.extractFirstImage(0, 0);
}

}  // namespace

// The common gate of the seed writers: it returns the label pixels to write into, or null when the
// frame must stay untouched. The pointer refers to memory of `labelFrame` and is not owned by the
// caller. Missing frames and a wrong dimension give null silently; a wrong pixel type, size or
// object label is logged under the name in `caller`.
TypedImage<unsigned char>* InteractiveSegmentationAlgorithm::seedFrame(SharedImage* labelFrame, int dimension,
                                                                       char const* caller) const {
    SharedImage const* imageFrame = m_image ? m_image->get(-1) : nullptr;
    if (!labelFrame || !imageFrame) return nullptr;
    auto* frame = dynamic_cast<TypedImage<unsigned char>*>(labelFrame->mem());
    if (!frame || frame->channels() != 1) {
        error(std::string(caller) + ": the label frame must be an unsigned 8-bit image with one channel");
        return nullptr;
    }
    // A `dimension` of 0 takes images and volumes alike.
    if (dimension != 0 && frame->dimension() != dimension) return nullptr;
    // Only a request for dimension 3 compares the slice count too; for 0 and 2 just width and
    // height must match the image frame.
    bool const sizeFits = dimension == 3 ? frame->dimensions() == imageFrame->descriptor().dimensions()
                                         : frame->width() == imageFrame->descriptor().width &&
                                               frame->height() == imageFrame->descriptor().height;
    if (!sizeFits) {
        error(std::string(caller) + ": the label frame " + frame->descriptor().describe() +
              " does not fit the image frame " + imageFrame->descriptor().describe());
        return nullptr;
    }
    // The writers cast L and L + 1 to bytes without further checks, so an object label out of
    // range has to be stopped here, before a pixel changes.
    int const label = currentObjectLabel(focusedFrame());
    if (label < 1 || label > maxObjectLabel()) {
        error(std::string(caller) + ": the object label " + std::to_string(label) + " is not between 1 and " +
              std::to_string(maxObjectLabel()));
        return nullptr;
    }
    return frame;
}

// Turns a binary map into seeds: the eroded map gives the inside, the area just beyond the dilated
// map gives the outside, and the band between them stays 0 for the segmentation to decide. Both
// margins count pixels of `binaryMap`, not of the label frame, so callers convert them first.
// Nothing is written to the labels until both maps have been made and checked.
bool InteractiveSegmentationAlgorithm::convertBinaryMapToNarrowBandLabels(SharedImageSet* binaryMap,
                                                                          int inMargin, int outMargin,
                                                                          Progress::Task* task) {
    if (!binaryMap || !m_labels || !binaryMap->get(-1)) return false;
    binaryMap->get(-1)->sync();
    auto morphology = [&](int mode, int size) {
        MorphologicalOperationsAlgorithm operation(*binaryMap);
        operation.setOpMode(mode);
        operation.setOpSize(size);
        // Both operations must start from the unchanged map; in place, the dilation would work on
        // the eroded result.
        operation.setInPlace(false);
        return firstImage(operation);
    };
    std::unique_ptr<SharedImageSet> eroded = morphology(MorphologicalOperationsAlgorithm::Erosion, inMargin);
    if (task) task->setCurrentStep(60);
    std::unique_ptr<SharedImageSet> dilated =
        morphology(MorphologicalOperationsAlgorithm::Dilation, outMargin);
    if (task) task->setCurrentStep(90);
    if (!eroded || !dilated) return false;

    SharedImage* labelFrame = m_labels->get(-1);
    TypedImage<unsigned char>* labels = seedFrame(labelFrame, 0, "Narrow band seeds");
    if (!labels) return false;
    for (SharedImageSet* map : {eroded.get(), dilated.get()}) {
        // The reference shares the label frame, so each map is brought onto exactly the grid that
        // is indexed below.
        SharedImageSet reference(m_labels->getShared(-1));
        ImageResamplingAlgorithm resampling(map, &reference);
        resampling.createNewImage.setValue(false);
        // Nearest neighbour keeps the maps binary; interpolation would create values between
        // object and background at the edges.
        resampling.interpolationMode.setValue(ImageResamplingAlgorithm::Nearest);
        resampling.compute();
    }
    auto const* e = dynamic_cast<TypedImage<unsigned char> const*>(eroded->mem(-1));
    auto const* d = dynamic_cast<TypedImage<unsigned char> const*>(dilated->mem(-1));
    Eigen::Vector3i const size = labels->dimensions();
    // The loops below use one index for all three buffers, so a differing size or channel count
    // would read wrong pixels or run past the end.
    if (!e || !d || e->dimensions() != size || d->dimensions() != size || e->channels() != 1 ||
        d->channels() != 1) {
        error("Narrow band seeds: the binary map could not be brought onto the label frame's grid");
        return false;
    }

    // The band box: the dilated map's bounding box grown by one pixel, clamped to the frame.
    int const W = size.x(), H = size.y(), S = size.z();
    auto index = [&](int x, int y, int z) {
        return (std::size_t(z) * std::size_t(H) + std::size_t(y)) * std::size_t(W) + std::size_t(x);
    };
    // Starting with `first` at the size and `last` at -1 lets the first non-zero pixel set both
    // corners. If `last` is still -1 afterwards, the dilated map is empty.
    Eigen::Vector3i first(W, H, S), last(-1, -1, -1);
    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (d->pointer()[index(x, y, z)] != 0) {
                    first = first.cwiseMin(Eigen::Vector3i(x, y, z));
                    last = last.cwiseMax(Eigen::Vector3i(x, y, z));
                }
    bool const haveBox = last.x() >= 0;
    // The extra pixel leaves a rim for outside seeds. If the dilated map spans x = 10 to 20, the
    // box spans 9 to 21 and the columns 9 and 21 become L + 1. Where the map touches the frame's
    // edge, clamping leaves no rim on that side.
    if (haveBox) {
        first = (first - Eigen::Vector3i::Ones()).cwiseMax(Eigen::Vector3i::Zero());
        last = (last + Eigen::Vector3i::Ones()).cwiseMin(size - Eigen::Vector3i::Ones());
    }

    int const label = currentObjectLabel(focusedFrame());
    unsigned char const inside = (unsigned char)label, outside = (unsigned char)((label + 1) & 0xff);
    unsigned char* values = labels->pointer();
#pragma omp parallel for schedule(static) num_threads(Threading::ParallelTeam::size(std::int64_t(W) * H * S))
    // Each iteration reads and writes only its own index, so the slices can be shared among
    // threads without locking.
    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                std::size_t const i = index(x, y, z);
                if (!rewritable(values[i], label)) continue;
                bool const inBox = haveBox && x >= first.x() && x <= last.x() && y >= first.y() &&
                                   y <= last.y() && z >= first.z() && z <= last.z();
                // Outside the box pixels become 0, which also clears seeds of an earlier
                // initialisation. Inside it, pixels the dilation missed become L + 1, pixels that
                // survived the erosion become L, and the rest is the free band. With an empty map
                // there is no box, and every rewritable pixel is cleared.
                values[i] = !inBox ? 0 : d->pointer()[i] == 0 ? outside : e->pointer()[i] != 0 ? inside : 0;
            }
    // With shift 0 and scale 1 a stored byte equals its label number.
    labels->setShift(0.0);
    labels->setScale(1.0);
    // The frame is marked as changed in memory before listeners are told, so that they don't react
    // to an outdated state.
    labelFrame->setDirtyMem();
    labelFrame->notifyChanged();
    return true;
}

// Runs the model on the image frame, thresholds the first channel of its output and passes the
// mask on as a binary map. The margins are given in label frame pixels and rescaled to the mask's
// grid. False means that a step failed; a prediction with nothing above the threshold is no
// failure and clears the rewritable pixels.
bool InteractiveSegmentationAlgorithm::initFromPrediction(std::string const& configPath, int inMargin,
                                                          int outMargin, float threshold) {
    if (!m_labels || !m_image || !m_image->get(-1)) return false;
    if (configPath.empty()) {
        error("No model configuration file given for the prediction");
        return false;
    }
    SharedImageSet input(m_image->getShared(-1));
    DataList list;
    list.add(&input);
    std::unique_ptr<Algorithm> model =
        FactoryRegistry::get().instantiateAlgorithm("ML.MachineLearningModel", list);
    if (!model) return false;
    model->setProgress(progress());
    Properties settings;
    settings.setParam("configPath", configPath);
    model->configure(&settings);
    std::unique_ptr<SharedImageSet> prediction = firstImage(*model);
    // The prediction is owned separately by now, so the model can be released before the further
    // images are allocated.
    model.reset();
    if (!prediction || !prediction->get(-1)) return false;

    Eigen::Vector3d const imageSpacing = m_image->img(-1)->spacing();
    Eigen::Vector3d const predictionSpacing = prediction->img(-1)->spacing();
    bool const planar = m_image->img(-1)->slices() == 1 && m_image->img(-1)->height() >= 2;
    // The mean spacing of image and prediction becomes the working resolution: 0.5 and 1.5 in both
    // directions of a planar image give (0.5 + 0.5 + 1.5 + 1.5) / 4 = 1.0. Planar images leave out
    // the slice spacing, which would distort the mean.
    double const spacing =
        planar ? (imageSpacing.x() + imageSpacing.y() + predictionSpacing.x() + predictionSpacing.y()) / 4.0
               : (imageSpacing.sum() + predictionSpacing.sum()) / 6.0;
    {
        ImageResamplingAlgorithm resampling(prediction.get(), nullptr);
        resampling.createNewImage.setValue(false);
        resampling.setTargetSpacing(spacing);
        resampling.compute();
    }

    Progress::Task task(progress(), 100, "Initializing the seeds...");
    auto const* scores = dynamic_cast<TypedImage<float> const*>(prediction->mem(-1));
    if (!scores) {
        error("The prediction is not a single-precision image");
        return false;
    }
    ImageDescriptor descriptor = scores->descriptor();
    descriptor.channels = 1;
    TypedImage<float> score(descriptor);
    std::size_t const channels = std::size_t(scores->channels());
    // Channels are interleaved, so pixel i starts at i * channels; with three channels, the first
    // channel of pixel 2 is element 6.
    for (std::uint64_t i = 0; i < score.elementCount(); ++i)
        score.pointer()[i] = scores->pointer()[i * channels];
    descriptor.pixelType = UnsignedShort;
    TypedImage<unsigned short> components(descriptor);
    // Every region above the threshold, down to single pixels (-1: no limit on the count, 1: the
    // smallest size kept); only zero against non-zero matters here.
    int const connectivity = scores->slices() == 1 ? 4 : 6;
    if (ConnectivityAnalysis::computeConnectedComponents(score, components, connectivity, -1, 1, threshold) <
        0)
        return false;
    task.setCurrentStep(10);
    descriptor.pixelType = UnsignedByte;
    auto mask = std::make_shared<TypedImage<unsigned char>>(descriptor);
    for (std::uint64_t i = 0; i < mask->elementCount(); ++i)
        mask->pointer()[i] = components.pointer()[i] != 0;

    // Converts margins from label pixels to mask pixels. With label spacings of 0.5 and mask
    // spacings of 1.0 the scale is 1.5 / 3.0 = 0.5, so a margin of 5 becomes 2.5 and is rounded to
    // 3.
    double const scale = m_labels->img(-1)->spacing().sum() / mask->spacing().sum();
    SharedImageSet binaryMap{std::shared_ptr<Image>(mask)};
    // The mask was built from the descriptor alone; without the prediction's matrix it would not
    // be placed like the prediction when it is resampled onto the label frame.
    binaryMap.setMatrix(prediction->matrix());
    if (!convertBinaryMapToNarrowBandLabels(&binaryMap, roundMargin(inMargin * scale),
                                            roundMargin(outMargin * scale), nullptr))
        return false;
    m_labels->get(-1)->setDirtyMem();
    KALVENOR_LOG(Log::Info, "", "Initialized seeds from prediction");
    return true;
}

// Rasterises the mesh into a binary map and derives the seeds from that, with half of `bandWidth`
// on either side of the surface.
bool InteractiveSegmentationAlgorithm::initFromSegmentation(Mesh* mesh, double bandWidth) {
    if (!mesh || !m_labels || !m_image || !m_image->img(-1)) return false;
    Progress::Task task(progress(), 100, "Converting segmentation to seeds...");
    // Holes are closed in a copy, because the operation works in place and the caller's mesh must
    // keep its shape. A closed surface is needed to tell inside from outside.
    Mesh solid(*mesh);
    if (!solid.isClosed()) {
        MeshProcessingAlgorithm closing(&solid);
        closing.operation.setValue(MeshProcessingAlgorithm::CloseHoles);
        closing.inPlace.setValue(true);
        closing.compute();
    }
    task.setCurrentStep(10);
    Eigen::Vector3d const imageSpacing = m_image->img(-1)->spacing();
    // The raster is never finer than the coarsest image spacing and gets coarser for wide bands,
    // which holds the margin at 2 voxels or less. Spacing 1 and band 8 give a raster of 2 and a
    // margin of int(4 / 2 + 0.5) = 2; band 2 gives a raster of 1 and a margin of 1. A band
    // narrower than the image spacing gives 0, so no free band is added.
    double const spacing = std::max(imageSpacing.maxCoeff(), bandWidth / 4.0);
    int const margin = int((bandWidth / 2.0) / spacing + 0.5);
    MeshToLabelMapAlgorithm rasterising(&solid, nullptr);
    rasterising.setOutSpacing(spacing);
    // Twice the margin leaves room around the mesh for the dilation, which grows the object by one
    // margin.
    rasterising.setMargin(2 * margin);
    rasterising.setValues(1, 0);
    std::unique_ptr<SharedImageSet> binaryMap = firstImage(rasterising);
    if (!binaryMap) return false;
    return convertBinaryMapToNarrowBandLabels(binaryMap.get(), margin, margin, nullptr);
}

// Fills the closed curve into a raster, then erodes and dilates it by half the band. Unlike the
// narrow band seeds, the outside label fills the whole frame beyond the band. The label frame is
// written only after every step that can fail, so false leaves the seeds as they were.
bool InteractiveSegmentationAlgorithm::convertContourToLabels2D(std::vector<Eigen::Vector3d> const& points,
                                                                SharedImage* labelFrame, double bandWidth) {
    if (!labelFrame || !labelFrame->mem() || labelFrame->descriptor().dimension() != 2 || points.size() < 2)
        return false;
    TypedImage<unsigned char>* labels = seedFrame(labelFrame, 2, "Contour seeds");
    if (!labels) return false;
    // Safe to dereference, because seedFrame() has returned null already if there is no image
    // frame. It has also matched width and height, so W and H index the label pixels as well.
    SharedImage const& imageFrame = *m_image->get(-1);
    Eigen::Vector3d const spacing = imageFrame.descriptor().spacing;
    int const W = imageFrame.descriptor().width, H = imageFrame.descriptor().height;
    int const label = currentObjectLabel(focusedFrame());

    // The rasteriser reads the curve in the label frame's centred image coordinates.
    std::vector<Eigen::Vector3d> closed;
    closed.reserve(points.size() + 1);
    for (Eigen::Vector3d const& point : points)
        closed.push_back((labelFrame->matrix() * point.homogeneous()).hnormalized());
    // Repeating the first point closes the curve; input that already ends where it began just gets
    // that point once more.
    closed.push_back(closed.front());
    Spline const contour(closed);
    // Half the band in pixels of the mean in-plane spacing, rounded. A diamond of W + H pixels
    // already reaches across the whole frame, so wider bands (or an unusable width) change nothing
    // and are held there before the conversion to int.
    double const halfBandPixels = (bandWidth / 2.0) / (spacing.x() / 2.0 + spacing.y() / 2.0) + 0.5;
    // A band of 6 at a spacing of 0.5 gives 3 / 0.5 + 0.5 = 6.5, so 6 pixels. A NaN width fails
    // the comparison and gives 0, and an infinite one is held at W + H.
    int const margin = halfBandPixels > 0.0 ? int(std::min(halfBandPixels, double(W) + double(H))) : 0;

    std::size_t const count = std::size_t(W) * std::size_t(H);
    std::vector<float> a, inside, outside;
    try {
        // The byte raster lives only in this block, so its memory is free again before the
        // morphology runs.
        std::vector<unsigned char> raster(count, 0);
        if (!contour.convertToLabelMap(raster.data(), W, H, spacing, 1, 0, false)) return false;
        a.assign(raster.begin(), raster.end());
        inside.resize(count);
        outside.resize(count);
    } catch (std::bad_alloc const&) {
        // An empty `a` signals the failed allocation, so that it shares the error path with a
        // failing morphology step below.
        a.clear();
    }
    if (a.empty() || !Morpho<float>::apply<ErodeByBlock2D>(a.data(), inside.data(), W, H, margin, true) ||
        !Morpho<float>::apply<DilateByBlock2D>(a.data(), outside.data(), W, H, margin, true)) {
        error("Contour seeds: not enough memory for the " + std::to_string(W) + " x " + std::to_string(H) +
              " frame; the seeds are unchanged");
        return false;
    }
    unsigned char* values = labels->pointer();
    for (std::size_t i = 0; i < count; ++i) {
        if (!rewritable(values[i], label)) continue;
        // The raster holds 1 inside and 0 outside, so 0.5 separates them. In a row through the
        // middle of a wide shape covering columns 10 to 20, a margin of 2 gives L in 12 to 18, 0
        // in 8 to 11 and 19 to 22, and L + 1 beyond.
        values[i] = inside[i] > 0.5f    ? (unsigned char)label
                    : outside[i] < 0.5f ? (unsigned char)(label + 1)
                                        : 0;
    }
    labelFrame->setDirtyMem();
    return true;
}

// Takes the two points as the ends of a diameter and seeds a slim ellipsoid along it as inside and
// the space beyond a somewhat larger sphere as outside. Nothing is returned: with other than two
// points or an unsuitable label frame the labels simply stay unchanged.
void InteractiveSegmentationAlgorithm::convertDiameterToLabels3D(std::vector<Eigen::Vector3d> const& points,
                                                                 SharedImage* labelFrame) {
    if (!labelFrame || !labelFrame->mem() || labelFrame->descriptor().dimension() != 3 || points.size() != 2)
        return;
    TypedImage<unsigned char>* labels = seedFrame(labelFrame, 3, "Diameter seeds");
    if (!labels) return;
    SharedImage const& imageFrame = *m_image->get(-1);
    Eigen::Vector3d const s = imageFrame.descriptor().spacing;
    int const label = currentObjectLabel(focusedFrame());

    Eigen::Matrix4d const toFrame = labelFrame->matrix() * imageFrame.matrix().inverse();
    Eigen::Vector3d const p0 = (toFrame * points[0].homogeneous()).hnormalized();
    Eigen::Vector3d const p1 = (toFrame * points[1].homogeneous()).hnormalized();
    Eigen::Vector3d const centre = (p0 + p1) / 2.0;
    Eigen::Vector3d const half = p0 - centre;
    double const r = half.norm();
    // Two identical points give r = 0; keeping the zero vector avoids the division. The loop then
    // visits one offset, which meets both conditions below and ends as an inside seed.
    Eigen::Vector3d const u = r * r > 0.0 ? Eigen::Vector3d(half / r) : half;
    // Radius in voxels per axis, truncated, and then the half size of the visited box. For r = 10
    // and spacings of 1, 1 and 2.5 the radius is 10, 10, 4 and the extent 14, 14, 6.
    Eigen::Vector3i const radius(int(r / s.x()), int(r / s.y()), int(r / s.z()));
    Eigen::Vector3i const extent(int(1.4 * radius.x() + 0.5), int(1.4 * radius.y() + 0.5),
                                 int(1.4 * radius.z() + 0.5));
    Eigen::Vector3d const c = imageFrame.worldToPixel(centre);
    Eigen::Vector3i const centreVoxel(int(c.x()), int(c.y()), int(c.z()));

    // 0 free, 1 outside, 2 inside; the last write in loop order wins on clamped border voxels.
    Eigen::Vector3i const size = labels->dimensions();
    // Seeds are collected apart from the labels, since a border voxel can be visited repeatedly
    // and the rewritable test has to see the label that was there before.
    std::vector<unsigned char> seeds(std::size_t(labels->elementCount()), 0);
    for (int k = -extent.z(); k <= extent.z(); ++k)
        for (int j = -extent.y(); j <= extent.y(); ++j)
            for (int i = -extent.x(); i <= extent.x(); ++i) {
                int const z = std::clamp(centreVoxel.z() + k, 0, size.z() - 1);
                int const y = std::clamp(centreVoxel.y() + j, 0, size.y() - 1);
                int const x = std::clamp(centreVoxel.x() + i, 0, size.x() - 1);
                std::size_t const index =
                    (std::size_t(z) * std::size_t(size.y()) + std::size_t(y)) * std::size_t(size.x()) +
                    std::size_t(x);
                // The offset is taken before clamping, so distances stay true even when the voxel
                // written is a border voxel.
                Eigen::Vector3d const v(i * s.x(), j * s.y(), k * s.z());
                double const along = v.dot(u);
                Eigen::Vector3d const across = v - along * u;
                // Outside seeds start at sqrt(1.4) = 1.18 r from the centre. The ellipsoid reaches
                // sqrt(0.8) = 0.89 r along the diameter and sqrt(0.8 / 20) = 0.2 r across it. For
                // r = 10 that is 11.8, 8.9 and 2; the shell between stays free. For r above 0, no
                // single offset meets both conditions.
                if (v.squaredNorm() >= 1.4 * r * r) seeds[index] = 1;
                if (along * along + 20.0 * across.squaredNorm() <= 0.8 * r * r) seeds[index] = 2;
            }
    unsigned char const written[3] = {0, (unsigned char)(label + 1), (unsigned char)label};
    unsigned char* values = labels->pointer();
    // Voxels the box never reached hold 0 here, so older seeds of this object are cleared across
    // the whole volume, not just near the diameter.
    for (std::size_t i = 0; i < seeds.size(); ++i)
        if (rewritable(values[i], label)) values[i] = written[seeds[i]];
    labelFrame->setDirtyMem();
}

}  // namespace Kalvenor
