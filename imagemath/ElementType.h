#pragma once

#include "imagemath/ForwardDeclarations.h"
#include "imagemath/ImgOps.h"

#include <type_traits>

namespace Kalvenor::ImageMath::internal {

/// Whether the operator yields a truth value (stored as unsigned 8-bit 0 or 1).
template <typename Op>
inline constexpr bool yieldsTruthValue =
    std::is_same_v<Op, ImgOps::greater> || std::is_same_v<Op, ImgOps::less> || std::is_same_v<Op, ImgOps::binaryAnd>;

/// The type in which an operand kind produces its values on the processor, from which a binary
/// node's result pixel type follows; `void` when only known at run time.
template <typename E>
struct ElementType;

/// Image leaves of a fixed pixel type deliver doubles (stored values are read as double).
template <typename Container, typename T, bool B>
struct ElementType<Array<Container, T, B>> {
    using type = std::conditional_t<std::is_void_v<T>, void, double>;
};

template <typename T>
struct ElementType<Scalar<T>> {
    using type = T;
};

template <typename E, typename T>
struct ElementType<CastWrapperTpl<E, T>> {
    using type = T;
};

/// Truth values count as unsigned 8-bit; otherwise the common type of the operands' element types.
/// A left operand of run-time type makes the node's type a run-time one; a right operand of
/// run-time type beside a fixed left one leaves the left one's type.
template <typename Op, typename L, typename R>
struct ElementType<BinaryOpTpl<Op, L, R>> {
private:
    using Left = typename ElementType<L>::type;
    using Right = typename ElementType<R>::type;
    static auto common() {
        if constexpr (yieldsTruthValue<Op>) return static_cast<unsigned char>(0);
        else if constexpr (std::is_void_v<Left>) return;
        else if constexpr (std::is_void_v<Right>) return Left();
        else return decltype(std::declval<Left>() + std::declval<Right>())();
    }

public:
    using type = decltype(common());
};

template <typename E>
using ElementTypeT = typename ElementType<E>::type;

}  // namespace Kalvenor::ImageMath::internal
