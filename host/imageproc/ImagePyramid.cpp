/*
 * Builds a stack of images, each about half the size of the one before it, and carries pixel
 * values back from a smaller level to the next larger one. The levels are made in order, since
 * size, spacing, pixels and pose of each come from its predecessor. Going down, blocks of pixels
 * are averaged; going up, values are interpolated linearly; label mode picks single pixels in both
 * directions, so no new label values arise. Propagation relies on the same halving rule as
 * creation, and needs the levels to have been created first.
 */
#include "host/imageproc/ImagePyramid.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/image/SharedImage.h"
#include "host/imageproc/LinearSampling.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ImageProcessing";

/// Sizes of the level below: halved axes round up, axes of extent 1 stay.
Eigen::Vector3i coarserSize(Eigen::Vector3i const& size, bool halveSlices) {
    // Rounding up keeps a last unpaired pixel: extent 5 gives 3, 4 gives 2, and 1 stays 1. Extents
    // below 1 are not handled here.
    Eigen::Vector3i next = size;
    for (int axis = 0; axis < 3; ++axis) {
        if (axis == 2 && !halveSlices) continue;
        next[axis] = (size[axis] + 1) / 2;
    }
    return next;
}

/// Whether an axis was halved from `fine` to `coarse`.
Eigen::Vector3i halvedAxes(Eigen::Vector3i const& fine, Eigen::Vector3i const& coarse) {
    // Each component is 1 or 0, so the sum counts the halved axes; a sum of 0 means that the image
    // cannot shrink further.
    return Eigen::Vector3i(fine[0] != coarse[0], fine[1] != coarse[1], fine[2] != coarse[2]);
}

template <typename T>
T fromDouble(double value) {
    if constexpr (std::is_floating_point_v<T>) {
        return T(value);
    } else {
        // Integer types round to nearest with halves away from zero, so a mean of 10.5 is stored
        // as 11. The clamp comes before the cast because converting an out-of-range double to an
        // integer is undefined.
        double const rounded = std::round(value);
        double const low = double(std::numeric_limits<T>::lowest()),
                     high = double(std::numeric_limits<T>::max());
        return T(std::clamp(rounded, low, high));
    }
}

/// One level down: every coarse pixel from the fine pixels it covers.
template <typename T>
void shrink(TypedImage<T> const& fine, TypedImage<T>& coarse, Eigen::Vector3i const& halved, bool labelMode) {
    int const channels = fine.channels();
    int const fw = fine.width(), fh = fine.height(), fd = fine.slices();
    int const cw = coarse.width(), ch = coarse.height(), cd = coarse.slices();
    // An axis that was not halved has step 1, so its blocks are one pixel thick and coarse and
    // fine indices agree.
    int const sx = halved[0] ? 2 : 1, sy = halved[1] ? 2 : 1, sz = halved[2] ? 2 : 1;
#pragma omp parallel for schedule(static) \
    num_threads(Threading::ParallelTeam::size(std::int64_t(fw) * fh * fd * channels))
    for (int z = 0; z < cd; ++z) {
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                for (int c = 0; c < channels; ++c) {
                    if (labelMode) {
                        // Takes the block's first pixel, because a mean of labels 2 and 4 would
                        // invent label 3.
                        coarse.setValue(fine.value(x * sx, y * sy, z * sz, c), x, y, z, c);
                        continue;
                    }
                    double sum = 0.0;
                    int count = 0;
                    for (int dz = 0; dz < sz; ++dz)
                        for (int dy = 0; dy < sy; ++dy)
                            for (int dx = 0; dx < sx; ++dx) {
                                int const px = x * sx + dx, py = y * sy + dy, pz = z * sz + dz;
                                // With an odd extent the last block sticks out: at width 5, coarse
                                // pixel 2 covers fine pixels 4 and 5, and 5 does not exist. The
                                // mean is then taken over the pixels counted; the first pixel of a
                                // block is always inside, so count is at least 1.
                                if (px >= fw || py >= fh || pz >= fd) continue;
                                sum += double(fine.value(px, py, pz, c));
                                ++count;
                            }
                    coarse.setValue(fromDouble<T>(sum / count), x, y, z, c);
                }
            }
        }
    }
}

/// The coarse level's continuous coordinate along one axis for fine pixel `p`: coarse pixel k sits
/// at fine coordinate 2k + 0.5 on a halved axis.
inline double coarseCoordinate(int p, bool halved) {
    // Fine pixels 0, 1, 2 and 3 map to -0.25, 0.25, 0.75 and 1.25. The first lies outside the
    // coarse image, so whatever samples there must cope with positions beyond the ends.
    return halved ? (double(p) - 0.5) / 2.0 : double(p);
}

