#pragma once

// The node templates, for headers that name them before they are defined.
namespace Kalvenor::ImageMath {

template <typename T>
class Scalar;
template <typename Container, typename T, bool B = false>
class Array;

namespace internal {
template <typename Op, typename L, typename R>
class BinaryOpTpl;
template <typename E, typename T>
class CastWrapperTpl;
template <typename E>
class ChannelSwizzleViewTpl;
template <typename Op, typename E>
class ChannelReductionTpl;
template <typename Op, typename E>
class UnaryOpTpl;

/// Rebuilds a tree over memory images (`MemConversion`) or over the images of one index of its
/// image sets (`SharedConversion`); specialised per node kind.
template <typename E>
struct MemConversion;
template <typename E>
struct SharedConversion;
}  // namespace internal

}  // namespace Kalvenor::ImageMath
