#pragma once

#include "imagemath/ChannelReductionTpl.h"
#include "imagemath/ChannelSwizzleViewTpl.h"
#include "imagemath/Coordinates.h"
#include "imagemath/LeafWalk.h"
#include "imagemath/MemConversion.h"
#include "imagemath/SharedConversion.h"
#include "imagemath/UnaryOpTpl.h"

/// Conversions and leaf walks of unary operator nodes, channel views, channel reductions and
/// coordinate leaves. Inner nodes are rebuilt over the converted operand with their own parameters
/// (a channel view with a copy of its list); a coordinate leaf stands for an image it does not
/// read, so it is rebuilt from its six stored inputs as the form for the output type, and its
/// derived fields are worked out again.
namespace Kalvenor::ImageMath::internal {

template <typename Op, typename E>
struct MemConversion<UnaryOpTpl<Op, E>> {
    template <typename U>
    static auto convert(UnaryOpTpl<Op, E> const& node) {
        return UnaryOpTpl<Op, MemExprT<E, U>>(node.operandExpr().template convertToMemImgExpr<U>(), Op());
    }
};

template <typename Op, typename E>
struct MemConversion<ChannelReductionTpl<Op, E>> {
    template <typename U>
    static auto convert(ChannelReductionTpl<Op, E> const& node) {
        return ChannelReductionTpl<Op, MemExprT<E, U>>(node.operandExpr().template convertToMemImgExpr<U>(),
                                                       Op());
    }
};

template <typename E>
struct MemConversion<ChannelSwizzleViewTpl<E>> {
    template <typename U>
    static auto convert(ChannelSwizzleViewTpl<E> const& view) {
        return ChannelSwizzleViewTpl<MemExprT<E, U>>(view.operandExpr().template convertToMemImgExpr<U>(),
                                                     view.channelList());
    }
};

template <typename C>
struct MemConversion<Coordinates<C>> {
    /// A shared-image leaf becomes the leaf for memory images of type U; a memory-image leaf is
    /// copied.
    template <typename U>
    static auto convert(Coordinates<C> const& leaf) {
        if constexpr (std::is_same_v<C, SharedImage const>) {
            return Coordinates<TypedImage<U> const>(leaf.imageDescriptors(), leaf.matrices(),
                                                    leaf.inverseMatrices(), leaf.formVector(),
                                                    leaf.isLinear(), leaf.coordinateType());
        } else {
            return leaf;
        }
    }
};

template <typename Op, typename E>
struct SharedConversion<UnaryOpTpl<Op, E>> {
    static auto convert(UnaryOpTpl<Op, E> const& node, unsigned long i) {
        return UnaryOpTpl<Op, SharedExprT<E>>(node.operandExpr().convertToSharedImgExpr(i), Op());
    }
};

template <typename Op, typename E>
struct SharedConversion<ChannelReductionTpl<Op, E>> {
    static auto convert(ChannelReductionTpl<Op, E> const& node, unsigned long i) {
        return ChannelReductionTpl<Op, SharedExprT<E>>(node.operandExpr().convertToSharedImgExpr(i), Op());
    }
};

template <typename E>
struct SharedConversion<ChannelSwizzleViewTpl<E>> {
    static auto convert(ChannelSwizzleViewTpl<E> const& view, unsigned long i) {
        return ChannelSwizzleViewTpl<SharedExprT<E>>(view.operandExpr().convertToSharedImgExpr(i),
                                                     view.channelList());
    }
};

template <typename C>
struct SharedConversion<Coordinates<C>> {
    static Coordinates<C> convert(Coordinates<C> const& leaf, unsigned long) { return leaf; }
};

template <typename Op, typename E>
struct LeafWalk<UnaryOpTpl<Op, E>> {
    template <typename Visit>
    static void run(UnaryOpTpl<Op, E> const& node, Visit& visit, bool checkChannels) {
        forEachLeaf(node.operandExpr(), visit, checkChannels);
    }
};

/// The reduction itself is visited (it yields one channel); its operand's channels are its own.
template <typename Op, typename E>
struct LeafWalk<ChannelReductionTpl<Op, E>> {
    template <typename Visit>
    static void run(ChannelReductionTpl<Op, E> const& node, Visit& visit, bool checkChannels) {
        visit(node, checkChannels);
        forEachLeaf(node.operandExpr(), visit, false);
    }
};

/// The view itself is visited (its list must cover the channels it is read in); its operand's
/// channels are its own.
template <typename E>
struct LeafWalk<ChannelSwizzleViewTpl<E>> {
    template <typename Visit>
    static void run(ChannelSwizzleViewTpl<E> const& view, Visit& visit, bool checkChannels) {
        visit(view, checkChannels);
        forEachLeaf(view.operandExpr(), visit, false);
    }
};

template <typename C>
struct LeafWalk<Coordinates<C>> {
    template <typename Visit>
    static void run(Coordinates<C> const&, Visit&, bool) {}
};

}  // namespace Kalvenor::ImageMath::internal
