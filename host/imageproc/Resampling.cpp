/*
 * Works out target grids for a frame, samples the frame on them and predicts the memory this
 * takes. A grid from gridOf or gridWithSpacing goes to frameNeed for the byte counts and to
 * resampleFrame for the image. Plain resampling is one call to ItkOperations::resample; averaging
 * samples a double copy of the frame on a finer grid and reduces each block of samples to one
 * pixel. frameNeed repeats the decisions of resampleFrame, so a change to the steps of one belongs
 * in the other too.
 */
#include "host/imageproc/Resampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImage.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor::Resampling {

ItkOperations::Grid gridOf(SharedImage const& frame) {
    ItkOperations::Grid grid;
    grid.size = frame.descriptor().dimensions();
    grid.spacing = frame.descriptor().spacing;
    grid.matrixToWorld = frame.matrixToWorld();
    return grid;
}

std::optional<ItkOperations::Grid> gridWithSpacing(SharedImage const& frame, Eigen::Vector3d const& spacing,
                                                   std::string* problem) {
    static char const* const axisNames[] = {"x", "y", "z"};
    auto refuse = [&](std::string const& reason) -> std::optional<ItkOperations::Grid> {
        if (problem) *problem = reason;
        return std::nullopt;
    };
    ItkOperations::Grid grid = gridOf(frame);
    for (int axis = 0; axis < 3; ++axis) {
        // Skipped before its spacing is looked at, so for a 2D frame the z entry may hold
        // anything, even zero.
        if (grid.size[axis] <= 1) continue;
        // The negated comparison also refuses NaN, which compares false with everything.
        if (!(spacing[axis] > 0.0) || !std::isfinite(spacing[axis]))
            return refuse(std::string("the spacing along ") + axisNames[axis] + " is not a positive number");
        // Computed in double: a spacing near the smallest double makes the quotient infinite, which
        // the comparison below refuses like any other count beyond an int.
        double const pixels = std::round(grid.size[axis] * grid.spacing[axis] / spacing[axis]);
        // Ten pixels of 1.0 at a spacing of 20 give 0.5, which rounds up to one pixel; at 21 they
        // give 0.48, which rounds to none and is refused.
        if (!(pixels >= 1.0))
            return refuse(std::string("a spacing of ") + std::to_string(spacing[axis]) +
                          " leaves no pixel along " + axisNames[axis] + " (the frame is " +
                          std::to_string(grid.size[axis] * grid.spacing[axis]) + " long)");
        // Has to come before the cast to int below, which is undefined for a value an int cannot
        // hold.
        if (!(pixels <= double(std::numeric_limits<int>::max())))
            return refuse(std::string("a spacing of ") + std::to_string(spacing[axis]) + " gives more than " +
                          std::to_string(std::numeric_limits<int>::max()) + " pixels along " +
                          axisNames[axis]);
        grid.size[axis] = int(pixels);
        grid.spacing[axis] = spacing[axis];
    }
    // In double the product cannot overflow, and its rounding is far below the margin to 2^62, which
    // keeps byte counts and signed offsets into the buffer representable.
    ImageDescriptor const& descriptor = frame.descriptor();
    double const bytes = double(grid.size.x()) * double(grid.size.y()) * double(grid.size.z()) *
                         double(descriptor.channels) * double(descriptor.typeSize());
    if (!(bytes < 0x1p62)) return refuse("the resampled frame would hold more than 2^62 bytes");
    return grid;
}

namespace {

/// Samples per target pixel along each axis for averaging.
Eigen::Vector3i averagingFactors(MemImage const& input, ItkOperations::Grid const& target) {
    double finest = std::numeric_limits<double>::max();
    // Axes of one pixel are left out, so that the slice thickness of a 2D frame does not pass for
    // its finest pixel; when dimension() is 1 every axis counts.
    for (int axis = 0; axis < 3; ++axis)
        if (input.dimensions()[axis] > 1 || input.dimension() == 1)
            finest = std::min(finest, input.spacing()[axis]);
    Eigen::Vector3i factors = Eigen::Vector3i::Ones();
    // The finest spacing serves all three axes: input spacings of 0.5, 0.5 and 5 with an unchanged
    // target give factors 1, 1 and 10. Quotients round up, so 2.5 becomes 3, while the 1e-9 keeps
    // a rounding error above 3 from making 4. A target finer than the frame gets 1.
    for (int axis = 0; axis < 3; ++axis)
        if (target.size[axis] > 1 || input.dimensions()[axis] > 1)
            factors[axis] = std::max(1, int(std::ceil(target.spacing[axis] / finest - 1e-9)));
    return factors;
}

/// A double copy, so that the fine samples of an integer image are averaged before any rounding.
std::unique_ptr<MemImage> doubleCopy(MemImage const& image) {
    ImageDescriptor desc = image.descriptor();
    desc.pixelType = Double;
    std::unique_ptr<MemImage> copy = MemImage::create(desc);
    if (!copy) return nullptr;
    auto* out = static_cast<double*>(copy->data());
    ImageProcessing::withTyped(image, [&](auto const& typed) {
        std::copy(typed.pointer(), typed.pointer() + typed.elementCount(), out);
    });
    return copy;
}

/// Mean over blocks of `factors` pixels of `fine` into an image of `target`'s size and `pixelType`.
std::unique_ptr<MemImage> blockMean(MemImage const& fine, Eigen::Vector3i const& factors,
                                    ItkOperations::Grid const& target, int pixelType) {
    // `fine` has to measure target.size times `factors` pixels, as resampleFrame lays it out:
    // target column x reads the fine columns x * factors.x() to (x + 1) * factors.x() - 1.
    ImageDescriptor desc = fine.descriptor();
    desc.pixelType = pixelType;
    desc.setDimensions(target.size);
    desc.spacing = target.spacing;
    std::unique_ptr<MemImage> result = MemImage::create(desc);
    if (!result) return nullptr;
    int const channels = desc.channels;
    double const samples = double(factors.prod());
    std::vector<double> sum(static_cast<std::size_t>(channels));
    ImageProcessing::withTyped(fine, [&](auto const& typedFine) {
        ImageProcessing::withTyped(*result, [&](auto& out) {
            for (int z = 0; z < target.size.z(); ++z)
                for (int y = 0; y < target.size.y(); ++y)
                    for (int x = 0; x < target.size.x(); ++x) {
                        std::fill(sum.begin(), sum.end(), 0.0);
                        for (int dz = 0; dz < factors.z(); ++dz)
                            for (int dy = 0; dy < factors.y(); ++dy)
                                for (int dx = 0; dx < factors.x(); ++dx)
                                    for (int c = 0; c < channels; ++c)
                                        sum[std::size_t(c)] +=
                                            double(typedFine.value(x * factors.x() + dx, y * factors.y() + dy,
                                                                   z * factors.z() + dz, c));
                        // Only here does the mean leave double precision for the type of the
                        // result.
                        for (int c = 0; c < channels; ++c)
                            out.setElement(out.index(x, y, z, c), sum[std::size_t(c)] / samples);
                    }
        });
    });
    return result;
}

}  // namespace

