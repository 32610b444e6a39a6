/*
 * Basic operations on images in memory: conversion to float, padding, cropping, thresholding, grey
 * values, block reduction, inversion and flipping. The create functions leave their input alone;
 * they copy its descriptor, adjust the fields that change, allocate through one shared helper and
 * fill the result, and they return null after logging a refused argument or a lack of memory. The
 * two compute functions change the image in place. Overloads for an untyped image find the pixel
 * type at run time and forward to the typed templates, whose explicit instantiations here serve
 * callers in other source files.
 */
#include "host/imageproc/ImageProcessing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"
#include "host/data/image/MemImage.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor::ImageProcessing {

namespace {

constexpr char const* kCategory = "ImageProcessing";

void logError(std::string const& text) {
    KALVENOR_LOG(Log::Error, kCategory, text);
}

std::string vectorText(Eigen::Vector3i const& v) {
    return "(" + std::to_string(v.x()) + ", " + std::to_string(v.y()) + ", " + std::to_string(v.z()) + ")";
}

/// A typed image of this descriptor, zero-filled unless the caller writes every element itself
/// (`filled` false), or null (logged) when it cannot be allocated.
template <typename T>
std::unique_ptr<TypedImage<T>> allocate(ImageDescriptor const& desc, char const* operation,
                                        bool filled = true) {
    // The size is tested before allocating, so a bad descriptor and a lack of memory give
    // different log messages. Only std::bad_alloc is turned into null; other exceptions pass
    // through to the caller.
    if (!desc.isValid()) {
        logError(std::string(operation) + ": invalid result size " + desc.describe());
        return nullptr;
    }
    try {
        if (!filled) return std::make_unique<TypedImage<T>>(desc, typename TypedImage<T>::Unfilled{});
        return std::make_unique<TypedImage<T>>(desc);
    } catch (std::bad_alloc const&) {
        logError(std::string(operation) + ": not enough memory for " + desc.describe());
        return nullptr;
    }
}

/// Dimensions grown by the margins, refused when they leave the positive int range.
bool grownDimensions(Eigen::Vector3i const& dims, Eigen::Vector3i const& lower, Eigen::Vector3i const& upper,
                     Eigen::Vector3i& result) {
    for (int axis = 0; axis < 3; ++axis) {
        // The sum is formed in 64 bits because an int would overflow before it could be tested:
        // 2,000,000,000 + 200,000,000 is already beyond the largest int, 2,147,483,647. On refusal
        // `result` may be partly written, so callers must not use it.
        std::int64_t const size = std::int64_t(dims[axis]) + lower[axis] + upper[axis];
        if (size < 1 || size > std::numeric_limits<int>::max()) return false;
        result[axis] = int(size);
    }
    return true;
}

}  // namespace

// Reduces each normalization to one gain and one offset, so a single loop serves them all. Stored
// and label values keep the descriptor's shift and scale, since the numbers are unchanged and must
// still be read through them.
std::unique_ptr<TypedImage<float>> createFloat(MemImage const& image, Normalization normalization) {
    ImageDescriptor desc = image.descriptor();
    desc.pixelType = Float;
    double gain = 1.0, offset = 0.0;  // result = stored * gain + offset
    switch (normalization) {
        case StoredValues:
        case LabelValues:
            break;
        case OriginalValues:
            // An original value is stored / scale - shift: with scale 2 and shift 10, a stored 100
            // becomes 100 / 2 - 10 = 40. As the result now holds original values, shift and scale
            // are reset; otherwise they would be applied a second time on reading.
            gain = 1.0 / desc.scale;
            offset = -desc.shift;
            desc.shift = 0.0;
            desc.scale = 1.0;
            break;
        case UnitInterval: {
            auto const [low, high] = image.valueRange();
            // For a range of -1000 to 3000 the gain is 0.00025 and the offset 0.25, so a stored
            // 1000 becomes 0.5. A constant image has no width to divide by and becomes 0
            // throughout.
            gain = high > low ? 1.0 / (high - low) : 0.0;
            offset = high > low ? -low * gain : 0.0;
            desc.shift = 0.0;
            desc.scale = 1.0;
            break;
        }
        default:
            logError("createFloat: unknown normalization " + std::to_string(int(normalization)));
            return nullptr;
    }
    auto result = allocate<float>(desc, "createFloat");
    if (!result) return nullptr;
    float* out = result->pointer();
    withTyped(image, [&](auto const& typed) {
        auto const* in = typed.pointer();
        std::size_t const count = std::size_t(typed.elementCount());
        // The arithmetic runs in double and is rounded to float once at the end. Float holds
        // integers exactly up to 2^24, so a 32-bit stored value of 16777217 comes out as 16777216.
        for (std::size_t i = 0; i < count; ++i) out[i] = float(double(in[i]) * gain + offset);
    });
    return result;
}

