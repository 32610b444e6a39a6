#pragma once

#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/ScalarGl.h"

#include <type_traits>

namespace Kalvenor::ImageMath {

/// A constant operand: the same value at every pixel and in every channel (T is int, float or
/// double). Counts 0 images and may be computed anywhere (strategy 2).
template <typename T>
class Scalar : public ExprBaseTpl<Scalar<T>>, public ExprInterface, public internal::ScalarGl<Scalar<T>> {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, float> || std::is_same_v<T, double>,
                  "scalar leaves hold int, float or double");

public:
    using value_type = T;

    explicit Scalar(T v) : value(v) {}
    /// Keeps the source's uniform name, prefix and ownership; the value gets a new address, so a
    /// naming pass treats the copy as a uniform of its own.
    Scalar(Scalar const&) = default;
    Scalar& operator=(Scalar const&) = delete;

    /// One pixel (1 x 1 x 1, one channel) of T's pixel type, spacing 1, shift 0, scale 1.
    ImageDescriptor imgDesc() const override { return ImageDescriptor(Utils::pixelTypeId<T>(), 1, 1, 1, 1); }
    int numImgs() const override { return 0; }
    DeviceStrategy deviceStrategy() const override { return DeviceStrategyGpuWhenResident; }

    T const value;
};

}  // namespace Kalvenor::ImageMath
