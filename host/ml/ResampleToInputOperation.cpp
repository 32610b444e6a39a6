/*
 * Resamples a set onto the grid of the image set named by its ReferenceImageDataComponent. After
 * checking for that reference, apply runs ImageResamplingAlgorithm on a working copy and returns
 * the first image set of its output, without the component.
 */
#include "host/ml/ResampleToInputOperation.h"

#include "host/data/image/SharedImageSet.h"
#include "host/data/model/Data.h"
#include "host/imageproc/ImageResamplingAlgorithm.h"
#include "host/ml/ReferenceImageDataComponent.h"

namespace Kalvenor::ML {

ResampleToInputOperation::ResampleToInputOperation() : Operation("ResampleToInput") {}

ResampleToInputOperation::~ResampleToInputOperation() = default;

std::unique_ptr<SharedImageSet> ResampleToInputOperation::apply(SharedImageSet const& input) const {
    auto const* component = input.components().get<ReferenceImageDataComponent>();
    if (!component || !component->reference())
        return fail("The image set names no reference image to resample onto");
    // The resampler takes a set it could also change in place; it gets a working copy that shares
    // the pixels, and is told to make new frames.
    std::unique_ptr<SharedImageSet> source = input.clone(SharedImageSet::WorkingCopy);
    ImageResamplingAlgorithm resampling(source.get(), component->reference());
    resampling.createNewImage.setValue(true);
    // Labels are class numbers, so they must not be blended: halfway between labels 1 and 3,
    // linear interpolation would give 2, a different class.
    resampling.interpolationMode.setValue(input.modality() == Data::LABEL ? ImageResamplingAlgorithm::Nearest
                                                                          : ImageResamplingAlgorithm::Linear);
    resampling.compute();
    // Output is taken only at status 0; a run that succeeds but yields no image set also ends in
    // the failure below.
    std::unique_ptr<SharedImageSet> output =
        resampling.status() == 0 ? resampling.takeOutput().extractFirstImage(0, 0) : nullptr;
    if (!output) return fail("Resampling onto the reference image failed");
    // The component does not own its reference, so a result that kept it could outlive the set it
    // points to.
    if (auto* copied = output->components().get<ReferenceImageDataComponent>())
        output->components().remove(copied);
    return output;
}

}  // namespace Kalvenor::ML