template <typename T>
std::unique_ptr<TypedImage<T>> createPadded(TypedImage<T> const& image, PaddingMode mode,
                                            Eigen::Vector3i const& lower, Eigen::Vector3i const& upper,
                                            bool parallel) {
    if (mode != PadWithZero && mode != PadWithEdge) {
        logError("createPadded: unknown padding mode " + std::to_string(int(mode)));
        return nullptr;
    }
    if ((lower.array() < 0).any() || (upper.array() < 0).any()) {
        logError("createPadded: negative margins " + vectorText(lower) + " " + vectorText(upper));
        return nullptr;
    }
    Eigen::Vector3i const dims = image.dimensions();
    Eigen::Vector3i grown;
    if ((dims.array() < 1).any() || !grownDimensions(dims, lower, upper, grown)) {
        logError("createPadded: cannot pad " + image.descriptor().describe() + " by " + vectorText(lower) +
                 " " + vectorText(upper));
        return nullptr;
    }
    // Spacing, shift and scale carry over from the input. The zero margin is therefore a stored
    // zero: with scale 1 and shift 1000 it reads as the original value -1000.
    ImageDescriptor desc = image.descriptor();
    desc.setDimensions(grown);
    // The result must be allocated zero-filled, because with PadWithZero the loops below skip the
    // margin and write nothing there.
    auto result = allocate<T>(desc, "createPadded");
    if (!result) return nullptr;

    int const channels = image.channels();
    // Source coordinate of an output coordinate along one axis; -1 for a zero margin.
    auto source = [&](int out, int axis) {
        // For an axis of 4 samples with a lower margin of 2, output 2 reads source 0. Output 0
        // maps to -2, which gives 0 with PadWithEdge and -1 with PadWithZero; output 7 maps to 5
        // and gives 3 or -1.
        int const in = out - lower[axis];
        if (in >= 0 && in < dims[axis]) return in;
        return mode == PadWithEdge ? std::clamp(in, 0, dims[axis] - 1) : -1;
    };
    T const* in = image.pointer();
    T* out = result->pointer();
    // The work estimate is multiplied in 64 bits, as the element count of a large volume may
    // exceed an int. Without `parallel` the team is a single thread.
    int const team =
        parallel ? Threading::ParallelTeam::size(grown.cast<std::int64_t>().prod() * channels) : 1;
#pragma omp parallel for schedule(static) num_threads(team)
    // Each output slice is written by one thread and the input is only read, so the threads need
    // no locking.
    for (int z = 0; z < grown.z(); ++z) {
        int const sz = source(z, 2);
        for (int y = 0; y < grown.y(); ++y) {
            int const sy = source(y, 1);
            T* row = out + result->index(0, y, z);
            if (sz < 0 || sy < 0) continue;  // already zero
            for (int x = 0; x < grown.x(); ++x) {
                int const sx = source(x, 0);
                if (sx < 0) continue;
                std::copy_n(in + image.index(sx, sy, sz), channels, row + std::size_t(x) * channels);
            }
        }
    }
    return result;
}

// The typed argument matches the template exactly, so the inner call picks the typed version and
// does not come back to this overload. The result stays null if the typed call refuses.
std::unique_ptr<MemImage> createPadded(MemImage const& image, PaddingMode mode, Eigen::Vector3i const& lower,
                                       Eigen::Vector3i const& upper, bool parallel) {
    std::unique_ptr<MemImage> result;
    withTyped(image, [&](auto const& typed) { result = createPadded(typed, mode, lower, upper, parallel); });
    return result;
}

