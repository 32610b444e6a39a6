// Resampling and grey-level morphology on ITK. The toolkit works here on one channel at a time, in
// float for the types whose values float holds exactly (up to 16 bits and float itself), in double
// for the 32-bit integers and double, and natively in unsigned 8 bits for morphology and
// nearest-neighbour resampling of label maps (ITK's moving histogram is much faster on small
// integers). A binary label map (0 and one other value) goes through the toolkit's binary filters,
// which only visit the region's border.

#include <itkBSplineInterpolateImageFunction.h>
#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkFlatStructuringElement.h>
#include <itkGaussianDerivativeOperator.h>
#include <itkGrayscaleDilateImageFilter.h>
#include <itkGrayscaleErodeImageFilter.h>
#include <itkIdentityTransform.h>
#include <itkImage.h>
#include <itkImportImageContainer.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkNeighborhoodOperatorImageFilter.h>
#include <itkResampleImageFilter.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/image/MemImage.h"
#include "host/imageproc/ItkOperations.h"
#include "host/imageproc/ItkSetup.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor::ItkOperations {

namespace {

constexpr char const* kCategory = "ImageProcessing";
/// What a toolkit filter, its interpolator and the state of its work units take beside the images.
constexpr std::uint64_t kToolkitObjectBytes = 256 * 1024;

template <typename P>
using Volume = itk::Image<P, 3>;

/// Calls `fn(P{})` with the toolkit pixel type that holds every value of `pixelType` exactly.
template <typename Fn>
void withWorkingType(int pixelType, bool nativeBytes, Fn&& fn) {
    switch (pixelType) {
        case UnsignedByte:
            if (nativeBytes) {
                fn(std::uint8_t{});
                return;
            }
            [[fallthrough]];
        case Byte:
        case Short:
        case UnsignedShort:
        case Float:
        case HalfFloat:
            fn(float{});
            return;
        default:
            fn(double{});
            return;
    }
}

/// Puts the toolkit image where the frame is in the world: toolkit index i lands on
/// toWorld · ((i + 0.5 - size / 2) · spacing), the frame's pixel centre i.
void placeInWorld(itk::ImageBase<3>& image, Eigen::Vector3i const& size, Eigen::Vector3d const& spacing,
                  Eigen::Matrix4d const& toWorld) {
    Eigen::Matrix3d const linear = toWorld.topLeftCorner<3, 3>();
    Eigen::Vector3d const firstCentre =
        (Eigen::Vector3d::Constant(0.5) - size.cast<double>() / 2).cwiseProduct(spacing);
    Eigen::Vector3d const origin = linear * firstCentre + toWorld.topRightCorner<3, 1>();
    itk::ImageBase<3>::SpacingType itkSpacing;
    itk::ImageBase<3>::PointType itkOrigin;
    itk::ImageBase<3>::DirectionType direction;
    for (unsigned i = 0; i < 3; ++i) {
        itkSpacing[i] = spacing[i];
        itkOrigin[i] = origin[i];
        for (unsigned j = 0; j < 3; ++j) direction[i][j] = linear(i, j);
    }
    image.SetSpacing(itkSpacing);
    image.SetOrigin(itkOrigin);
    image.SetDirection(direction);
}

itk::ImageRegion<3> regionOf(Eigen::Vector3i const& size) {
    itk::ImageRegion<3>::SizeType itkSize;
    for (unsigned i = 0; i < 3; ++i) itkSize[i] = itk::SizeValueType(size[i]);
    return itk::ImageRegion<3>(itkSize);
}

/// One channel of the frame as a toolkit volume of pixel type P, in index space (unit spacing,
/// origin 0). A single-channel frame already stored as P is used in place, without a copy.
template <typename P>
typename Volume<P>::Pointer channelVolume(MemImage const& image, int channel) {
    auto volume = Volume<P>::New();
    volume->SetRegions(regionOf(image.dimensions()));
    std::size_t const pixels = std::size_t(image.descriptor().pixelCount());
    bool const shareable = image.channels() == 1 && pixelTypeStoresAs<P>(image.pixelType());
    if (shareable) {
        using Container = typename Volume<P>::PixelContainer;
        auto container = Container::New();
        // The toolkit only reads its input; the frame outlives the filter run.
        container->SetImportPointer(const_cast<P*>(static_cast<P const*>(image.data())), pixels, false);
        volume->SetPixelContainer(container);
        return volume;
    }
    volume->Allocate();
    P* out = volume->GetBufferPointer();
    ImageProcessing::withTyped(image, [&](auto const& typed) {
        int const channels = typed.channels();
        auto const* in = typed.pointer() + channel;
        for (std::size_t i = 0; i < pixels; ++i) out[i] = P(in[i * std::size_t(channels)]);
    });
    return volume;
}

/// Writes a toolkit volume into channel `channel` of `output` (same pixel count), rounding and
/// saturating for integer types.
template <typename P>
void storeChannel(Volume<P> const& volume, MemImage& output, int channel) {
    P const* in = volume.GetBufferPointer();
    std::size_t const pixels = std::size_t(output.descriptor().pixelCount());
    if (output.channels() == 1 && pixelTypeStoresAs<P>(output.pixelType())) {
        std::copy(in, in + pixels, static_cast<P*>(output.data()));
        return;
    }
    ImageProcessing::withTyped(output, [&](auto& typed) {
        std::size_t const channels = std::size_t(typed.channels());
        for (std::size_t i = 0; i < pixels; ++i)
            typed.setElement(i * channels + std::size_t(channel), double(in[i]));
    });
}

template <typename P>
typename itk::InterpolateImageFunction<Volume<P>, double>::Pointer makeInterpolator(
    Interpolation interpolation) {
    switch (interpolation) {
        case Nearest:
            return itk::NearestNeighborInterpolateImageFunction<Volume<P>, double>::New().GetPointer();
        case Cubic:
            return itk::BSplineInterpolateImageFunction<Volume<P>, double, double>::New().GetPointer();
        default:
            return itk::LinearInterpolateImageFunction<Volume<P>, double>::New().GetPointer();
    }
}

template <typename P>
void resampleChannel(MemImage const& input, int channel, Eigen::Matrix4d const& inputToWorld,
                     Grid const& target, Interpolation interpolation, MemImage& output) {
    auto source = channelVolume<P>(input, channel);
    placeInWorld(*source, input.dimensions(), input.spacing(), inputToWorld);

    // The placement of the target grid, read back from a toolkit image placed like the output.
    auto targetGeometry = Volume<P>::New();
    placeInWorld(*targetGeometry, target.size, target.spacing, target.matrixToWorld);

    using Filter = itk::ResampleImageFilter<Volume<P>, Volume<P>, double>;
    auto filter = Filter::New();
    filter->SetInput(source);
    filter->SetTransform(itk::IdentityTransform<double, 3>::New());
    filter->SetInterpolator(makeInterpolator<P>(interpolation));
    filter->SetDefaultPixelValue(P(0));
    filter->SetSize(regionOf(target.size).GetSize());
    filter->SetOutputSpacing(targetGeometry->GetSpacing());
    filter->SetOutputOrigin(targetGeometry->GetOrigin());
    filter->SetOutputDirection(targetGeometry->GetDirection());
    shareLikeALoop(*filter, std::uint64_t(target.size.cast<std::int64_t>().prod()));
    filter->Update();
    storeChannel(*filter->GetOutput(), output, channel);
}

/// The element of `radius` pixels per axis as far as it acts on a frame of `size` pixels: offsets
/// beyond the frame's extent never join two of its pixels, so the element is cut there, which keeps
/// large radii as cheap as the frame allows. The ball holds the offsets d with
/// sum (d_i / (r_i + 0.5))^2 <= 1, as ITK's ball does.
itk::FlatStructuringElement<3> structuringElement(Eigen::Vector3i const& radius, StructuringElement element,
                                                  Eigen::Vector3i const& size) {
    Eigen::Vector3i const reach = radius.cwiseMin((size.array() - 1).max(0).matrix());
    itk::FlatStructuringElement<3>::RadiusType itkRadius;
    for (unsigned i = 0; i < 3; ++i) itkRadius[i] = itk::SizeValueType(reach[i]);
    if (element == Ball && reach == radius) return itk::FlatStructuringElement<3>::Ball(itkRadius);
    itk::FlatStructuringElement<3> kernel;
    kernel.SetRadius(itkRadius);
    for (unsigned k = 0; k < kernel.Size(); ++k) {
        auto const offset = kernel.GetOffset(k);
        double distance = 0.0;
        for (unsigned i = 0; i < 3; ++i) {
            double const d = std::abs(double(offset[i]));
            if (element == Ball)
                distance += (d / (radius[i] + 0.5)) * (d / (radius[i] + 0.5));
            else if (radius[i] > 0)
                distance += d / radius[i];
        }
        kernel[k] = distance <= 1.0 + (element == Ball ? 0.0 : 1e-9);
    }
    return kernel;
}

/// The output of a flat grey-level filter (dilation or erosion) of `source` with `kernel`.
template <template <typename, typename, typename> class Filter, typename P>
typename Volume<P>::Pointer filtered(typename Volume<P>::Pointer const& source,
                                     itk::FlatStructuringElement<3> const& kernel) {
    auto filter = Filter<Volume<P>, Volume<P>, itk::FlatStructuringElement<3>>::New();
    filter->SetInput(source);
    filter->SetKernel(kernel);
    shareLikeALoop(*filter, source->GetLargestPossibleRegion().GetNumberOfPixels());
    filter->Update();
    return filter->GetOutput();
}

/// The one non-zero value of a one-channel unsigned 8-bit image that holds no other (0 for an image of
/// zeros); nothing for any other image.
std::optional<std::uint8_t> binaryValue(MemImage const& image) {
    if (image.pixelType() != UnsignedByte || image.channels() != 1) return std::nullopt;
    auto const* values = static_cast<std::uint8_t const*>(image.data());
    std::uint8_t value = 0;
    for (std::uint64_t i = 0, n = image.elementCount(); i < n; ++i) {
        if (values[i] == 0 || values[i] == value) continue;
        if (value != 0) return std::nullopt;
        value = values[i];
    }
    return value;
}

/// The element's offsets within the slice (z offset 0) as a 2D element, for a frame of one slice,
/// whose element never reaches beyond its slice.
itk::FlatStructuringElement<2> planeElement(itk::FlatStructuringElement<3> const& kernel) {
    itk::FlatStructuringElement<2>::RadiusType radius;
    radius[0] = kernel.GetRadius(0);
    radius[1] = kernel.GetRadius(1);
    itk::FlatStructuringElement<2> plane;
    plane.SetRadius(radius);
    for (unsigned k = 0; k < plane.Size(); ++k) {
        auto const offset = plane.GetOffset(k);
        itk::FlatStructuringElement<3>::OffsetType spatial;
        spatial[0] = offset[0];
        spatial[1] = offset[1];
        spatial[2] = 0;
        plane[k] = kernel[kernel.GetNeighborhoodIndex(spatial)];
    }
    return plane;
}

/// Dilation or erosion of an image of 0 and `value` with the binary filters, which give what the
/// grey-level ones give there: the dilation takes no foreground from beyond the border, and the
/// erosion counts the outside as foreground (`BoundaryToForeground`), so it does not eat in from
/// the border either. A frame of one slice runs as a 2D image: in 3D every pixel of a single slice
/// would lie on the border of the volume, and the filters look at each pixel's neighbours through
/// their slow border path.
void binaryMorphology(MemImage const& input, std::uint8_t value, Morphology operation,
                      itk::FlatStructuringElement<3> const& kernel, MemImage& output) {
    std::size_t const pixels = std::size_t(input.descriptor().pixelCount());
    auto const* in = static_cast<std::uint8_t const*>(input.data());
    if (value == 0) {  // an image of zeros stays as it is
        std::copy(in, in + pixels, static_cast<std::uint8_t*>(output.data()));
        return;
    }
    auto run = [&](auto filter, auto source, auto const& element) {
        filter->SetInput(source);
        filter->SetKernel(element);
        filter->SetForegroundValue(value);
        filter->SetBackgroundValue(0);
        shareLikeALoop(*filter, pixels);
        filter->Update();
        std::uint8_t const* result = filter->GetOutput()->GetBufferPointer();
        std::copy(result, result + pixels, static_cast<std::uint8_t*>(output.data()));
    };
    if (input.slices() == 1 && kernel.GetRadius(2) == 0) {
        using Plane = itk::Image<std::uint8_t, 2>;
        using Kernel = itk::FlatStructuringElement<2>;
        auto plane = Plane::New();
        Plane::SizeType size;
        size[0] = itk::SizeValueType(input.width());
        size[1] = itk::SizeValueType(input.height());
        plane->SetRegions(Plane::RegionType(size));
        auto container = Plane::PixelContainer::New();
        // The toolkit only reads its input; the frame outlives the filter run.
        container->SetImportPointer(const_cast<std::uint8_t*>(in), pixels, false);
        plane->SetPixelContainer(container);
        Kernel const element = planeElement(kernel);
        if (operation == Dilate)
            run(itk::BinaryDilateImageFilter<Plane, Plane, Kernel>::New(), plane, element);
        else
            run(itk::BinaryErodeImageFilter<Plane, Plane, Kernel>::New(), plane, element);
        return;
    }
    using Kernel = itk::FlatStructuringElement<3>;
    auto const volume = channelVolume<std::uint8_t>(input, 0);
    if (operation == Dilate)
        run(itk::BinaryDilateImageFilter<Volume<std::uint8_t>, Volume<std::uint8_t>, Kernel>::New(), volume,
            kernel);
    else
        run(itk::BinaryErodeImageFilter<Volume<std::uint8_t>, Volume<std::uint8_t>, Kernel>::New(), volume,
            kernel);
}

template <typename P>
void morphologyChannel(MemImage const& input, int channel, Morphology operation,
                       itk::FlatStructuringElement<3> const& kernel, MemImage& output) {
    auto source = channelVolume<P>(input, channel);
    typename Volume<P>::Pointer const result =
        operation == Dilate ? filtered<itk::GrayscaleDilateImageFilter, P>(source, kernel)
                            : filtered<itk::GrayscaleErodeImageFilter, P>(source, kernel);
    storeChannel(*result, output, channel);
}

/// A new image of the input's type, channels and value mapping with the given size and spacing.
std::unique_ptr<MemImage> resultImage(MemImage const& input, Eigen::Vector3i const& size,
                                      Eigen::Vector3d const& spacing) {
    ImageDescriptor desc = input.descriptor();
    desc.setDimensions(size);
    desc.spacing = spacing;
    return MemImage::create(desc);
}

/// Runs `work` and turns the toolkit's and the allocator's exceptions into a logged failure.
template <typename Work>
bool guarded(char const* operation, Work&& work) {
    try {
        ItkSetup::prepare();
        work();
        return true;
    } catch (itk::ExceptionObject const& error) {
        KALVENOR_LOG(Log::Error, kCategory, std::string(operation) + " failed: " + error.GetDescription());
    } catch (std::bad_alloc const&) {
        KALVENOR_LOG(Log::Error, kCategory, std::string(operation) + " failed: not enough memory");
    } catch (Threading::ThreadStacks::Refused const&) {
        // Said and counted where the threads were refused.
    }
    return false;
}

}  // namespace

