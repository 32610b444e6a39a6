#pragma once

#include "imagemath/Array.h"
#include "imagemath/BinaryOpTpl.h"
#include "imagemath/CastWrapperTpl.h"
#include "imagemath/Scalar.h"

/// A walk over the image leaves of a tree with their static types, for the checks that run once
/// per assignment before any pixel loop. Specialised per node kind.
namespace Kalvenor::ImageMath::internal {

/// Calls `visit(node, checkChannels)` for every image leaf below the node, left operand first, and
/// for the nodes that work across channels (channel views and reductions). Every image leaf is read
/// at the output's pixels; `checkChannels` is false below the nodes across channels, whose operands
/// have channels of their own.
template <typename E>
struct LeafWalk;

template <typename E, typename Visit>
void forEachLeaf(E const& expr, Visit&& visit, bool checkChannels = true) {
    LeafWalk<E>::run(expr, visit, checkChannels);
}

template <typename Container, typename T>
struct LeafWalk<Array<Container, T, false>> {
    template <typename Visit>
    static void run(Array<Container, T, false> const& leaf, Visit& visit, bool checkChannels) {
        visit(leaf, checkChannels);
    }
};

template <typename T>
struct LeafWalk<Scalar<T>> {
    template <typename Visit>
    static void run(Scalar<T> const&, Visit&, bool) {}
};

template <typename E, typename T>
struct LeafWalk<CastWrapperTpl<E, T>> {
    template <typename Visit>
    static void run(CastWrapperTpl<E, T> const& node, Visit& visit, bool checkChannels) {
        forEachLeaf(node.operandExpr(), visit, checkChannels);
    }
};

template <typename Op, typename L, typename R>
struct LeafWalk<BinaryOpTpl<Op, L, R>> {
    template <typename Visit>
    static void run(BinaryOpTpl<Op, L, R> const& node, Visit& visit, bool checkChannels) {
        forEachLeaf(node.left(), visit, checkChannels);
        forEachLeaf(node.right(), visit, checkChannels);
    }
};

}  // namespace Kalvenor::ImageMath::internal
