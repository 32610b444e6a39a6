#include "host/ml/NormalizeNormalOperation.h"

#include <cmath>
#include <vector>

#include "host/core/threading/ParallelTeam.h"
#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/ImageProcessing.h"

namespace Kalvenor::ML {

NormalizeNormalOperation::NormalizeNormalOperation(bool perChannelValue, float epsilonValue)
    : Operation("NormalizeNormal"),
      perChannel("perChannel", perChannelValue, this, false),
      epsilon("epsilon", epsilonValue, this, false) {}

NormalizeNormalOperation::~NormalizeNormalOperation() = default;

std::unique_ptr<SharedImageSet> NormalizeNormalOperation::apply(SharedImageSet const& input) const {
    std::unique_ptr<SharedImageSet> output = emptyLike(input);
    std::vector<TypedImage<float>*> frames;
    int channels = 0;
    for (int i = 0; i < input.size(); ++i) {
        MemImage const* frame = input.mem(i);
        if (!frame) return fail("Frame " + std::to_string(i) + " has no image in memory");
        if (i > 0 && frame->channels() != channels)
            return fail("The frames of the set have different channel counts");
        channels = frame->channels();
        std::unique_ptr<TypedImage<float>> values =
            ImageProcessing::createFloat(*frame, ImageProcessing::OriginalValues);
        if (!values) return fail("Frame " + std::to_string(i) + " cannot be converted to float");
        frames.push_back(values.get());
        output->add(std::shared_ptr<Image>(std::move(values)), input.matrix(i));
    }
    if (frames.empty()) return output;

    // Statistics in double, in two passes (mean, then squared deviations) so that large offsets do
    // not cancel the variance away. Group g is channel g with "perChannel", else everything.
    // Non-finite values (NaN, infinities) stay out of both: one of them would make every result
    // NaN. They become 0, the mean, so the other values come out as for the set without them.
    std::size_t const groups = perChannel.value() ? std::size_t(channels) : 1u;
    auto groupOf = [&](std::uint64_t element) {
        return groups == 1 ? std::size_t(0) : std::size_t(element % std::uint64_t(channels));
    };
    struct Group {
        double count = 0.0, sum = 0.0, squares = 0.0, mean = 0.0, divisor = 1.0;
    };
    std::vector<Group> stats(groups);
    for (TypedImage<float> const* frame : frames) {
        float const* v = frame->pointer();
        for (std::uint64_t e = 0; e < frame->elementCount(); ++e) {
            if (!std::isfinite(v[e])) continue;
            stats[groupOf(e)].sum += v[e];
            stats[groupOf(e)].count += 1.0;
        }
    }
    for (Group& group : stats) group.mean = group.count > 0 ? group.sum / group.count : 0.0;
    for (TypedImage<float> const* frame : frames) {
        float const* v = frame->pointer();
        for (std::uint64_t e = 0; e < frame->elementCount(); ++e) {
            if (!std::isfinite(v[e])) continue;
            Group& group = stats[groupOf(e)];
            group.squares += (v[e] - group.mean) * (v[e] - group.mean);
        }
    }
    for (Group& group : stats) {
        double const deviation = group.count > 0 ? std::sqrt(group.squares / group.count) : 0.0;
        double const divisor = deviation + double(epsilon.value());
        group.divisor = divisor != 0.0 ? divisor : 1.0;  // a constant group is only centred
    }
    for (TypedImage<float>* frame : frames) {
        float* v = frame->pointer();
        std::uint64_t const n = frame->elementCount();
#pragma omp parallel for schedule(static) num_threads(Threading::ParallelTeam::size(std::int64_t(n)))
        for (std::int64_t e = 0; e < std::int64_t(n); ++e) {
            Group const& group = stats[groupOf(std::uint64_t(e))];
            v[e] = std::isfinite(v[e]) ? float((double(v[e]) - group.mean) / group.divisor) : 0.0f;
        }
    }
    return output;
}

}  // namespace Kalvenor::ML