template <typename T>
std::unique_ptr<TypedImage<T>> createCropped(TypedImage<T> const& image, Eigen::Vector3i const& extent,
                                             Eigen::Vector3i const& offset) {
    Eigen::Vector3i const dims = image.dimensions();
    Eigen::Vector3i start;
    bool valid = true;
    for (int axis = 0; axis < 3; ++axis) {
        // A negative offset centres the block on that axis alone; the other axes keep their given
        // offsets. From 10 samples an extent of 4 starts at 3, and an extent of 5 starts at 2,
        // leaving the odd sample at the upper end.
        start[axis] = offset[axis] < 0 ? (dims[axis] - extent[axis]) / 2 : offset[axis];
        // The end is tested as well as the start, because centring can hide a block that is too
        // long: for 10 samples and an extent of 11, -1 / 2 truncates to 0, and only the end at 11
        // shows that it does not fit. The sum is 64-bit so that a large offset cannot wrap.
        valid = valid && extent[axis] >= 1 && start[axis] >= 0 &&
                std::int64_t(start[axis]) + extent[axis] <= std::int64_t(dims[axis]);
    }
    if (!valid) {
        logError("createCropped: block of " + vectorText(extent) + " at " + vectorText(offset) + " leaves " +
                 image.descriptor().describe());
        return nullptr;
    }
    ImageDescriptor desc = image.descriptor();
    desc.setDimensions(extent);
    auto result = allocate<T>(desc, "createCropped");
    if (!result) return nullptr;
    // Pixels along x, with their channels, are contiguous, so a whole row is copied in one step.
    std::size_t const rowLength = std::size_t(extent.x()) * std::size_t(image.channels());
    for (int z = 0; z < extent.z(); ++z)
        for (int y = 0; y < extent.y(); ++y)
            std::copy_n(image.pointer() + image.index(start.x(), start.y() + y, start.z() + z), rowLength,
                        result->pointer() + result->index(0, y, z));
    return result;
}

std::unique_ptr<MemImage> createCropped(MemImage const& image, Eigen::Vector3i const& extent,
                                        Eigen::Vector3i const& offset) {
    std::unique_ptr<MemImage> result;
    withTyped(image, [&](auto const& typed) { result = createCropped(typed, extent, offset); });
    return result;
}

namespace {

/// Writes 1 where `passes(original value)` holds, 0 elsewhere, into a new image of the requested type.
template <typename Test>
std::unique_ptr<MemImage> thresholdImage(MemImage const& image, Flags<ThresholdingOptions> options,
                                         Test passes) {
    ImageDescriptor desc = image.descriptor();
    // Either flag selects bytes; with neither, the 0/1 result keeps the pixel type of the input.
    if (options.test(MaskOutput) || options.test(UnsignedByteOutput)) desc.pixelType = UnsignedByte;
    // The result holds plain 0 and 1; the input's shift and scale would make them read as
    // something else.
    desc.shift = 0.0;
    desc.scale = 1.0;
    std::unique_ptr<MemImage> result;
    // Two dispatches are nested, the outer one for the output type and the inner one for the input
    // type, so the loops run on concrete types. If the allocation fails, the lambda returns and
    // `result` stays null.
    dispatchPixelType(desc.pixelType, [&](auto tag) {
        using Out = typename decltype(tag)::type;
        // Every element is written below.
        auto typedResult = allocate<Out>(desc, "createThresholded", false);
        if (!typedResult) return;
        Out* out = typedResult->pointer();
        ImageDescriptor const& source = image.descriptor();
        bool const written = withTyped(image, [&](auto const& typed) {
            using In = typename std::decay_t<decltype(typed)>::value_type;
            auto const* in = typed.pointer();
            std::ptrdiff_t const count = std::ptrdiff_t(typed.elementCount());
            int const team = Threading::ParallelTeam::size(count);
            if constexpr (std::is_integral_v<In> && sizeof(In) <= 2) {
                // Label maps and most scans: every stored value is tested once, into a table,
                // and the pass over the voxels only looks results up.
                constexpr std::size_t kValues = std::size_t(1) << (8 * sizeof(In));
                // Table entry v stands for the stored value kLowest + v. A short needs 65536
                // entries beginning at -32768, a byte type 256.
                constexpr double kLowest = double(std::numeric_limits<In>::lowest());
                std::vector<Out> table(kValues);
                for (std::size_t v = 0; v < kValues; ++v)
                    table[v] = passes(source.storageToOriginal(kLowest + double(v))) ? 1 : 0;
                // The base pointer is moved so that the stored value itself is the index: for
                // short it points 32768 entries into the table, and lookup[-32768] is table[0].
                // For unsigned types the lowest value is 0 and nothing moves.
                Out const* lookup = table.data() - std::ptrdiff_t(kLowest);
#pragma omp parallel for schedule(static) num_threads(team)
                for (std::ptrdiff_t i = 0; i < count; ++i) out[i] = lookup[std::ptrdiff_t(in[i])];
            } else {
#pragma omp parallel for schedule(static) num_threads(team)
                for (std::ptrdiff_t i = 0; i < count; ++i)
                    out[i] = passes(source.storageToOriginal(double(in[i]))) ? 1 : 0;
            }
        });
        // The memory was allocated unfilled, so if no typed pass ran it must be cleared before it
        // is returned.
        if (!written) typedResult->fill(Out(0));
        result = std::move(typedResult);
    });
    return result;
}

}  // namespace

