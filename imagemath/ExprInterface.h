#pragma once

#include "host/data/image/ImageDescriptor.h"

#include <cstdint>

namespace Kalvenor::ImageMath {

/// Where an expression may be computed, compared by numeric value (a tree reports the smallest over
/// its leaves). For one target image, with the target leaf's strategy and the expression's:
/// - 0: as the target's, always the processor; as the expression's, the processor;
/// - 1: as the target's, the expression's strategy decides; as the expression's, the GPU;
/// - 2: as the target's, the expression's strategy decides; as the expression's, the GPU when the
///   target image already has a GPU copy, otherwise the processor.
enum DeviceStrategy : std::int32_t {
    DeviceStrategyProcessor = 0,
    DeviceStrategyGpu = 1,
    DeviceStrategyGpuWhenResident = 2,
};

/// The expression face of every node: what the result looks like, how many images it spans and
/// where it may be computed. All queries are const, need no calling order and may run on several
/// threads at once.
class ExprInterface {
public:
    virtual ~ExprInterface() = default;

    /// Pixel type, size, channels, spacing, shift and scale of the result.
    virtual ImageDescriptor imgDesc() const = 0;
    /// Number of images the expression spans: the largest over its leaves, a constant counting 0.
    virtual int numImgs() const = 0;
    /// The smallest strategy over the leaves, a constant counting 2.
    virtual DeviceStrategy deviceStrategy() const = 0;

protected:
    ExprInterface() = default;
    ExprInterface(ExprInterface const&) = default;
    ExprInterface& operator=(ExprInterface const&) = default;
};

}  // namespace Kalvenor::ImageMath
