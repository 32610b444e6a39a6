// Rasterisation of contours, apart from their record so that readers of saved contours link
// without the painting and image-processing code.
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "contours/Contour.h"
#include "contours/SplineLabelPainterAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/context/Context.h"
#include "host/gui/drawables/GlLoop.h"
#include "host/imageproc/LabelsOperationsAlgorithm.h"
#include "host/imageproc/MorphologicalOperationsAlgorithm.h"
#include "host/imageproc/ReplaceValuesAlgorithm.h"
#include "seg/tools/WatershedSegmentationAlgorithm.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "";
/// Seed value of the outside of a closed contour when it is snapped to edges (a watershed seed).
constexpr unsigned short kOutsideSeed = 253;
/// Largest erosion of one pass; wider margins are eroded in several passes.
constexpr int kErosionStep = 5;

bool isOpen(Contour::Type type) {
    return type == Contour::OpenSpline || type == Contour::OpenPolyline;
}

/// The unsigned 8-bit pixels of the focused frame of a one-frame result set, when they have the
/// size of `target`.
TypedImage<unsigned char> const* pixelsFitting(SharedImageSet const* set,
                                               TypedImage<unsigned char> const& target) {
    auto const* pixels = set ? dynamic_cast<TypedImage<unsigned char> const*>(set->mem(-1)) : nullptr;
    if (!pixels || pixels->elementCount() != target.elementCount()) return nullptr;
    return pixels;
}

void copyPixels(TypedImage<unsigned char> const& source, TypedImage<unsigned char>& target) {
    std::memcpy(target.pointer(), source.pointer(), std::size_t(target.elementCount()));
}

void replaceValues(SharedImageSet& set, std::vector<unsigned short> const& oldValues,
                   std::vector<unsigned short> const& newValues) {
    ReplaceValuesAlgorithm replace(&set, nullptr);
    replace.setReplaceValues(oldValues, newValues);
    replace.compute();
}

/// Erodes the set in place by `margin` pixels, in passes of at most `kErosionStep`.
void erode(SharedImageSet& set, int margin) {
    for (int remaining = margin; remaining > 0; remaining -= kErosionStep) {
        MorphologicalOperationsAlgorithm erosion(set);
        erosion.setInPlace(true);
        erosion.setOpMode(MorphologicalOperationsAlgorithm::Erosion);
        erosion.setOpSize(std::min(remaining, kErosionStep));
        erosion.compute();
    }
}

/// The largest margin that can still change a frame of this layout: the city-block distance between
/// its two farthest pixels. Pixels beyond the border take no part in an erosion, and every pass of
/// size s erodes at least the pixels within city-block distance s of an outside pixel, so after
/// that many pixels a region either has no outside pixel in the frame or is gone; eroding more
/// changes nothing.
int largestUsefulMargin(ImageDescriptor const& descriptor) {
    std::int64_t const diameter = std::int64_t(std::max(descriptor.width, 1)) - 1 +
                                  std::int64_t(std::max(descriptor.height, 1)) - 1 +
                                  std::int64_t(std::max(descriptor.slices, 1)) - 1;
    return int(std::min<std::int64_t>(diameter, std::numeric_limits<int>::max()));
}

/// The largest brush radius, in pixels of the smallest spacing, that can still change a frame of
/// this layout when the stroke starts at `start` (centred image coordinates, millimetres): a brush
/// that reaches the frame's farthest corner from the stroke's first point covers every pixel, so a
/// larger one paints the same. Infinite when `start` is not finite (the painter leaves such strokes
/// out).
double largestUsefulRadius(ImageDescriptor const& descriptor, Eigen::Vector3d const& start) {
    Eigen::Vector3d const halfExtent =
        0.5 * descriptor.dimensions().cwiseMax(1).cast<double>().cwiseProduct(descriptor.spacing);
    Eigen::Vector3d const farthest = start.cwiseAbs() + halfExtent;
    double const smallest = descriptor.spacing.minCoeff();
    if (!farthest.allFinite() || !(smallest > 0.0)) return std::numeric_limits<double>::infinity();
    return std::ceil(farthest.norm() / smallest) + 1.0;
}