// Compares original values, not stored ones. Without an option the test is strict: at a threshold
// of 40, a voxel of exactly 40 gives 1 with AtOrAboveThreshold and 0 otherwise. Asking for both
// kinds of comparison is refused, as they disagree on that voxel. NaN voxels compare false and
// give 0.
std::unique_ptr<MemImage> createThresholded(MemImage const& image, double threshold,
                                            Flags<ThresholdingOptions> options) {
    if (options.test(InsideRange) || (options.test(AboveThreshold) && options.test(AtOrAboveThreshold))) {
        logError("createThresholded: options " + std::to_string(options.bits()) +
                 " do not describe one threshold");
        return nullptr;
    }
    if (options.test(AtOrAboveThreshold))
        return thresholdImage(image, options, [threshold](double v) { return v >= threshold; });
    return thresholdImage(image, options, [threshold](double v) { return v > threshold; });
}

// Both ends belong to the range, again in original values. The InsideRange option is accepted but
// not required. A range whose lower end exceeds the upper one matches nothing and gives an image
// of zeros, without an error.
std::unique_ptr<MemImage> createThresholded(MemImage const& image, Eigen::Vector2d const& range,
                                            Flags<ThresholdingOptions> options) {
    if (options.test(AboveThreshold) || options.test(AtOrAboveThreshold)) {
        logError("createThresholded: options " + std::to_string(options.bits()) + " do not describe a range");
        return nullptr;
    }
    double const lower = range[0], upper = range[1];
    return thresholdImage(image, options, [lower, upper](double v) { return v >= lower && v <= upper; });
}

template <typename T>
std::unique_ptr<TypedImage<T>> createGrayscale(TypedImage<T> const& image, int channel, int weighting) {
    int const channels = image.channels();
    // Channel -1 asks for the combined grey value, and a channel from 0 upwards selects that one.
    // EqualWeights is the sole weighting accepted.
    if (channel < -1 || channel >= channels || weighting != EqualWeights) {
        logError("createGrayscale: channel " + std::to_string(channel) + " with weighting " +
                 std::to_string(weighting) + " of " + image.descriptor().describe());
        return nullptr;
    }
    ImageDescriptor desc = image.descriptor();
    desc.channels = 1;
    auto result = allocate<T>(desc, "createGrayscale");
    if (!result) return nullptr;
    // Which channels form the grey value: the one asked for, or the colour channels (a second
    // channel of two, and the fourth of four, carry opacity).
    int const first = channel >= 0 ? channel : 0;
    // Three or four channels average the first three; any other number, including five or more,
    // yields the first channel alone.
    int const count = channel >= 0 ? 1 : (channels == 3 || channels == 4 ? 3 : 1);
    T const* in = image.pointer();
    T* out = result->pointer();
    std::size_t const pixels = desc.pixelCount();
    for (std::size_t p = 0; p < pixels; ++p) {
        double sum = 0.0;
        for (int c = first; c < first + count; ++c)
            sum += double(in[p * std::size_t(channels) + std::size_t(c)]);
        double const mean = sum / count;
        // Integer types round to the nearest value, where a plain cast would cut off the fraction:
        // 10, 20 and 32 have the mean 20.67 and give 21 instead of 20.
        if constexpr (std::is_integral_v<T>)
            out[p] = T(std::llround(mean));
        else
            out[p] = T(mean);
    }
    return result;
}