std::unique_ptr<MemImage> resample(MemImage const& input, Eigen::Matrix4d const& inputToWorld,
                                   Grid const& target, Interpolation interpolation) {
    std::unique_ptr<MemImage> output;
    bool const done = guarded("Resampling", [&] {
        output = resultImage(input, target.size, target.spacing);
        if (!output) return;
        // Nearest neighbours only copy values: label maps resample in their own bytes.
        withWorkingType(input.pixelType(), interpolation == Nearest, [&](auto working) {
            using P = decltype(working);
            for (int c = 0; c < input.channels(); ++c)
                resampleChannel<P>(input, c, inputToWorld, target, interpolation, *output);
        });
    });
    return done ? std::move(output) : nullptr;
}

std::unique_ptr<MemImage> morphology(MemImage const& input, Morphology operation,
                                     Eigen::Vector3i const& radius, StructuringElement element) {
    std::unique_ptr<MemImage> output;
    bool const done = guarded(operation == Dilate ? "Dilation" : "Erosion", [&] {
        output = resultImage(input, input.dimensions(), input.spacing());
        if (!output) return;
        itk::FlatStructuringElement<3> const kernel = structuringElement(radius, element, input.dimensions());
        if (std::optional<std::uint8_t> const value = binaryValue(input)) {
            binaryMorphology(input, *value, operation, kernel, *output);
            return;
        }
        withWorkingType(input.pixelType(), true, [&](auto working) {
            using P = decltype(working);
            for (int c = 0; c < input.channels(); ++c)
                morphologyChannel<P>(input, c, operation, kernel, *output);
        });
    });
    return done ? std::move(output) : nullptr;
}

