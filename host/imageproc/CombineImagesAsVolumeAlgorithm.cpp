#include "host/imageproc/CombineImagesAsVolumeAlgorithm.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/VolumeSlicing.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "CombineImagesAsVolumeAlgorithm";

/// Writes the 2D `slice` into `volume` at `index` along `axis`, element by element.
void placeSlice(MemImage const& slice, MemImage& volume, int axis, int index) {
    Eigen::Vector2i const plane = VolumeSlicing::inPlaneAxes(axis);
    Eigen::Vector3i const dims = volume.dimensions();
    std::size_t const pixelBytes = volume.descriptor().typeSize() * std::size_t(volume.channels());
    auto const* source = static_cast<unsigned char const*>(slice.data());
    auto* target = static_cast<unsigned char*>(volume.data());
    Eigen::Vector3i voxel;
    voxel[axis] = index;
    for (int v = 0; v < slice.height(); ++v)
        for (int u = 0; u < slice.width(); ++u) {
            voxel[plane.x()] = u;
            voxel[plane.y()] = v;
            std::size_t const to = (std::size_t(voxel.z()) * std::size_t(dims.y()) + std::size_t(voxel.y())) *
                                       std::size_t(dims.x()) +
                                   std::size_t(voxel.x());
            std::size_t const from = std::size_t(v) * std::size_t(slice.width()) + std::size_t(u);
            std::memcpy(target + to * pixelBytes, source + from * pixelBytes, pixelBytes);
        }
}

}  // namespace

CombineImagesAsVolumeAlgorithm::CombineImagesAsVolumeAlgorithm(std::vector<SharedImage*> const& frames,
                                                               double spacing)
    : m_frames(frames) {
    sliceSpacing.setValue(spacing);
}

CombineImagesAsVolumeAlgorithm::~CombineImagesAsVolumeAlgorithm() = default;

bool CombineImagesAsVolumeAlgorithm::checkFrames() {
    if (axis.value() < 0 || axis.value() > 2 || !(sliceSpacing.value() >= 0.0)) {
        FrameSupport::fail(*this, 2, kCategory, "Invalid axis or slice spacing");
        return false;
    }
    Image const* first = m_frames.front()->img();
    for (SharedImage const* frame : m_frames) {
        Image const* image = frame->img();
        if (image->slices() != 1 || !image->compatible(*first, false, true, true)) {
            FrameSupport::fail(*this, 2, kCategory,
                               "The frames must be 2D and alike in size, type and channels");
            return false;
        }
    }
    return true;
}

void CombineImagesAsVolumeAlgorithm::compute() {
    m_output.reset();
    if (m_frames.empty() || std::find(m_frames.begin(), m_frames.end(), nullptr) != m_frames.end()) {
        FrameSupport::fail(*this, 3, kCategory, "No frames to combine");
        return;
    }
    if (!checkFrames()) return;
    int const stackAxis = axis.value();
    int const count = int(m_frames.size());
    SharedImage const& first = *m_frames.front();
    ImageDescriptor descriptor = first.descriptor();
    double const spacingAlongAxis =
        sliceSpacing.value() > 0.0 ? sliceSpacing.value() : descriptor.spacing.z();
    Eigen::Vector2i const plane = VolumeSlicing::inPlaneAxes(stackAxis);
    Eigen::Vector3i dims;
    dims[plane.x()] = descriptor.width;
    dims[plane.y()] = descriptor.height;
    dims[stackAxis] = count;
    Eigen::Vector3d spacing;
    spacing[plane.x()] = descriptor.spacing.x();
    spacing[plane.y()] = descriptor.spacing.y();
    spacing[stackAxis] = spacingAlongAxis;
    descriptor.setDimensions(dims);
    descriptor.setSpacing(spacing, descriptor.isMetric);
    try {
        std::unique_ptr<MemImage> volume = MemImage::create(descriptor);
        if (!volume) {
            FrameSupport::fail(*this, 1, kCategory, "Could not create the volume");
            return;
        }
        for (int index = 0; index < count; ++index) {
            MemImage const* slice = m_frames[std::size_t(index)]->mem();
            if (!slice) {
                FrameSupport::fail(*this, 1, kCategory,
                                   "Frame " + std::to_string(index) + " has no processor copy");
                return;
            }
            placeSlice(*slice, *volume, stackAxis, index);
        }
        m_output = std::make_unique<SharedImageSet>();
        m_output->add(std::shared_ptr<Image>(std::move(volume)),
                      VolumeSlicing::volumeMatrix(first.matrix(), stackAxis, 0, count, spacingAlongAxis));
    } catch (std::bad_alloc const&) {
        FrameSupport::fail(*this, 1, kCategory, "Not enough memory");
        return;
    }
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList CombineImagesAsVolumeAlgorithm::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