template <typename T>
std::unique_ptr<TypedImage<T>> createDownsampled(TypedImage<T> const& image, Eigen::Vector3i const& factors,
                                                 bool parallel, int reduction) {
    Eigen::Vector3i const dims = image.dimensions();
    if ((factors.array() < 1).any() || (reduction != FirstOfBlock && reduction != BlockAverage) ||
        (dims.array() < 1).any()) {
        logError("createDownsampled: factors " + vectorText(factors) + " with reduction " +
                 std::to_string(reduction) + " of " + image.descriptor().describe());
        return nullptr;
    }
    // Per axis the block length actually used: the factor, or the whole axis when it is shorter.
    Eigen::Vector3i const block = factors.cwiseMin(dims);
    // The division rounds down, so samples that do not fill a block at the upper end are dropped:
    // 10 samples with a factor of 3 give 3 blocks and leave out the last sample. An axis of 2 with
    // a factor of 4 uses a block of 2 and gives 1 sample, so no axis becomes empty.
    Eigen::Vector3i const size = dims.cwiseQuotient(block);
    ImageDescriptor desc = image.descriptor();
    desc.setDimensions(size);
    // The spacing grows by the block length really used, not by the requested factor: 0.5 with
    // blocks of 3 becomes 1.5.
    desc.spacing = desc.spacing.cwiseProduct(block.cast<double>());
    auto result = allocate<T>(desc, "createDownsampled");
    if (!result) return nullptr;

    int const channels = image.channels();
    // Every block is complete because of the rounding down above, so one divisor fits them all.
    // The product is taken in double to avoid an int overflow.
    double const blockPixels = double(block.x()) * block.y() * block.z();
    T const* in = image.pointer();
    T* out = result->pointer();
    int const team =
        parallel ? Threading::ParallelTeam::size(dims.cast<std::int64_t>().prod() * channels) : 1;
    // An exception must not leave an OpenMP region, yet allocating the sums inside it can throw.
    // The slice work therefore runs through this object, which raises the failure again after the
    // loop.
    Threading::RegionFailure failure;
#pragma omp parallel for schedule(static) num_threads(team)
    for (int z = 0; z < size.z(); ++z) {
        failure.run([&] {
            // The sums belong to one slice iteration, so threads do not share them; they are
            // reused for the blocks of that slice and cleared before each one.
            std::vector<double> sums(std::size_t(channels), 0.0);
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x) {
                    T* pixel = out + result->index(x, y, z);
                    // Takes the block's corner with the lowest coordinates and skips the
                    // averaging, so the result contains only values present in the input.
                    if (reduction == FirstOfBlock) {
                        std::copy_n(in + image.index(x * block.x(), y * block.y(), z * block.z()), channels,
                                    pixel);
                        continue;
                    }
                    std::fill(sums.begin(), sums.end(), 0.0);
                    for (int bz = 0; bz < block.z(); ++bz)
                        for (int by = 0; by < block.y(); ++by)
                            for (int bx = 0; bx < block.x(); ++bx) {
                                T const* source = in + image.index(x * block.x() + bx, y * block.y() + by,
                                                                   z * block.z() + bz);
                                for (int c = 0; c < channels; ++c) sums[std::size_t(c)] += double(source[c]);
                            }
                    for (int c = 0; c < channels; ++c) {
                        double const mean = sums[std::size_t(c)] / blockPixels;
                        if constexpr (std::is_integral_v<T>)
                            pixel[c] = T(std::llround(mean));
                        else
                            pixel[c] = T(mean);
                    }
                }
        });
    }
    failure.rethrow();
    return result;
}

// These two templates are defined here, so a caller in another source file can link only against
// the types listed; a further pixel type needs its own line.
template std::unique_ptr<TypedImage<float>> createGrayscale(TypedImage<float> const&, int, int);
template std::unique_ptr<TypedImage<float>> createDownsampled(TypedImage<float> const&,
                                                              Eigen::Vector3i const&, bool, int);

