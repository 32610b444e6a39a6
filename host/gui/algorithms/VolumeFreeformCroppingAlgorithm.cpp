/*
 * Turns a drawn outline into a voxel mask by projecting every voxel centre into the viewport and
 * looking it up in a filled raster of the outline. `addSelectionMask` does all the work and merges
 * each further outline into `m_selection`, whose image also backs the focused frame's mask.
 * `compute` merely reports whether a selection exists, so an outline has to be added before it.
 * Once `takeSelection` or `takeOutput` has moved the selection out, `compute` reports 2 and the
 * next outline starts afresh.
 */
#include "host/gui/algorithms/VolumeFreeformCroppingAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/gui/views/ViewState.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "VolumeFreeformCroppingAlgorithm";
constexpr unsigned char kSelected = 255;
/// A homogeneous coordinate at or below this is at or behind the camera.
constexpr double kMinimumW = 1e-12;

// A null set, a missing frame and a single slice all give false.
bool hasVolume(SharedImageSet const* image) {
    Image const* frame = image ? image->img(-1) : nullptr;
    return frame && frame->descriptor().slices > 1;
}

/// The outline filled into a viewport-sized raster, rows from the top: 1 inside, 0 outside. Pixel
/// (i, j) has its centre at the centred viewport point (i - (W - 1) / 2, j - (H - 1) / 2), so it
/// covers the window position (x0 + i, y0 + H - j).
std::vector<unsigned char> rasterise(Spline const& outline, int width, int height) {
    // Widening before the multiplication keeps large viewports from overflowing int.
    std::vector<unsigned char> raster(std::size_t(width) * std::size_t(height), 0);
    outline.convertToLabelMap(raster.data(), width, height, Eigen::Vector3d::Ones(), 1, 0, true);
    return raster;
}

}  // namespace

bool VolumeFreeformCroppingAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const images = data.getImages();
    if (data.size() != 1 || images.size() != 1 || !hasVolume(images.front())) return false;
    // With a null `algorithm` the call only tests the data and creates nothing.
    if (algorithm) *algorithm = new VolumeFreeformCroppingAlgorithm(images.front());
    return true;
}

VolumeFreeformCroppingAlgorithm::VolumeFreeformCroppingAlgorithm(SharedImageSet* image)
    : Algorithm(DataList({image})), m_image(image) {}

VolumeFreeformCroppingAlgorithm::~VolumeFreeformCroppingAlgorithm() = default;

bool VolumeFreeformCroppingAlgorithm::addSelectionMask(Spline const& outline, GL::ViewState const& viewState,
                                                       Selection selection) {
    if (!hasVolume(m_image)) {
        KALVENOR_LOG(Log::Error, kCategory, "Freeform cropping needs a volume");
        return false;
    }
    int const width = viewState.width(), height = viewState.height();
    if (width <= 0 || height <= 0) {
        KALVENOR_LOG(Log::Error, kCategory, "Freeform cropping needs a view with a viewport");
        return false;
    }
    SharedImage* frame = m_image->get(-1);
    ImageDescriptor descriptor(UnsignedByte, frame->descriptor().dimensions(), 1);
    descriptor.setSpacing(frame->descriptor().spacing, frame->descriptor().isMetric);
    std::vector<unsigned char> const raster = rasterise(outline, width, height);

    // Voxel (i, j, k) to clip coordinates is affine in the indices: clip = C (i, j, k, 1).
    Eigen::Matrix4d pixelToImage = Eigen::Matrix4d::Identity();
    pixelToImage.topLeftCorner<3, 3>() = descriptor.spacing.asDiagonal();
    pixelToImage.block<3, 1>(0, 3) = descriptor.pixelToImage(Eigen::Vector3d::Zero());
    // Applied right to left: voxel index to image, to world, to clip space. The division by w has
    // to wait for each voxel, since w can vary across the volume.
    Eigen::Matrix4d const toClip = viewState.worldToNdcMatrix() * frame->matrixToWorld() * pixelToImage;
    unsigned char const inside = selection == Inside ? kSelected : 0;
    unsigned char const outside = selection == Inside ? 0 : kSelected;

    auto marks = TypedImage<unsigned char>::create(descriptor);
    unsigned char* values = marks->pointer();
    Eigen::Vector3i const size = descriptor.dimensions();
    // The product is taken in 64 bits because 2048 x 2048 x 2048 voxels already exceed an int.
    int const team = Threading::ParallelTeam::size(size.cast<std::int64_t>().prod());
#pragma omp parallel for num_threads(team)
    // Threads share only data they read, and each voxel writes its own element, so no locking is
    // needed.
    for (int k = 0; k < size.z(); ++k)
        for (int j = 0; j < size.y(); ++j)
            for (int i = 0; i < size.x(); ++i) {
                Eigen::Vector4d const clip = toClip * Eigen::Vector4d(i, j, k, 1.0);
                bool in = false;
                if (clip.w() > kMinimumW) {
                    // The raster pixel whose centre lies nearest to the window position.
                    double const column = std::floor((clip.x() / clip.w() + 1.0) * 0.5 * width + 0.5);
                    // NDC y points up while raster rows run down, hence the subtraction. For a 512
                    // x 512 viewport, NDC (0, 0) gives column 256 and row 256; y = 1 gives row 0,
                    // and x = 1 gives column 512, which the range test rejects. That test runs on
                    // doubles, so no negative or huge value reaches the cast to an index.
                    double const row = std::floor(height - (clip.y() / clip.w() + 1.0) * 0.5 * height + 0.5);
                    in = column >= 0 && column < width && row >= 0 && row < height &&
                         raster[std::size_t(row) * std::size_t(width) + std::size_t(column)] != 0;
                }
                // x varies fastest, then y, then z: in a 4 x 3 slice layout, voxel (1, 2, 1) lands
                // at 1 + 4 * (2 + 3 * 1) = 21.
                values[std::size_t(i) +
                       std::size_t(size.x()) * (std::size_t(j) + std::size_t(size.y()) * k)] =
                    in ? inside : outside;
            }

    if (m_selection) {
        // A later outline cuts what the earlier ones left.
        auto const* earlier = static_cast<TypedImage<unsigned char> const*>(m_selection->mem(0));
        // With only 0 and 255 present, the minimum is a logical AND. Both images are read at the
        // same index, so the focused frame must keep the size it had for the earlier outline.
        for (std::size_t v = 0; v < std::size_t(marks->elementCount()); ++v)
            values[v] = std::min(values[v], earlier->pointer()[v]);
    }
    auto selected = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(marks)));
    selected->setMatrix(frame->matrix());
    m_selection = std::make_unique<SharedImageSet>(selected);
    frame->setMask(std::make_shared<ExplicitMask>(selected));
    return true;
}

std::unique_ptr<SharedImageSet> VolumeFreeformCroppingAlgorithm::takeSelection() {
    return std::move(m_selection);
}

void VolumeFreeformCroppingAlgorithm::compute() {
    setStatus(m_selection ? 0 : 2);
}

OwningDataList VolumeFreeformCroppingAlgorithm::takeOutput() {
    OwningDataList output;
    if (m_selection) output.add(std::move(m_selection));
    return output;
}

}  // namespace Kalvenor
