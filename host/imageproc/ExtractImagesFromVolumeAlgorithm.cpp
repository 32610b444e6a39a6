#include "host/imageproc/ExtractImagesFromVolumeAlgorithm.h"

#include <cstring>
#include <new>

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/VolumeSlicing.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ExtractImagesFromVolumeAlgorithm";

/// Slice `index` along `axis` of `volume`, element by element (every channel, any pixel type).
std::unique_ptr<MemImage> cutSlice(MemImage const& volume, int axis, int index) {
    Eigen::Vector2i const plane = VolumeSlicing::inPlaneAxes(axis);
    Eigen::Vector3i const dims = volume.dimensions();
    ImageDescriptor descriptor = volume.descriptor();
    descriptor.setDimensions({dims[plane.x()], dims[plane.y()], 1});
    Eigen::Vector3d const& spacing = volume.spacing();
    descriptor.setSpacing({spacing[plane.x()], spacing[plane.y()], spacing[axis]}, volume.isMetric());
    std::unique_ptr<MemImage> slice = MemImage::create(descriptor);
    if (!slice) return nullptr;

    std::size_t const pixelBytes = descriptor.typeSize() * std::size_t(descriptor.channels);
    auto const* source = static_cast<unsigned char const*>(volume.data());
    auto* target = static_cast<unsigned char*>(slice->data());
    Eigen::Vector3i voxel;
    voxel[axis] = index;
    for (int v = 0; v < descriptor.height; ++v)
        for (int u = 0; u < descriptor.width; ++u) {
            voxel[plane.x()] = u;
            voxel[plane.y()] = v;
            std::size_t const from =
                (std::size_t(voxel.z()) * std::size_t(dims.y()) + std::size_t(voxel.y())) *
                    std::size_t(dims.x()) +
                std::size_t(voxel.x());
            std::size_t const to = std::size_t(v) * std::size_t(descriptor.width) + std::size_t(u);
            std::memcpy(target + to * pixelBytes, source + from * pixelBytes, pixelBytes);
        }
    return slice;
}

}  // namespace

ExtractImagesFromVolumeAlgorithm::ExtractImagesFromVolumeAlgorithm(SharedImageSet* volume)
    : Algorithm(FrameSupport::listOf({volume})), m_volume(volume) {}

ExtractImagesFromVolumeAlgorithm::~ExtractImagesFromVolumeAlgorithm() = default;

bool ExtractImagesFromVolumeAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    return FrameSupport::createOnSingleSet<ExtractImagesFromVolumeAlgorithm>(data, algorithm);
}

void ExtractImagesFromVolumeAlgorithm::compute() {
    m_output.reset();
    if (!m_volume || m_volume->empty()) {
        FrameSupport::fail(*this, 3, kCategory, "No input volume");
        return;
    }
    int const sliceAxis = axis.value();
    if (sliceAxis < 0 || sliceAxis > 2) {
        FrameSupport::fail(*this, 2, kCategory, "Invalid axis " + std::to_string(sliceAxis));
        return;
    }
    SharedImage* frame = m_volume->get();
    MemImage const* volume = frame->mem();
    if (!volume) {
        FrameSupport::fail(*this, 1, kCategory, "The volume has no processor copy");
        return;
    }
    int const count = volume->dimensions()[sliceAxis];
    double const spacing = volume->spacing()[sliceAxis];
    try {
        auto output = m_volume->clone(SharedImageSet::EmptyCopy);
        for (int index = 0; index < count; ++index) {
            std::unique_ptr<MemImage> slice = cutSlice(*volume, sliceAxis, index);
            if (!slice) {
                FrameSupport::fail(*this, 1, kCategory, "Could not create slice " + std::to_string(index));
                return;
            }
            output->add(std::shared_ptr<Image>(std::move(slice)),
                        VolumeSlicing::sliceMatrix(frame->matrix(), sliceAxis, index, count, spacing));
        }
        m_output = std::move(output);
    } catch (std::bad_alloc const&) {
        FrameSupport::fail(*this, 1, kCategory, "Not enough memory");
        return;
    }
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList ExtractImagesFromVolumeAlgorithm::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
