// The results of a GraphBasedSegmentation run: burn-in into the label map, surface mesh, contours.
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "contours/MarchingSquares.h"
#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/MeshProcessing.h"
#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/BasicImageProcessing.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/MarchingCubes.h"
#include "segmentation/randomwalker/GraphBasedSegmentation.h"

namespace Kalvenor {

namespace {

void debug(std::string const& text) {
    KALVENOR_LOG(Log::Debug, "", text);
}

// Default stream formatting keeps six significant digits, so 0.123456789 is logged as 0.123457.
std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

/// A float copy of the probability frame, binarised at 0.5 (exactly 0.5 is outside), in a set of its
/// own that carries the probability set's pose.
struct WorkingCopy {
    // The same image object as frame 0 of `set`, so a change made in place through the set shows
    // here too. Null when the copy could not be made; `set` is null then as well.
    std::shared_ptr<TypedImage<float>> image;
    std::unique_ptr<SharedImageSet> set;
};

WorkingCopy binarisedCopy(SharedImageSet const& probability) {
    WorkingCopy copy;
    copy.image = std::shared_ptr<TypedImage<float>>(
        ImageProcessing::createFloat(*probability.mem(-1), ImageProcessing::StoredValues));
    if (!copy.image) return copy;
    float* values = copy.image->pointer();
    // Both extractors trace the 0.5 level of these 0 and 1 values. A NaN fails the comparison and
    // becomes 0.
    for (std::uint64_t i = 0; i < copy.image->elementCount(); ++i) values[i] = values[i] > 0.5f ? 1.0f : 0.0f;
    copy.set = std::make_unique<SharedImageSet>(std::static_pointer_cast<Image>(copy.image));
    copy.set->get(0)->setMatrix(probability.matrix());
    return copy;
}

/// Resamples the copy in place to `spacing`; false (logged) when that failed.
bool resample(WorkingCopy& copy, Eigen::Vector3d const& spacing) {
    BasicImageProcessing resampling(copy.set.get());
    resampling.setMode(BasicImageProcessing::Resample);
    resampling.setResampling(spacing.x(), spacing.y(), spacing.z());
    // The result must stay in the given image: callers go on reading it through `copy.image`.
    resampling.setCreateNew(false);
    resampling.compute();
    // If the set now held another image, `copy.image` would still show the old grid, so that
    // counts as a failure too.
    if (resampling.status() != 0 || copy.set->mem(0) != copy.image.get()) {
        KALVENOR_LOG(Log::Error, "", "The segmentation could not be resampled for the export");
        return false;
    }
    return true;
}

/// Sets every voxel on the outer faces to 0 (only the first slice's border rows and columns for
/// `firstSliceOnly`).
void zeroBorder(TypedImage<float>& image, bool firstSliceOnly) {
    int const W = image.width(), H = image.height(), D = firstSliceOnly ? 1 : image.slices();
    if (W < 1 || H < 1 || D < 1) return;
    for (int z = 0; z < D; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The z test is left out for `firstSliceOnly`, because slice 0 would otherwise be
                // a face as a whole and lose all its voxels.
                bool const face = x == 0 || x == W - 1 || y == 0 || y == H - 1 ||
                                  (!firstSliceOnly && (z == 0 || z == D - 1));
                if (face) image.setValue(0.0f, x, y, z);
            }
}

}  // namespace

// Writes the thresholded probabilities into the label frame of the run: the object's label from
// 0.5 up, the next label below. Outside the run's box nothing changes unless `fullFrame` is set.
// Returns false, with the label map untouched, when the probabilities or a matching 8-bit label
// frame are not there.
bool GraphBasedSegmentation::convertToLabels(bool fullFrame) {
    if (!m_probability) {
        KALVENOR_LOG(Log::Error, "", "Probability map not available - please run the graph algorithm.");
        return false;
    }
    // The probabilities belong to the frame that was run, whichever frame is focused now.
    int const f = m_resultFrame;
    auto const* probability = dynamic_cast<TypedImage<float> const*>(m_probability->mem(-1));
    auto* labels = m_labels && f >= 0 && f < m_labels->size()
                       ? dynamic_cast<TypedImage<unsigned char>*>(m_labels->mem(f))
                       : nullptr;
    if (!probability || !labels) return false;
    // Probability, label map and snapshot are read with one linear index below, so their element
    // counts must agree.
    if (probability->elementCount() != labels->elementCount()) {
        KALVENOR_LOG(Log::Error, "",
                     "The probability map no longer fits the label map; nothing was accepted");
        return false;
    }
    unsigned char const inside = (unsigned char)(currentObjectLabel(f) & 0xff);
    // The label after the object's, wrapped to 8 bits: 3 gives 4, and 255 gives 0.
    unsigned char const outside = (unsigned char)((inside + 1) & 0xff);
    TypedImage<unsigned char> const* snapshot = snapshotFrame(f, labels->elementCount());

    Eigen::Vector3i const extent = labels->dimensions();
    // The box of the run that made the probabilities: a preparation since may have moved the crop
    // box (the run's contour can cover the seeds that bounded it), and outside the run's box the
    // probability set holds no result.
    Eigen::Vector3i const first = m_resultOffset.cwiseMax(0).cwiseMin(extent);
    // `last` is exclusive. With an extent of 100, offset -5 and size 20 give the range 0 to 15;
    // offset 120 and size 10 give 100 to 100, an empty box rather than a reversed one.
    Eigen::Vector3i const last = (m_resultOffset + m_resultSize).cwiseMax(first).cwiseMin(extent);
    float const* p = probability->pointer();
    unsigned char* m = labels->pointer();
    // Advances with x in every pass, inside the box or not, so it stays the linear index of (x, y,
    // z).
    std::size_t i = 0;
    for (int z = 0; z < extent.z(); ++z)
        for (int y = 0; y < extent.y(); ++y)
            for (int x = 0; x < extent.x(); ++x, ++i) {
                bool const inBox = x >= first.x() && x < last.x() && y >= first.y() && y < last.y() &&
                                   z >= first.z() && z < last.z();
                bool const otherObject = snapshot && snapshot->pointer()[i] != inside;
                if (inBox)
                    m[i] = otherObject ? snapshot->pointer()[i] : (p[i] >= 0.5f ? inside : outside);
                else if (fullFrame)
                    m[i] = otherObject ? snapshot->pointer()[i] : outside;
            }
    // The voxels were written through a raw pointer, so the frame has to be told that its memory
    // changed.
    m_labels->get(f)->setDirtyMem();
    m_snapshot = m_labels->clone();
    return true;
}

// Binarises a copy, resamples it to cubic voxels, runs marching cubes, moves the vertices to world
// space, adapts the edge length to the export spacing and smooths. The stored probabilities stay
// as they are. Returns null when there is no result or a step up to the surface extraction fails.
std::unique_ptr<Mesh> GraphBasedSegmentation::extractSegmentation3D(double smoothness,
                                                                    double exportResolution,
                                                                    bool closeAnnotation) {
    if (!m_probability || m_probability->size() == 0) {
        KALVENOR_LOG(Log::Error, "", "No segmentation available");
        return nullptr;
    }
    WorkingCopy copy = binarisedCopy(*m_probability);
    if (!copy.image) return nullptr;
    Eigen::Vector3d spacing = copy.image->spacing();
    // Zero or a negative resolution selects the x spacing of the image before resampling.
    double const exportSpacing = exportResolution > 0 ? exportResolution : spacing.x();

    // Smoothness 3 gives 1, the last value without coarsening; 9 gives 2.
    double coarsening = smoothness / 6.0 + 0.5;
    double target;
    if (coarsening > 1) {
        // The factor enters three times under the cube root, so the target is the factor times the
        // geometric mean of the spacings. Spacings 1, 1, 8 with factor 2 give the cube root of 64,
        // which is 4.
        target = std::pow(spacing.y() * (spacing.x() * coarsening * coarsening) * coarsening * spacing.z(),
                          1.0 / 3.0);
    } else {
        coarsening = 1;
        target = std::pow(spacing.y() * spacing.x() * spacing.z(), 1.0 / 3.0);
    }
    if (!resample(copy, Eigen::Vector3d::Constant(target))) return nullptr;
    debug("Target resolution: " + number(target) + " x " + number(target) + " x " + number(target));
    debug("Export resolution: " + number(exportSpacing));
    TypedImage<float>& image = *copy.image;
    // Read again, with the size below, because the resampling changed the grid.
    spacing = image.spacing();
    Eigen::Vector3d const size = image.dimensions().cast<double>();
    // Zeros around the volume cap an object that reaches the image edge, where its surface would
    // otherwise stay open. This follows the resampling so that the zeros lie on the outermost
    // voxels of the final grid.
    if (closeAnnotation) zeroBorder(image, false);

    std::unique_ptr<Mesh> mesh = MarchingCubes::computeIsosurface(&image, 0.5f, true);
    if (!mesh) return nullptr;
    MeshProcessing::Cleaning::mergeCloseVertices(mesh.get(), 0.0, false);

    // Marching cubes puts the first voxel's centre at the origin; the pose wants the image centre there.
    Eigen::Matrix4d const toWorld = copy.set->matrix().inverse();
    // Four voxels of spacing 2 have centres at 0, 2, 4 and 6; the formula gives (2 - 0.5) · 2 = 3,
    // their middle.
    Eigen::Vector3d const centre = (size / 2.0 - Eigen::Vector3d::Constant(0.5)).cwiseProduct(spacing);
    std::vector<Eigen::Vector3d> vertices = mesh->vertices();
    for (Eigen::Vector3d& v : vertices) v = (toWorld * (v - centre).homogeneous()).head<3>();
    mesh->setVertices(std::move(vertices));
    // Normals depend on the vertex positions, so they follow the move to world space.
    mesh->computeVertexNormals(Mesh::SphereWeighted);

    double resolution = spacing.x() * coarsening;
    if (exportSpacing > resolution) {
        MeshProcessing::Remeshing::SimplificationSettings settings;
        settings.minEdgeLength = exportSpacing;
        settings.maxEdgeLength = exportSpacing;
        settings.keepBoundary = false;
        settings.keepSharpEdges = false;
        // No error limit: the edge length alone steers the simplification.
        settings.maxError = std::numeric_limits<double>::infinity();
        MeshProcessing::Remeshing::simplify(mesh.get(), settings, {});
    } else {
        int levels = 0;
        // Counts the halvings until the edge length is no longer above the export spacing: from 1
        // to 0.3 takes two (0.5, 0.25). Equal lengths give no level.
        while (resolution > exportSpacing) {
            resolution /= 2;
            ++levels;
        }
        MeshProcessing::Remeshing::subdivide(mesh.get(), levels);
    }
    // The product is cut to a whole number: smoothness 25 passes 2, and anything below 10 passes
    // 0.
    MeshProcessing::Remeshing::smooth(mesh.get(), int(smoothness * 0.1), MeshProcessing::Remeshing::Taubin);
    mesh->setName("Segmentation");
    return mesh;
}

// Traces the first slice of a binarised copy and returns one world-space point list per outline,
// sampled evenly along a closed spline. The result is empty when there is no segmentation or the
// copy or its resampling fails.
std::vector<std::vector<Eigen::Vector3d>> GraphBasedSegmentation::extractSegmentation2D(
    double smoothness, double exportResolution, bool closeAnnotation) {
    std::vector<std::vector<Eigen::Vector3d>> result;
    if (!m_probability || m_probability->size() == 0) {
        KALVENOR_LOG(Log::Error, "", "No segmentation available");
        return result;
    }
    WorkingCopy copy = binarisedCopy(*m_probability);
    if (!copy.image) return result;
    Eigen::Vector3d const original = copy.image->spacing();
    double const exportSpacing = exportResolution > 0 ? exportResolution : original.x();

    // Rounded to a whole factor, so coarsening starts at smoothness 9 (factor 2); 8 still gives 1
    // and keeps the grid.
    int const coarsening = int(smoothness / 6.0 + 0.5);
    if (coarsening > 1) {
        // A single slice keeps its z spacing, as there are no neighbours to merge it with.
        Eigen::Vector3d target(coarsening * original.x(), coarsening * original.y(),
                               copy.image->slices() == 1 ? original.z() : coarsening * original.z());
        if (!resample(copy, target)) return result;
        debug("Target resolution: " + number(target.x()) + " x " + number(target.y()) + " x " +
              number(target.z()));
    }
    debug("Export resolution: " + number(exportSpacing));
    TypedImage<float>& image = *copy.image;
    if (closeAnnotation) zeroBorder(image, true);

    int const W = image.width(), H = image.height();
    Eigen::Vector3d const spacing = image.spacing();
    // The tracer gets the first pixel's centre as origin: width 4 and spacing 2 put it at -3 and
    // the last at 3. The outlines are thus centred on the image and need only the pose.
    std::vector<MarchingSquares::Polyline> outlines;
    // The tracer reads W x H values of the first slice; the copy holds at least that many.
    if (image.channels() == 1 && image.elementCount() >= std::uint64_t(W) * std::uint64_t(H))
        MarchingSquares().run(
            image.pointer(), W, H, 0.5, outlines,
            MarchingSquares::Point((0.5 - W / 2.0) * spacing.x(), (0.5 - H / 2.0) * spacing.y()),
            MarchingSquares::Point(spacing.x(), spacing.y()));

    Eigen::Matrix4d const toWorld = copy.set->matrix().inverse();
    for (MarchingSquares::Polyline const& outline : outlines) {
        std::vector<Eigen::Vector3d> points;
        for (MarchingSquares::Point const& p : outline)
            points.push_back((toWorld * Eigen::Vector4d(p.x(), p.y(), 0, 1)).head<3>());
        Spline spline;
        spline.setPoints(points);
        // Repeating the first point closes the loop, so the curve length includes the last
        // stretch. An empty outline has no front to repeat.
        if (!points.empty()) spline.addPoint(points.front(), -1);
        double const length = spline.getCurveLength(0.0, 1.0);
        // Rounded to the nearest count: length 10.4 at spacing 1 gives 10. An outline shorter than
        // half the spacing gives 0 and is returned as an empty list.
        int const count = int(length / exportSpacing + 0.5);
        std::vector<Eigen::Vector3d> samples;
        for (int i = 0; i < count; ++i) {
            // One sample only: the curve's start.
            float const u = count > 1 ? float(i) / float(count - 1) : 0.0f;
            Eigen::Vector3d sample;
            // The spline coordinate is not proportional to distance, so each sample is placed by
            // arc length. `u` reaches 1 at the last sample, which falls on the closing point.
            spline.evaluate(spline.arcLengthToSplineCoord(u * length), sample);
            samples.push_back(sample);
        }
        result.push_back(std::move(samples));
    }
    return result;
}

}  // namespace Kalvenor