/// The value of the pixel nearest to (x, y, z), the position first clamped to the image
/// (`interpolatedValue` with `Nearest` and `ClampToImage`).
template <typename T>
double nearestValue(TypedImage<T> const& image, int channel, double x, double y, double z) {
    auto nearest = [](double position, int size) {
        double const clamped = std::clamp(position, 0.0, double(size - 1));
        // Fine pixels 2k and 2k + 1 arrive as k - 0.25 and k + 0.25, and both round to k. Each
        // label thus returns to exactly the block it was taken from.
        return std::min(int(std::floor(clamped + 0.5)), size - 1);
    };
    return double(image.value(nearest(x, image.width()), nearest(y, image.height()),
                              nearest(z, image.slices()), channel));
}

/// One level up: every fine pixel from the coarse level at its position (linear interpolation with
/// per-axis tables, see `LinearSampling`).
template <typename T>
void enlarge(TypedImage<T> const& coarse, TypedImage<T>& fine, Eigen::Vector3i const& halved,
             bool labelMode) {
    int const channels = fine.channels();
    int const fw = fine.width(), fh = fine.height(), fd = fine.slices();
    if (labelMode) {
#pragma omp parallel for schedule(static) \
    num_threads(Threading::ParallelTeam::size(std::int64_t(fw) * fh * fd * channels))
        for (int z = 0; z < fd; ++z) {
            double const cz = coarseCoordinate(z, halved[2]);
            for (int y = 0; y < fh; ++y) {
                double const cy = coarseCoordinate(y, halved[1]);
                for (int x = 0; x < fw; ++x) {
                    double const cx = coarseCoordinate(x, halved[0]);
                    for (int c = 0; c < channels; ++c)
                        fine.setValue(fromDouble<T>(nearestValue(coarse, c, cx, cy, cz)), x, y, z, c);
                }
            }
        }
        return;
    }
    // A coordinate depends on one axis only, so each table is computed once per axis and then
    // shared read-only by the threads. Fine pixel 1 on a halved axis, at 0.25, blends coarse
    // pixels 0 and 1 with weights 0.75 and 0.25.
    LinearSampling::Axis const xs =
        LinearSampling::axis(fw, coarse.width(), [&](int p) { return coarseCoordinate(p, halved[0]); });
    LinearSampling::Axis const ys =
        LinearSampling::axis(fh, coarse.height(), [&](int p) { return coarseCoordinate(p, halved[1]); });
    LinearSampling::Axis const zs =
        LinearSampling::axis(fd, coarse.slices(), [&](int p) { return coarseCoordinate(p, halved[2]); });
#pragma omp parallel for schedule(static) \
    num_threads(Threading::ParallelTeam::size(std::int64_t(fw) * fh * fd * channels))
    for (int z = 0; z < fd; ++z)
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < fw; ++x)
                for (int c = 0; c < channels; ++c)
                    fine.setValue(fromDouble<T>(LinearSampling::value(coarse, c, xs, std::size_t(x), ys,
                                                                      std::size_t(y), zs, std::size_t(z))),
                                  x, y, z, c);
}

/// The pose of the coarse level: its pixel k lies where fine pixels 2k and 2k + 1 average.
Eigen::Matrix4d coarseMatrix(SharedImage const& fine, Eigen::Vector3i const& coarseSize,
                             Eigen::Vector3i const& halved) {
    // The offset makes up for the rounding up of odd extents. Fine extent 5 becomes 3 coarse
    // pixels spanning 6 fine ones, which moves the centre by 3 - 2.5 = 0.5 fine pixels; an even
    // extent gives 0. The translation is applied on the right, hence along the image's own axes,
    // and the result is inverted back from the to-world direction.
    Eigen::Vector3d const spacing = fine.descriptor().spacing;
    Eigen::Vector3d const fineSize = fine.descriptor().dimensions().cast<double>();
    Eigen::Vector3d offset = Eigen::Vector3d::Zero();
    for (int axis = 0; axis < 3; ++axis)
        if (halved[axis]) offset[axis] = (double(coarseSize[axis]) - fineSize[axis] / 2.0) * spacing[axis];
    Eigen::Affine3d toWorld(fine.matrixToWorld());
    toWorld.translate(offset);
    return toWorld.inverse().matrix();
}

}  // namespace