std::unique_ptr<MemImage> resampleFrame(SharedImage& frame, ItkOperations::Grid const& target,
                                        ItkOperations::Interpolation interpolation, bool average) {
    MemImage const* input = frame.mem();
    if (!input) {
        KALVENOR_LOG(Log::Error, "ImageProcessing", "Resampling: the frame has no memory image");
        return nullptr;
    }
    Eigen::Vector3i const factors = average ? averagingFactors(*input, target) : Eigen::Vector3i::Ones();
    if (factors == Eigen::Vector3i::Ones())
        return ItkOperations::resample(*input, frame.matrixToWorld(), target, interpolation);

    // The fine grid splits every target pixel into factors.prod() pixels with the same centre frame.
    ItkOperations::Grid fine = target;
    for (int axis = 0; axis < 3; ++axis) {
        // Multiplied in 64 bits because the product of two valid ints may not fit one: 100000
        // pixels with a factor of 30000 make 3 * 10^9.
        std::int64_t const size = std::int64_t(target.size[axis]) * factors[axis];
        if (size > std::numeric_limits<int>::max()) {
            KALVENOR_LOG(Log::Error, "ImageProcessing", "Resampling: the averaging grid is too large");
            return nullptr;
        }
        fine.size[axis] = int(size);
        // Size grows and spacing shrinks by the same factor, so the extent stays: 10 pixels of 3.0
        // with factor 3 become 30 of 1.0, and each block of 3 covers one target pixel.
        fine.spacing[axis] = target.spacing[axis] / factors[axis];
    }
    std::unique_ptr<MemImage> precise = doubleCopy(*input);
    if (!precise) return nullptr;
    std::unique_ptr<MemImage> sampled =
        ItkOperations::resample(*precise, frame.matrixToWorld(), fine, interpolation);
    return sampled ? blockMean(*sampled, factors, target, input->pixelType()) : nullptr;
}

FrameNeed frameNeed(SharedImage const& frame, ItkOperations::Grid const& target,
                    ItkOperations::Interpolation interpolation, bool average) {
    FrameNeed need;
    MemImage const* input = frame.mem();
    if (!input) return need;
    std::int64_t const channels = input->channels();
    need.result.add({target.size.x(), target.size.y(), target.size.z(), channels},
                    input->descriptor().typeSize());
    Eigen::Vector3i const factors = average ? averagingFactors(*input, target) : Eigen::Vector3i::Ones();
    std::uint64_t const pixels = input->descriptor().pixelCount();
    if (factors == Eigen::Vector3i::Ones()) {
        need.working.add(MemoryBudget::Need(ItkOperations::resampleWorkingBytes(
            input->pixelType(), int(channels), pixels, target, interpolation)));
        return need;
    }
    // The frame's double-precision copy and the fine grid sampled from it (double precision too),
    // with the toolkit's buffers while it is sampled; the block means then go into the result.
    ItkOperations::Grid fine = target;
    fine.size = target.size.cwiseProduct(factors);
    // The fine grid soon outweighs the result: a 100 x 100 target of one 16-bit channel takes
    // 20,000 bytes, but with factors 3, 3 and 1 its fine grid takes 300 * 300 * 8 = 720,000.
    need.working.add({std::int64_t(pixels), channels}, sizeof(double))
        .add({fine.size.x(), fine.size.y(), fine.size.z(), channels}, sizeof(double))
        .add(MemoryBudget::Need(
            ItkOperations::resampleWorkingBytes(Double, int(channels), pixels, fine, interpolation)));
    return need;
}

}  // namespace Kalvenor::Resampling