bool gaussianGradient2D(MemImage const& image, double sigma, std::vector<Eigen::Vector2f>& gradient) {
    return guarded("Gradient", [&] {
        using Plane = itk::Image<float, 2>;
        int const width = image.width(), height = image.height();
        gradient.assign(std::size_t(width) * std::size_t(height), Eigen::Vector2f::Zero());
        auto plane = Plane::New();
        Plane::SizeType size;
        size[0] = itk::SizeValueType(width);
        size[1] = itk::SizeValueType(height);
        plane->SetRegions(Plane::RegionType(size));
        plane->Allocate();
        float* values = plane->GetBufferPointer();
        std::size_t const channels = std::size_t(image.channels());
        for (std::size_t i = 0; i < gradient.size(); ++i) values[i] = float(image.element(i * channels));

        // A Gaussian derivative along one axis and Gaussian smoothing along the other, so that the
        // gradient's direction follows edges at every angle.
        auto pass = [sigma, width, height](Plane::Pointer const& input, unsigned axis, unsigned order) {
            itk::GaussianDerivativeOperator<float, 2> kernel;
            kernel.SetDirection(axis);
            kernel.SetVariance(sigma * sigma);
            kernel.SetOrder(order);
            kernel.SetNormalizeAcrossScale(false);
            kernel.CreateDirectional();
            auto filter = itk::NeighborhoodOperatorImageFilter<Plane, Plane>::New();
            filter->SetOperator(kernel);
            filter->SetInput(input);
            shareLikeALoop(*filter, std::uint64_t(width) * std::uint64_t(height));
            filter->Update();
            Plane::Pointer output = filter->GetOutput();
            output->DisconnectPipeline();
            return output;
        };
        Plane::Pointer const dx = pass(pass(plane, 0, 1), 1, 0);
        Plane::Pointer const dy = pass(pass(plane, 1, 1), 0, 0);
        // The filter applies the kernel as a correlation, which gives the derivative's opposite.
        float const* gx = dx->GetBufferPointer();
        float const* gy = dy->GetBufferPointer();
        for (std::size_t i = 0; i < gradient.size(); ++i) gradient[i] = {-gx[i], -gy[i]};
    });
}

std::uint64_t resampleWorkingBytes(int pixelType, int channels, std::uint64_t pixels, Grid const& target,
                                   Interpolation interpolation) {
    std::uint64_t bytes = 0;
    withWorkingType(pixelType, interpolation == Nearest, [&](auto working) {
        using P = decltype(working);
        std::uint64_t const sampled = std::uint64_t(target.size.cast<std::int64_t>().prod());
        bool const shareable = channels == 1 && pixelTypeStoresAs<P>(pixelType);
        MemoryBudget::Need need;
        if (!shareable) need.add({std::int64_t(pixels)}, sizeof(P));
        need.add({std::int64_t(sampled)}, sizeof(P));
        if (interpolation == Cubic) need.add({std::int64_t(pixels)}, sizeof(double));
        bytes = need.add(MemoryBudget::Need(kToolkitObjectBytes)).bytes();
    });
    return bytes;
}

}  // namespace Kalvenor::ItkOperations
