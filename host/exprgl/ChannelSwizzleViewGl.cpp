/*
 * Turns a channel view into shader text: the operand's text, wrapped in a vec4, followed by a
 * swizzle of four letters built from the channel list.
 */
#include "host/exprgl/ChannelSwizzleViewGl.h"

#include "host/exprgl/Naming.h"

#include <algorithm>

namespace Kalvenor::ImageMath::internal {

std::string ChannelSwizzleViewGl::evalString(bool tag) const {
    if (tag) tagAndAssignNamesHelper(*this, "");
    std::vector<std::size_t> const& channels = channelList();
    if (channels.empty()) return "vec4(0.0)";
    // False keeps the names of the pass above; true would make the operand start a pass of its
    // own.
    return "vec4(" + operand().evalString(false) + ")." + swizzle(channels);
}

std::vector<GlExprInterface*> ChannelSwizzleViewGl::children() {
    return {&operand()};
}

std::vector<GlExprInterface const*> ChannelSwizzleViewGl::children() const {
    return {&operand()};
}

std::string ChannelSwizzleViewGl::swizzle(std::vector<std::size_t> const& channels) {
    static constexpr char components[] = {'x', 'y', 'z', 'w'};
    std::string text;
    for (std::size_t k = 0; k < 4; ++k) {
        // {1, 5} gives "ywww": entry 5 is clamped to component 3, then repeated.
        std::size_t const channel = channels.empty() ? 0 : channels[std::min(k, channels.size() - 1)];
        text += components[std::min<std::size_t>(channel, 3)];
    }
    return text;
}

}  // namespace Kalvenor::ImageMath::internal
