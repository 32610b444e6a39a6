#pragma once

#include "host/exprgl/InnerNodeGl.h"

#include <cstddef>
#include <vector>

namespace Kalvenor::ImageMath::internal {

/// GL half of every channel view: a swizzle of the operand's value taken as a float 4-vector.
///
/// Channel k of the view is operand channel list[k]. The result is a float 4-vector; a list of
/// fewer than four entries repeats its last entry on the remaining components, as the processor
/// reads a channel beyond the list from the last entry. A GLSL value has only four components, so
/// an entry above 3 reads component 3 (for a coordinate leaf the homogeneous 1, as on the
/// processor); views of images with more than four channels never reach the GPU, their leaves
/// being processor-only.
class ChannelSwizzleViewGl : public InnerNodeGl {
public:
    /// The operand and the channel list, supplied by the node.
    virtual GlExprInterface& operand() = 0;
    virtual GlExprInterface const& operand() const = 0;
    virtual std::vector<std::size_t> const& channelList() const = 0;

    std::string evalString(bool tag) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<GlExprInterface const*> children() const override;

    /// The swizzle selecting `channels` from a 4-vector, padded to four components: {0, 0, 0} gives
    /// "xxxx", {2, 0} gives "zxxx".
    static std::string swizzle(std::vector<std::size_t> const& channels);

protected:
    ChannelSwizzleViewGl() = default;
    ChannelSwizzleViewGl(ChannelSwizzleViewGl const&) = default;
    ChannelSwizzleViewGl& operator=(ChannelSwizzleViewGl const&) = delete;
};

}  // namespace Kalvenor::ImageMath::internal
