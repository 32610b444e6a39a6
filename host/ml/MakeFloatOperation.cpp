/*
 * Converts a set frame by frame into new float images, stopping at the first frame that has no
 * memory image or cannot be converted, so the caller gets either a complete set or null.
 */
#include "host/ml/MakeFloatOperation.h"

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/ImageProcessing.h"

namespace Kalvenor::ML {

MakeFloatOperation::MakeFloatOperation() : Operation("MakeFloat") {}

MakeFloatOperation::~MakeFloatOperation() = default;

std::unique_ptr<SharedImageSet> MakeFloatOperation::apply(SharedImageSet const& input) const {
    std::unique_ptr<SharedImageSet> output = emptyLike(input);
    for (int i = 0; i < input.size(); ++i) {
        MemImage const* frame = input.mem(i);
        if (!frame) return fail("Frame " + std::to_string(i) + " has no image in memory");
        std::unique_ptr<TypedImage<float>> converted =
            ImageProcessing::createFloat(*frame, ImageProcessing::OriginalValues);
        if (!converted) return fail("Frame " + std::to_string(i) + " cannot be converted to float");
        // The matrix has to be handed over with each frame, since the set from emptyLike starts
        // without frames.
        output->add(std::shared_ptr<Image>(std::move(converted)), input.matrix(i));
    }
    return output;
}

}  // namespace Kalvenor::ML
