#pragma once

#include "host/exprgl/GlExprInterface.h"
#include "imagemath/ExprInterface.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace Kalvenor::ImageMath::internal {

/// Expression side of every channel view: the channel list (entry k is the operand channel that
/// becomes channel k of the view) and the descriptor, the operand's with as many channels as the
/// list has entries.
class ChannelSwizzleViewBase : public ExprInterface {
public:
    /// The operand's GL half, supplied by the node.
    virtual GlExprInterface& operand() = 0;
    virtual GlExprInterface const& operand() const = 0;

    std::vector<std::size_t> const& channelList() const { return m_channels; }

    ImageDescriptor imgDesc() const override {
        ImageDescriptor descriptor = operand().exprInterface().imgDesc();
        descriptor.channels = static_cast<int>(m_channels.size());
        return descriptor;
    }

protected:
    explicit ChannelSwizzleViewBase(std::vector<std::size_t> channels) : m_channels(std::move(channels)) {}
    ChannelSwizzleViewBase(ChannelSwizzleViewBase const&) = default;
    ChannelSwizzleViewBase& operator=(ChannelSwizzleViewBase const&) = delete;

    /// A view of more than four channels cannot be a GLSL value: processor only.
    DeviceStrategy limit() const {
        return m_channels.size() <= 4 ? DeviceStrategyGpuWhenResident : DeviceStrategyProcessor;
    }

private:
    std::vector<std::size_t> m_channels;
};

}  // namespace Kalvenor::ImageMath::internal