/// Snaps the filled region `mask` (1 inside) to the image's edges: the watershed floods a band of
/// about `margin` pixels on each side of the contour from the eroded inside and outside.
void snapToEdges(TypedImage<unsigned char>& mask, std::shared_ptr<SharedImage> const& frame, int margin) {
    SharedImageSet inner(std::shared_ptr<Image>(mask.cloneTyped()));
    SharedImageSet outer(std::shared_ptr<Image>(mask.cloneTyped()));
    replaceValues(outer, {1, 0}, {0, kOutsideSeed});
    erode(inner, margin);
    erode(outer, margin);

    LabelsOperationsAlgorithm combine({&inner, &outer});
    combine.setOperation(LabelsOperationsAlgorithm::UnionByMaximum);
    combine.compute();
    std::unique_ptr<SharedImageSet> seeds = combine.takeOutput().extractFirstImage();
    if (!seeds) return;

    SharedImageSet frameSet(frame);
    WatershedSegmentationAlgorithm watershed(frameSet, *seeds);
    watershed.compute();
    if (watershed.status() != 0) return;
    replaceValues(*seeds, {kOutsideSeed}, {0});
    if (auto const* snapped = pixelsFitting(seeds.get(), mask)) copyPixels(*snapped, mask);
}

}  // namespace

std::unique_ptr<TypedImage<unsigned char>> Contour::labelMapFromContour(SharedImageSet& image,
                                                                        int frameIndex) const {
    int const f = frameIndex < 0 ? image.focusedIndex() : frameIndex;
    std::shared_ptr<SharedImage> const frameImage = f >= 0 && f < image.size() ? image.getShared(f) : nullptr;
    MemImage const* pixels = frameImage ? image.mem(f) : nullptr;
    if (!pixels) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot rasterise a contour: the image has no frame " + std::to_string(f));
        return std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(0, 0, 0));
    }

    ImageDescriptor descriptor = pixels->descriptor();
    descriptor.pixelType = UnsignedByte;
    descriptor.channels = 1;
    descriptor.shift = 0.0;
    descriptor.scale = 1.0;
    auto result = std::make_unique<TypedImage<unsigned char>>(descriptor);

    std::vector<Eigen::Vector3d> pts = type == ClosedLoop ? GlLoop(points).internalPoints() : points;
    if (isOpen(type)) {
        if (pts.size() < 2) return result;
        int radius = 10;
        if (marginOrRadius)
            radius = *marginOrRadius;
        else
            KALVENOR_LOG(Log::Warning, kCategory, "The open contour has no logged radius. Setting it to 10.");
        double adaptivenessFraction = 0.5;
        if (adaptiveness)
            adaptivenessFraction = *adaptiveness / 100.0;
        else
            KALVENOR_LOG(Log::Warning, kCategory,
                         "The open contour has no logged adaptiveness. Setting it to 50.");

        // A radius beyond the frame's reach from the stroke paints the same pixels (a saved contour
        // may carry any number).
        Eigen::Vector3d const start = (frameImage->matrix() * pts.front().homogeneous()).head<3>();
        double const brushRadius = std::min(double(radius), largestUsefulRadius(descriptor, start));

        // The stroke is painted on the GPU; without the context it would be lost without a trace,
        // so the caller gets the empty image of a contour that cannot be rasterised.
        GL::Context* context = GL::Context::global();
        if (!context || !context->makeCurrent()) {
            KALVENOR_LOG(Log::Error, kCategory,
                         "Cannot paint an open contour: the OpenGL context is not available");
            return std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(0, 0, 0));
        }
        Spline const spline(pts);
        SharedImageSet frameSet(frameImage);
        SplineLabelPainterAlgorithm painter(&frameSet);
        painter.setSpline(&spline);
        painter.numSplinePts.setValue(type == OpenSpline ? 100 : 0);
        painter.radius.setValue(brushRadius);
        painter.adaptiveness.setValue(adaptivenessFraction);
        painter.label.setValue(1);
        painter.compute();
        std::unique_ptr<SharedImageSet> painted = painter.takeOutput().extractFirstImage();
        if (auto const* stroke = pixelsFitting(painted.get(), *result)) copyPixels(*stroke, *result);
        return result;
    }

    // Closed kinds are filled in the frame's centred image coordinates.
    Eigen::Matrix4d const worldToImage = frameImage->matrix();
    for (Eigen::Vector3d& p : pts) p = (worldToImage * p.homogeneous()).head<3>();
    Spline(pts).convertToLabelMap(result->pointer(), descriptor.width, descriptor.height, descriptor.spacing,
                                  1, 0, type == ClosedPolyLine);
    // A margin wider than the frame erodes nothing more (a saved contour may carry any number).
    if (marginOrRadius)
        snapToEdges(*result, frameImage, std::min(*marginOrRadius, largestUsefulMargin(descriptor)));
    return result;
}

}  // namespace Kalvenor::Seg