void computeInverted(MemImage& image, bool useImageRange) {
    withTyped(image, [&](auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        // An image without elements has no range to query, so it is left alone before getRange()
        // is called.
        std::size_t const count = std::size_t(typed.elementCount());
        if (count == 0) return;
        T* data = typed.pointer();
        // With the image's own range of 10 to 200 a value of 50 becomes 160 and the range is
        // preserved. With the type's full range an unsigned byte of 50 becomes 205 and a short of
        // 5 becomes -6. For floating-point types the two limits cancel to 0, so the full range
        // simply changes the sign.
        auto const [low, high] =
            useImageRange ? typed.getRange()
                          : std::pair<T, T>(std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max());
        // low + high - v stays inside [low, high] for every stored v in that range, so the integer
        // types need no saturation; the sum is formed in double to avoid overflow.
        double const sum = double(low) + double(high);
        for (std::size_t i = 0; i < count; ++i) data[i] = T(sum - double(data[i]));
    });
}

// Works on raw bytes and needs no dispatch, because whole pixels move and their values are never
// interpreted. An empty image counts as success; an axis outside 0 to 2 is refused before anything
// changes.
bool computeFlipped(MemImage& image, int axis) {
    ImageDescriptor const& desc = image.descriptor();
    if (axis < 0 || axis > 2) {
        logError("computeFlipped: invalid axis " + std::to_string(axis));
        return false;
    }
    if (!image.data() || desc.pixelCount() == 0) return true;

    // Memory order: channels, then x, then y, then slice. A flip along an axis exchanges blocks of
    // `blockBytes` (one pixel, one row or one slice) inside each run of `count` blocks.
    std::size_t const pixelBytes = desc.typeSize() * std::size_t(desc.channels);
    std::size_t const dims[3] = {std::size_t(desc.width), std::size_t(desc.height), std::size_t(desc.slices)};
    // For a 4 x 3 x 2 image of two-byte pixels flipped along axis 1, a block is a row of 8 bytes,
    // a run has 3 rows and there are 2 runs. In each run rows 0 and 2 change places and row 1
    // stays.
    std::size_t blockBytes = pixelBytes;
    for (int a = 0; a < axis; ++a) blockBytes *= dims[a];
    std::size_t const count = dims[axis];
    std::size_t outer = 1;
    for (int a = axis + 1; a < 3; ++a) outer *= dims[a];

    auto* bytes = static_cast<std::uint8_t*>(image.data());
    // One block is the only extra memory needed, but along the slice axis that is an entire slice.
    std::vector<std::uint8_t> scratch(blockBytes);
    for (std::size_t o = 0; o < outer; ++o) {
        std::uint8_t* run = bytes + o * count * blockBytes;
        // The two indices meet in the middle, so no pair is exchanged twice, which would undo the
        // flip. The earlier test for an empty image guarantees count >= 1; otherwise count - 1
        // would wrap around.
        for (std::size_t i = 0, j = count - 1; i < j; ++i, --j) {
            std::uint8_t* a = run + i * blockBytes;
            std::uint8_t* b = run + j * blockBytes;
            std::copy(a, a + blockBytes, scratch.data());
            std::copy(b, b + blockBytes, a);
            std::copy(scratch.begin(), scratch.end(), b);
        }
    }
    return true;
}

// Emits the typed padding and cropping functions for each pixel type listed below. A type added to
// the image classes needs a line here as well before other source files can link to these
// functions for it.
#define KALVENOR_IMAGEPROCESSING_INSTANTIATE(T)                                                         \
    template std::unique_ptr<TypedImage<T>> createPadded(                                               \
        TypedImage<T> const&, PaddingMode, Eigen::Vector3i const&, Eigen::Vector3i const&, bool);       \
    template std::unique_ptr<TypedImage<T>> createCropped(TypedImage<T> const&, Eigen::Vector3i const&, \
                                                          Eigen::Vector3i const&);
KALVENOR_IMAGEPROCESSING_INSTANTIATE(char)
KALVENOR_IMAGEPROCESSING_INSTANTIATE(unsigned char)
KALVENOR_IMAGEPROCESSING_INSTANTIATE(short)
KALVENOR_IMAGEPROCESSING_INSTANTIATE(unsigned short)
KALVENOR_IMAGEPROCESSING_INSTANTIATE(int)
KALVENOR_IMAGEPROCESSING_INSTANTIATE(unsigned int)
KALVENOR_IMAGEPROCESSING_INSTANTIATE(float)
KALVENOR_IMAGEPROCESSING_INSTANTIATE(double)
#undef KALVENOR_IMAGEPROCESSING_INSTANTIATE

}  // namespace Kalvenor::ImageProcessing
