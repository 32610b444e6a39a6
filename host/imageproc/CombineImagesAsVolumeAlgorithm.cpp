/*
 * Builds one volume out of equally shaped 2D frames. compute rejects missing frames, lets
 * checkFrames compare the rest with the first one, derives the volume's size and spacing from the
 * first frame's descriptor, copies each frame into its slice and wraps the volume in a new set.
 * The order of the frame list is the slice order, and only the first frame's matrix is used for
 * the pose.
 */
#include "host/imageproc/CombineImagesAsVolumeAlgorithm.h"

#include <algorithm>
#include <new>

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/VolumeSlicing.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "CombineImagesAsVolumeAlgorithm";

}  // namespace

CombineImagesAsVolumeAlgorithm::CombineImagesAsVolumeAlgorithm(std::vector<SharedImage*> const& frames,
                                                               double spacing)
    : m_frames(frames) {
    sliceSpacing.setValue(spacing);
}

CombineImagesAsVolumeAlgorithm::~CombineImagesAsVolumeAlgorithm() = default;

bool CombineImagesAsVolumeAlgorithm::checkFrames() {
    // Written as a negated comparison so that a NaN spacing is refused along with negative ones.
    if (axis.value() < 0 || axis.value() > 2 || !(sliceSpacing.value() >= 0.0)) {
        FrameSupport::fail(*this, 2, kCategory, "Invalid axis or slice spacing");
        return false;
    }
    // The first frame serves as the reference. Processor copies are not tested here but in
    // compute, as each slice is placed.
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
    // Null entries must be caught before checkFrames, which dereferences the frames.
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
    // For axis 1 the in-plane axes are 0 and 2, so 30 frames of 640 x 480 pixels make a volume of
    // 640 x 30 x 480.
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
            VolumeSlicing::placeSlice(*slice, *volume, stackAxis, index);
        }
        // Created after the last slice is placed, so a frame without a processor copy leaves no
        // output behind. The poses of later frames are not read: slices lie evenly spaced from the
        // first.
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
