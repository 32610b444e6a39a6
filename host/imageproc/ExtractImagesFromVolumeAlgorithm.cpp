/*
 * Splits a volume into a set of 2D slices, each with its own pose. A run drops the previous
 * output, checks the input and the axis, then cuts and poses one slice per index through
 * VolumeSlicing. The new set becomes the output only when it is complete, and takeOutput then
 * gives it away.
 */
#include "host/imageproc/ExtractImagesFromVolumeAlgorithm.h"

#include <new>

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/VolumeSlicing.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ExtractImagesFromVolumeAlgorithm";

}  // namespace

ExtractImagesFromVolumeAlgorithm::ExtractImagesFromVolumeAlgorithm(SharedImageSet* volume)
    : Algorithm(FrameSupport::listOf({volume})), m_volume(volume) {}

ExtractImagesFromVolumeAlgorithm::~ExtractImagesFromVolumeAlgorithm() = default;

bool ExtractImagesFromVolumeAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    return FrameSupport::createOnSingleSet<ExtractImagesFromVolumeAlgorithm>(data, algorithm);
}

void ExtractImagesFromVolumeAlgorithm::compute() {
    // Cleared before the checks, so a refused run cannot leave the slices of an earlier one
    // behind.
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
    // The extent along the axis is the number of slices: a 256 x 256 x 40 volume gives 40 along
    // axis 2 and 256 along axis 0.
    int const count = volume->dimensions()[sliceAxis];
    double const spacing = volume->spacing()[sliceAxis];
    try {
        // Filled as a local, so an early return or a failed allocation discards the partial set.
        auto output = m_volume->clone(SharedImageSet::EmptyCopy);
        for (int index = 0; index < count; ++index) {
            std::unique_ptr<MemImage> slice = VolumeSlicing::cutSlice(*volume, sliceAxis, index);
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
    // Emitted last, when status and output are both in place for whoever reacts to it.
    outputChanged.emitSignal();
}

OwningDataList ExtractImagesFromVolumeAlgorithm::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
