#pragma once

#include <memory>

#include <Eigen/Core>

#include "host/exprgl/ArrayGl.h"
#include "imagemath/ArrayBase.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ForwardDeclarations.h"
#include "imagemath/LeafContainer.h"

namespace Kalvenor::ImageMath {

/// An image leaf: the operand through which an expression reads an image, and the target into
/// which an assignment writes one. Container is `SharedImageSet` (evaluated image by image),
/// `SharedImage` (T fixed, or `void` for a pixel type known only at run time) or `TypedImage<T>`
/// (processor memory). The leaf refers to its image and never owns or copies pixel data.
///
/// `ignoreShiftScale` false: a stored value s is read as s / scale - shift of the image's
/// descriptor, and a value v is stored as (v + shift) * scale; true: stored values are used as
/// they are.
template <typename Container, typename T, bool B>
class Array : public ExprBaseTpl<Array<Container, T, B>>,
              public internal::ArrayBase,
              public internal::ArrayGl<Array<Container, T, B>> {
    static_assert(!B, "image leaves are only defined with the third parameter false");

public:
    using ContainerType = Container;
    using ValueType = T;

    /// The strategy is worked out from the image now: 2 for one to four channels of 8-bit, 16-bit
    /// or float pixels, 0 otherwise; a memory-image leaf starts with 0.
    explicit Array(Container& image, bool ignoreShiftScale = false, MagFilter magFilter = MagFilterNearest,
                   Wrap wrap = WrapClampToEdge, Eigen::Vector4f const& borderColor = Eigen::Vector4f::Zero())
        : container(&image),
          ignoreShiftScale(ignoreShiftScale),
          magFilter(magFilter),
          wrap(wrap),
          borderColor(borderColor),
          m_deviceStrategy(internal::LeafContainer<Container>::initialStrategy(image)) {}

    /// A leaf with the given strategy over an image that may be missing (null): the form that the
    /// conversions build. A leaf without image must not be evaluated; the assignments check first.
    Array(Container* image, bool ignoreShiftScale, MagFilter magFilter, Wrap wrap,
          Eigen::Vector4f const& borderColor, DeviceStrategy strategy)
        : container(image),
          ignoreShiftScale(ignoreShiftScale),
          magFilter(magFilter),
          wrap(wrap),
          borderColor(borderColor),
          m_deviceStrategy(strategy) {}

    /// Runs the constructor on the source's image and settings: the copy has a fresh name and works
    /// out its strategy afresh (a memory-image leaf's copy has 0).
    Array(Array const& other)
        : Array(other.container, other.ignoreShiftScale, other.magFilter, other.wrap, other.borderColor,
                other.container ? internal::LeafContainer<Container>::initialStrategy(*other.container)
                                : DeviceStrategyProcessor) {
        keepAlive = other.keepAlive;
    }
    Array& operator=(Array const&) = delete;

    /// Assigns the expression's value to the leaf's image (a set: its selected images); defined in
    /// "imagemath/Assign.h". The expression is only read.
    template <typename E>
    Array& operator=(ExprBaseTpl<E> const& expr);

    /// A leaf without image answers a default (empty) descriptor.
    ImageDescriptor imgDesc() const override {
        return container ? internal::LeafContainer<Container>::descriptor(*container) : ImageDescriptor();
    }
    int numImgs() const override {
        return container ? internal::LeafContainer<Container>::count(*container) : 1;
    }
    DeviceStrategy deviceStrategy() const override { return m_deviceStrategy; }
    /// For leaves rebuilt from another leaf, which keep the source's strategy.
    void setDeviceStrategy(DeviceStrategy strategy) { m_deviceStrategy = strategy; }

    Container* container;
    /// The owner of `container` when the leaf borrows an image that another object may replace (the
    /// memory copy of a shared image, which a download on the GUI thread can swap for a new one):
    /// the leaf and its copies keep it alive.
    std::shared_ptr<void const> keepAlive;
    bool ignoreShiftScale;
    MagFilter magFilter;
    Wrap wrap;
    Eigen::Vector4f borderColor;

private:
    DeviceStrategy m_deviceStrategy;
};

}  // namespace Kalvenor::ImageMath

namespace Kalvenor::ImageMath::internal {

/// Stores `value` in `setting`; true when that changed it.
template <typename V>
bool exchangeSetting(V& setting, V value) {
    if (setting == value) return false;
    setting = value;
    return true;
}

template <typename Leaf>
std::vector<GlExprInterface*> ArrayGl<Leaf>::children() {
    return {};
}

template <typename Leaf>
std::vector<GlExprInterface const*> ArrayGl<Leaf>::children() const {
    return {};
}

template <typename Leaf>
bool ArrayGl<Leaf>::setMagFilter(MagFilter magFilter) {
    return exchangeSetting(static_cast<Leaf&>(*this).magFilter, magFilter);
}

template <typename Leaf>
bool ArrayGl<Leaf>::setWrap(Wrap wrap) {
    return exchangeSetting(static_cast<Leaf&>(*this).wrap, wrap);
}

}  // namespace Kalvenor::ImageMath::internal