// The image is kept as a plain pointer and not owned, so it must outlive the pyramid's use of it.
ImagePyramid::ImagePyramid(SharedImage* image, bool labelMode, bool shareFirstLevel, bool halveSlices)
    : m_image(image),
      m_labelMode(labelMode),
      m_shareFirstLevel(shareFirstLevel),
      m_halveSlices(halveSlices) {}

ImagePyramid::~ImagePyramid() = default;

// Returns the number of levels made, which can be less than `count`: a 5 x 1 x 1 image ends after
// extents 5, 3, 2 and 1, so after four levels. A `count` below 1 still yields level 0. Calling it
// again drops the previous levels, so pointers obtained from `level` must not be kept across
// calls.
int ImagePyramid::createLevels(int count) {
    m_levels.clear();
    m_owned.clear();
    if (!m_image || !m_image->mem()) return 0;
    if (m_shareFirstLevel) {
        m_levels.push_back(m_image);
    } else {
        // Level 0 becomes a copy here, so propagating up to it leaves the source image's pixels
        // alone; with a shared first level they are overwritten.
        std::shared_ptr<SharedImage> copy = m_image->clone();
        if (!copy) return 0;
        m_owned.push_back(copy);
        m_levels.push_back(copy.get());
    }
    while (int(m_levels.size()) < count) {
        SharedImage& fine = *m_levels.back();
        Eigen::Vector3i const fineSize = fine.descriptor().dimensions();
        Eigen::Vector3i const size = coarserSize(fineSize, m_halveSlices);
        Eigen::Vector3i const halved = halvedAxes(fineSize, size);
        if (halved.sum() == 0) break;

        MemImage const& fineMem = *fine.mem();
        // Starting from the fine descriptor keeps pixel type and channels equal, which the static
        // cast to the fine image's type below depends on.
        ImageDescriptor descriptor = fineMem.descriptor();
        descriptor.setDimensions(size);
        Eigen::Vector3d spacing = descriptor.spacing;
        for (int axis = 0; axis < 3; ++axis)
            if (halved[axis]) spacing[axis] *= 2.0;
        descriptor.setSpacing(spacing, descriptor.isMetric);
        std::unique_ptr<MemImage> coarse = MemImage::create(descriptor);
        // The levels finished so far stay usable and are counted in the return value.
        if (!coarse) break;
        ImageProcessing::withTyped(fineMem, [&](auto const& typedFine) {
            using Typed = std::decay_t<decltype(typedFine)>;
            shrink(typedFine, static_cast<Typed&>(*coarse), halved, m_labelMode);
        });
        auto level = std::make_shared<SharedImage>(std::move(coarse));
        level->setMatrix(coarseMatrix(fine, size, halved));
        m_owned.push_back(level);
        m_levels.push_back(level.get());
    }
    return int(m_levels.size());
}

SharedImage* ImagePyramid::level(int index) const {
    return index >= 0 && index < int(m_levels.size()) ? m_levels[std::size_t(index)] : nullptr;
}

// Overwrites level `index` - 1 with values from level `index`, one step only. To bring a change
// from level 3 to level 0, call it with 3, 2 and 1 in that order. Level 0 has nothing above it, so
// an index below 1 or past the end does nothing and logs nothing.
void ImagePyramid::propagateUp(int index) {
    if (index < 1 || index >= int(m_levels.size())) return;
    SharedImage& fine = *m_levels[std::size_t(index - 1)];
    SharedImage& coarse = *m_levels[std::size_t(index)];
    MemImage* fineMem = fine.mem();
    MemImage const* coarseMem = coarse.mem();
    // The images may have changed since the levels were created. Type and channels must agree for
    // the cast and the channel loop, and the sizes must still follow the halving rule for the
    // coordinate mapping to hold.
    if (!fineMem || !coarseMem || fineMem->pixelType() != coarseMem->pixelType() ||
        fineMem->channels() != coarseMem->channels() ||
        coarserSize(fineMem->dimensions(), m_halveSlices) != coarseMem->dimensions()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "ImagePyramid: level " + std::to_string(index) +
                         " no longer fits the level above it; nothing propagated");
        return;
    }
    Eigen::Vector3i const halved = halvedAxes(fineMem->dimensions(), coarseMem->dimensions());
    ImageProcessing::withTyped(*fineMem, [&](auto& typedFine) {
        using Typed = std::decay_t<decltype(typedFine)>;
        enlarge(static_cast<Typed const&>(*coarseMem), typedFine, halved, m_labelMode);
    });
    fine.setDirtyMem();
}

}  // namespace Kalvenor
