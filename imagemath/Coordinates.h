#pragma once

#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"
#include "host/exprgl/CoordinatesGl.h"
#include "host/exprgl/CoordinatesImpl.h"
#include "imagemath/ElementType.h"
#include "imagemath/ExprBaseTpl.h"
#include "imagemath/ExprInterface.h"
#include "imagemath/ForwardDeclarations.h"

#include <utility>

namespace Kalvenor::ImageMath {

/// A leaf whose value at a pixel is a coordinate of that pixel (`CoordinateType`) instead of a
/// stored intensity: channels 0, 1, 2 are the coordinates along x, y, z, channel 3 and above the
/// homogeneous 1 (or, with the linear flag, every channel the linear form; see `CoordinatesImpl`).
///
/// `C` is the image kind the leaf stands for, `SharedImage const` as `makeCoordinates` makes it or
/// `TypedImage<T> const` for the memory-image form; it adds no data, and every form evaluates the
/// same. The leaf reads no pixels, so it may always run on the GPU (strategy 2). Its descriptor is
/// the stored descriptor 0, as stored, although the leaf itself yields four channels of doubles.
template <typename C>
class Coordinates : public ExprBaseTpl<Coordinates<C>>,
                    public internal::CoordinatesImpl,
                    public ExprInterface,
                    public internal::CoordinatesGl {
public:
    using ImageType = C;

    /// A new leaf from the six inputs of `CoordinatesImpl` (derived fields computed afresh, GL name
    /// "uninitialized").
    Coordinates(std::vector<ImageDescriptor> imageDescriptors, std::vector<Eigen::Matrix4d> matrices,
                std::vector<Eigen::Matrix4d> inverseMatrices, Eigen::Vector4d const& formVector, bool linear,
                CoordinateType coordinateType)
        : internal::CoordinatesImpl(std::move(imageDescriptors), std::move(matrices),
                                    std::move(inverseMatrices), formVector, linear, coordinateType) {}
    explicit Coordinates(internal::CoordinatesImpl data) : internal::CoordinatesImpl(std::move(data)) {}
    /// Copies the data and keeps the GL name and flag.
    Coordinates(Coordinates const&) = default;
    Coordinates& operator=(Coordinates const&) = delete;

    ImageDescriptor imgDesc() const override { return descriptor(); }
    int numImgs() const override { return static_cast<int>(imageDescriptors().size()); }
    DeviceStrategy deviceStrategy() const override { return DeviceStrategyGpuWhenResident; }

    internal::CoordinatesImpl const& coordinates() const override { return *this; }
};

/// The coordinate leaf of one image; what it stores is `CoordinatesImpl::forImage`'s.
inline Coordinates<SharedImage const> makeCoordinates(SharedImage const& image,
                                                      CoordinateType coordinateType) {
    return Coordinates<SharedImage const>(internal::CoordinatesImpl::forImage(image, coordinateType));
}

}  // namespace Kalvenor::ImageMath

namespace Kalvenor::ImageMath::internal {

template <typename C>
struct ElementType<Coordinates<C>> {
    using type = double;
};

}  // namespace Kalvenor::ImageMath::internal
