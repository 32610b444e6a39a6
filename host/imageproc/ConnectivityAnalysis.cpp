/*
 * Turns a thresholded image into a label map ranked by region size. The template builds a 0/1 mask
 * from channel 0 and hands it to labelComponents, which lets ItkOperations find the regions and
 * then zeroes the labels beyond the limits. The highest label allowed comes from the output pixel
 * type, so the final copy fits it. The output is written only once the labelling has succeeded.
 */
#include "host/imageproc/ConnectivityAnalysis.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "host/core/log/Log.h"
#include "host/imageproc/ItkOperations.h"

namespace Kalvenor::ConnectivityAnalysis {

namespace {

constexpr char const* kCategory = "ConnectivityAnalysis";

}  // namespace

Components labelComponents(std::vector<std::uint8_t> const& foreground, Eigen::Vector3i const& size,
                           int connectivity, int maxComponents, std::int64_t minimumSize,
                           std::uint32_t maxLabel) {
    Components result;
    // Only these two groups matter: the frame's depth is not compared with the setting, so 4 on a
    // volume acts like 6, and 26 on a single slice like 8.
    bool const fullyConnected = connectivity == 8 || connectivity == 26;
    if (!fullyConnected && connectivity != 4 && connectivity != 6) {
        KALVENOR_LOG(Log::Error, kCategory, "Unsupported connectivity " + std::to_string(connectivity));
        return result;
    }
    std::vector<std::uint64_t> sizes;
    // A negative minimum is raised to 0 before the cast; as an unsigned number, -1 would become
    // the largest 64-bit value and drop every region.
    if (!ItkOperations::labelComponents(foreground, size, fullyConnected,
                                        std::uint64_t(std::max<std::int64_t>(minimumSize, 0)), result.labels,
                                        sizes))
        return result;

    // With 300 regions, no component limit and maxLabel 255, keep goes from 300 to 255 with a
    // warning, and labels 256 to 300 become background. With maxComponents 10 it is 10 before the
    // second test, so nothing is logged.
    std::uint64_t keep = sizes.size();
    if (maxComponents > 0) keep = std::min<std::uint64_t>(keep, std::uint64_t(maxComponents));
    if (keep > maxLabel) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     "Only the " + std::to_string(maxLabel) + " largest of " + std::to_string(keep) +
                         " components fit into the output; the others are dropped");
        keep = maxLabel;
    }
    for (std::uint32_t& label : result.labels)
        if (label > keep) label = 0;
    result.count = int(keep);
    result.ok = true;
    return result;
}

template <typename TIn, typename TOut>
int computeConnectedComponents(TypedImage<TIn> const& input, TypedImage<TOut>& output, int connectivity,
                               int maxComponents, int minimumSize, double threshold) {
    if (input.dimensions() != output.dimensions() || output.channels() != 1) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Output " + output.descriptor().describe() + " does not fit the input " +
                         input.descriptor().describe());
        return -1;
    }
    try {
        std::size_t const pixels = std::size_t(input.descriptor().pixelCount());
        std::vector<std::uint8_t> foreground(pixels);
        std::size_t const channels = std::size_t(input.channels());
        // Channels are interleaved, so stepping by the channel count reads channel 0 only. A NaN
        // pixel compares false and becomes background.
        for (std::size_t i = 0; i < pixels; ++i)
            foreground[i] = double(input.pointer()[i * channels]) > threshold;
        Components components = labelComponents(foreground, input.dimensions(), connectivity, maxComponents,
                                                minimumSize, std::uint32_t(std::numeric_limits<TOut>::max()));
        if (!components.ok) return -1;
        // Narrowing from 32 bits loses nothing here, because labels above the maximum of TOut were
        // already set to 0.
        std::copy(components.labels.begin(), components.labels.end(), output.pointer());
        return components.count;
    } catch (std::bad_alloc const&) {
        KALVENOR_LOG(Log::Error, kCategory, "Not enough memory to label " + input.descriptor().describe());
        return -1;
    }
}

// The template body lives in this source file, so each input and output type pair used elsewhere
// must be instantiated here, or linking fails.
#define KALVENOR_CONNECTIVITY_INSTANTIATE(TIn)                                                             \
    template int computeConnectedComponents(TypedImage<TIn> const&, TypedImage<unsigned char>&, int, int,  \
                                            int, double);                                                  \
    template int computeConnectedComponents(TypedImage<TIn> const&, TypedImage<unsigned short>&, int, int, \
                                            int, double);                                                  \
    template int computeConnectedComponents(TypedImage<TIn> const&, TypedImage<unsigned int>&, int, int,   \
                                            int, double);
KALVENOR_CONNECTIVITY_INSTANTIATE(char)
KALVENOR_CONNECTIVITY_INSTANTIATE(unsigned char)
KALVENOR_CONNECTIVITY_INSTANTIATE(short)
KALVENOR_CONNECTIVITY_INSTANTIATE(unsigned short)
KALVENOR_CONNECTIVITY_INSTANTIATE(int)
KALVENOR_CONNECTIVITY_INSTANTIATE(unsigned int)
KALVENOR_CONNECTIVITY_INSTANTIATE(float)
KALVENOR_CONNECTIVITY_INSTANTIATE(double)
#undef KALVENOR_CONNECTIVITY_INSTANTIATE

}  // namespace Kalvenor::ConnectivityAnalysis
