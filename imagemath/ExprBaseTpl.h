#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "imagemath/ForwardDeclarations.h"
#include "imagemath/ImgOps.h"

namespace Kalvenor::ImageMath {

/// The empty first base of every expression node (over the node class itself). It carries the
/// builders: each copies its operands into a new node and returns the node by value, the written
/// left operand becoming the left child; the arguments stay untouched and usable. A number becomes
/// a `Scalar` of its own type. Include "imagemath/ImageMath.h" to use them.
template <typename Derived>
class ExprBaseTpl {
public:
    Derived const& derived() const { return static_cast<Derived const&>(*this); }

    /// The same tree over the images' memory copies, for the output pixel type U
    /// ("imagemath/MemConversion.h").
    template <typename U>
    auto convertToMemImgExpr() const {
        return internal::MemConversion<Derived>::template convert<U>(derived());
    }

    /// The same tree with every image-set leaf replaced by its image i ("imagemath/SharedConversion.h").
    auto convertToSharedImgExpr(unsigned long i) const {
        return internal::SharedConversion<Derived>::convert(derived(), i);
    }

    template <typename T>
    std::enable_if_t<std::is_arithmetic_v<T>, internal::BinaryOpTpl<ImgOps::greater, Derived, Scalar<T>>>
    operator>(T value) const {
        return {derived(), Scalar<T>(value), ImgOps::greater()};
    }

    template <typename T>
    std::enable_if_t<std::is_arithmetic_v<T>, internal::BinaryOpTpl<ImgOps::less, Derived, Scalar<T>>>
    operator<(T value) const {
        return {derived(), Scalar<T>(value), ImgOps::less()};
    }

    template <typename R>
    internal::BinaryOpTpl<ImgOps::binaryAnd, Derived, R> operator&(ExprBaseTpl<R> const& rhs) const {
        return {derived(), rhs.derived(), ImgOps::binaryAnd()};
    }

    template <typename R>
    internal::BinaryOpTpl<ImgOps::add, Derived, R> operator+(ExprBaseTpl<R> const& rhs) const {
        return {derived(), rhs.derived(), ImgOps::add()};
    }

    template <typename R>
    internal::BinaryOpTpl<ImgOps::minus, Derived, R> operator-(ExprBaseTpl<R> const& rhs) const {
        return {derived(), rhs.derived(), ImgOps::minus()};
    }

    template <typename R>
    internal::BinaryOpTpl<ImgOps::mult, Derived, R> operator*(ExprBaseTpl<R> const& rhs) const {
        return {derived(), rhs.derived(), ImgOps::mult()};
    }

    template <typename T>
    std::enable_if_t<std::is_arithmetic_v<T>, internal::BinaryOpTpl<ImgOps::divide, Derived, Scalar<T>>>
    operator/(T value) const {
        return {derived(), Scalar<T>(value), ImgOps::divide()};
    }

    /// Channels 0, 1 and 2, in that order.
    internal::ChannelSwizzleViewTpl<Derived> xyz() const { return channels({0, 1, 2}); }

    /// The channels of the list, in its order and with repeats allowed: channel k of the result is
    /// channel list[k] of this expression.
    internal::ChannelSwizzleViewTpl<Derived> channels(std::vector<std::size_t> const& list) const {
        return {derived(), list};
    }

    /// The sum over the channels, one channel of doubles.
    internal::ChannelReductionTpl<ImgOps::add, Derived> channelSum() const {
        return {derived(), ImgOps::add()};
    }

    /// The Euclidean length of the channel vector, one channel of doubles.
    internal::ChannelReductionTpl<ImgOps::length, Derived> channelLength() const {
        return {derived(), ImgOps::length()};
    }

protected:
    ExprBaseTpl() = default;
    ExprBaseTpl(ExprBaseTpl const&) = default;
    ExprBaseTpl& operator=(ExprBaseTpl const&) = default;
};

/// The larger of an expression and a number, per element.
template <typename E, typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
internal::BinaryOpTpl<ImgOps::max, E, Scalar<T>> max(ExprBaseTpl<E> const& expr, T value) {
    return {expr.derived(), Scalar<T>(value), ImgOps::max()};
}

/// The absolute value, per element.
template <typename E>
internal::UnaryOpTpl<ImgOps::abs, E> abs(ExprBaseTpl<E> const& expr) {
    return {expr.derived(), ImgOps::abs()};
}

/// An expression's values converted to the value type T (int, float or unsigned char).
template <typename T, typename E>
internal::CastWrapperTpl<E, T> cast(ExprBaseTpl<E> const& expr) {
    return internal::CastWrapperTpl<E, T>(expr.derived());
}

}  // namespace Kalvenor::ImageMath
