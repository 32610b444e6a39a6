/*
 * Turns the histogram of the set's image into a few intensity ranges and writes each pixel's range
 * index into an 8-bit label map. compute() passes one array of bins through drawing, limit
 * folding, smoothing and spline evaluation, then searchMinima() cuts the curve into ranges.
 * drawHistogram() has to come first, because it sets the original-unit range that the folding and
 * the conversion of bin positions to intensities read. The label map is created only once the
 * ranges are accepted, and is then filled range by range in ascending order. Results stay in
 * members until takeOutput() moves them out.
 */
#include "clustering/HistogramIntensityClusteringAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "clustering/Tensor.h"
#include "host/core/log/Log.h"
#include "host/data/component/HistogramDataComponent.h"
#include "host/data/component/LazyInstantiatedDataComponent.h"
#include "host/data/geometry/Curve.h"
#include "host/data/image/PixelType.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"
#include "host/gl/image/GlImage.h"
#include "imagemath/ImageMath.h"

namespace Kalvenor {

namespace {

/// Labels are 8-bit: range indices 0 to 255.
constexpr std::size_t kMaxRanges = 256;

std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

/// A named tensor holding `values`.
std::unique_ptr<Tensor<1>> tensorOf(std::string const& name, std::vector<double> const& values) {
    auto tensor = std::make_unique<Tensor<1>>(int(values.size()));
    {
        Tensor<1>::Access access(*tensor);
        for (std::size_t i = 0; i < values.size(); ++i) access(int(i)) = values[i];
    }
    tensor->setName(name);
    return tensor;
}

/// The bin index of an original intensity: nearest, halves away from zero, within [0, n - 1]. The
/// clamping happens in double, so no setting overflows the conversion.
int limitIndex(double value, double oMin, double binWidth, int n) {
    // With oMin 0, binWidth 10 and n 10, the value 34 gives 3, 35 gives 4, and 100 gives 10, which
    // the last line brings down to 9. The caller must pass a non-zero width; compute() ensures
    // that by refusing a constant image first.
    double const index = std::round((value - oMin) / binWidth);
    if (!(index > 0)) return 0;  // also NaN
    return index >= n - 1 ? n - 1 : int(index);
}

}  // namespace

HistogramIntensityClusteringAlgorithm::HistogramIntensityClusteringAlgorithm(SharedImageSet& images)
    : m_images(images) {
    clusterSizeRatio.setAttribute("decimals", "4");
    binSizeRatio.setAttribute("decimals", "6");
    auto const [low, high] = histogram().minmaxOriginal();
    // The limits start at the ends of the image's own range, so they map to the first and last bin
    // and foldLimits() moves nothing until a user narrows them.
    minValHisto.setValue(low);
    maxValHisto.setValue(high);
}

// Defined here because the header only forward-declares Tensor and SharedImageSet, and destroying
// the unique_ptr members needs the complete types.
HistogramIntensityClusteringAlgorithm::~HistogramIntensityClusteringAlgorithm() = default;

bool HistogramIntensityClusteringAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    SharedImageSet* set = data.getImage(0, 0);
    if (!set || set->size() != 1) return false;
    // A null `algorithm` only asks whether the data fits. Otherwise the caller receives a raw
    // pointer it must own, and the algorithm keeps a reference to the set, which therefore has to
    // outlive it.
    if (algorithm) *algorithm = new HistogramIntensityClusteringAlgorithm(*set);
    return true;
}

HistogramDataComponent& HistogramIntensityClusteringAlgorithm::histogram() {
    return LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>::get(m_images);
}

bool HistogramIntensityClusteringAlgorithm::fail(int status, std::string const& message) {
    setStatus(status);
    KALVENOR_LOG(Log::Error, "", message);
    return false;
}

void HistogramIntensityClusteringAlgorithm::compute() {
    // Set before any work, so that every early return leaves a non-zero status; only the last line
    // of the method reports success.
    setStatus(1);
    // Both settings are checked before use: spline() steps by smoothRadius and would never advance
    // with 0, and drawHistogram() divides by underSamplingSkip.
    if (smoothRadius < 1) {
        fail(2, "smoothRadius " + std::to_string(smoothRadius.value()) + " is below its bound 1");
        return;
    }
    if (underSamplingSkip < 1) {
        fail(2, "underSamplingSkip " + std::to_string(underSamplingSkip.value()) + " is below its bound 1");
        return;
    }
    std::vector<float> bins;
    if (!drawHistogram(bins)) return;
    int const n = int(bins.size());
    // Written as a negation so that a NaN limit is refused too. Past this point the bin width is
    // positive.
    if (!(m_oMax > m_oMin)) {
        fail(1, "The image is constant (" + numberText(m_oMin) + "): there is no intensity range to split");
        return;
    }
    foldLimits(bins);
    // The curves are stored as they arise, so a run that fails later can still hand them out for
    // debugging. This one shows the bins after folding.
    m_histogramTensor = tensorOf("Histogram", std::vector<double>(bins.begin(), bins.end()));
    std::vector<double> const smoothed = smooth(bins);
    m_smoothTensor = tensorOf("Histogram smooth", smoothed);
    std::vector<double> const p = spline(smoothed);
    m_splineTensor = tensorOf("Histogram spline", p);
    // The search looks only at bins with a neighbour on both sides, so fewer than three leave it
    // nothing to visit. For example, 25 buckets with a skip of 10 request only 2 bins.
    if (n <= 2) {
        fail(1, "The histogram has " + std::to_string(n) + " bins (" +
                    std::to_string(histogram().maxNumBuckets(0)) + " buckets / underSamplingSkip " +
                    std::to_string(underSamplingSkip.value()) + "); at least 3 are needed");
        return;
    }
    MemImage const* image = m_images.mem(-1);
    std::uint64_t const pixelValues = image ? image->elementCount() : 0;
    std::vector<Range> const ranges =
        searchMinima(p, pixelValues, m_oMin, m_oMax, clusterSizeRatio, minMaxRatio);
    if (ranges.empty()) {
        fail(1, "The histogram has no minimum that separates two clusters");
        return;
    }
    if (ranges.size() > kMaxRanges) {
        fail(1, "The histogram splits into " + std::to_string(ranges.size()) +
                    " ranges; an 8-bit label map holds at most 256");
        return;
    }
    createLabelMap();
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        KALVENOR_LOG(Log::Info, "",
                     "Creating label for range [" + numberText(ranges[k].bounds(0)) + "," +
                         numberText(ranges[k].bounds(1)) + "]");
        labelRange(int(k), ranges[k]);
    }
    setStatus(0);
}

bool HistogramIntensityClusteringAlgorithm::drawHistogram(std::vector<float>& bins) {
    HistogramDataComponent const& component = histogram();
    std::tie(m_oMin, m_oMax) = component.minmaxOriginal();
    int const buckets = component.maxNumBuckets(0);
    if (component.maxNumBucketsSetting() > buckets)
        KALVENOR_LOG(Log::Warning, "",
                     "The image's histogram component allows " +
                         std::to_string(component.maxNumBucketsSetting()) + " buckets; " +
                         std::to_string(buckets) + " are used, as more cannot separate more of its values");
    auto const [low, high] = component.minmax();
    // Integer division: a skip larger than the bucket count requests 0 bins. The bins span
    // minmax(), while later steps place them with minmaxOriginal(), taking bin i to cover the same
    // fraction of both ranges.
    std::shared_ptr<SharedImage> const drawn =
        component.derivedHistogram(0, buckets / underSamplingSkip, Eigen::Vector2d(low, high));
    MemImage const* values = drawn ? drawn->mem() : nullptr;
    if (!values) {
        return fail(1, "No histogram of " + std::to_string(buckets / underSamplingSkip) + " bins (" +
                           std::to_string(buckets) + " buckets / underSamplingSkip " +
                           std::to_string(underSamplingSkip.value()) + ") could be drawn of the image");
    }
    // Copied out because `drawn` may hold the last reference to the histogram image, and because
    // folding changes the bins.
    bins.resize(std::size_t(values->elementCount()));
    for (std::size_t i = 0; i < bins.size(); ++i) bins[i] = float(values->element(i));
    return true;
}

void HistogramIntensityClusteringAlgorithm::foldLimits(std::vector<float>& bins) const {
    int const n = int(bins.size());
    if (n == 0) return;
    double const binWidth = (m_oMax - m_oMin) / n;
    int const lower = limitIndex(minValHisto, m_oMin, binWidth, n);
    int const upper = limitIndex(maxValHisto, m_oMin, binWidth, n);
    // Mass outside the limits is moved, not dropped, so the total stays the same up to rounding.
    // With 10 bins over 0 to 100 and a lower limit of 30, bins 0 to 2 are added to bin 3. If the
    // limits are swapped, the second loop gathers everything in the `upper` bin.
    for (int i = 0; i < lower; ++i) {
        bins[std::size_t(lower)] += bins[std::size_t(i)];
        bins[std::size_t(i)] = 0.0f;
    }
    for (int i = upper + 1; i < n; ++i) {
        bins[std::size_t(upper)] += bins[std::size_t(i)];
        bins[std::size_t(i)] = 0.0f;
    }
}

std::vector<double> HistogramIntensityClusteringAlgorithm::smooth(std::vector<float> const& bins) const {
    std::size_t const n = bins.size();
    // A radius of n already reaches every bin from every bin: larger ones give the same means.
    std::size_t const radius = std::min<std::size_t>(std::size_t(smoothRadius.value()), n);
    // Prefix sums make each window mean one subtraction, so the cost does not grow with the
    // radius.
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + double(bins[i]);
    MemImage const* image = m_images.mem(-1);
    // Means below this share of the image's value count are cut to zero: 1,000,000 values at 1e-05
    // give a floor of 10, and a mean of exactly 10 is kept.
    double const floor = double(image ? image->elementCount() : 0) * binSizeRatio;
    std::vector<double> smoothed(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t const first = i >= radius ? i - radius : 0;
        std::size_t const last = std::min(n - 1, i + radius);
        // The divisor is the clipped window's real size, so the ends are not pulled down: with
        // radius 5, bin 0 averages the six bins 0 to 5.
        smoothed[i] = (prefix[last + 1] - prefix[first]) / double(last - first + 1);
        if (floor > smoothed[i]) smoothed[i] = 0.0;
    }
    return smoothed;
}

std::vector<double> HistogramIntensityClusteringAlgorithm::spline(std::vector<double> const& smoothed) const {
    std::size_t const n = smoothed.size();
    std::vector<double> xs, ys;
    std::size_t const step = std::size_t(smoothRadius.value());
    // Only every smoothRadius-th bin becomes a support point, and the curve is then evaluated at
    // every bin again. With 23 bins and a step of 5 the points are 0, 5, 10, 15 and 20, so bins 21
    // and 22 lie past the last one.
    for (std::size_t x = 0; x < n; x += step) {
        xs.push_back(double(x));
        ys.push_back(smoothed[x]);
        if (step >= n) break;  // the next sample would lie beyond the curve (and may wrap)
    }
    std::vector<double> positions(n);
    for (std::size_t i = 0; i < n; ++i) positions[i] = double(i);
    return Curve(xs, ys).evaluate(positions);
}

std::vector<HistogramIntensityClusteringAlgorithm::Range> HistogramIntensityClusteringAlgorithm::searchMinima(
    std::vector<double> const& p, std::uint64_t pixelValues, double oMin, double oMax,
    double clusterSizeRatio, double minMaxRatio) {
    std::size_t const n = p.size();
    double const minimumMass = double(pixelValues) * clusterSizeRatio;
    std::vector<Range> ranges;
    // `mass` sums the curve since the last accepted boundary, `peak` is the highest maximum since
    // then, and `rising` tells whether the walk is waiting for the next descent.
    double mass = 0.0, peak = 0.0;
    bool rising = true;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        mass += p[i - 1];
        // Until the current range holds enough mass the slope is not examined either, so peaks and
        // dips in that stretch go unnoticed.
        if (minimumMass > mass) continue;
        double d = p[i] - p[i - 1];
        std::size_t j = i;
        if (d == 0.0) {
            // A flat stretch: its values count again at every later step inside it.
            for (j = i + 1;; ++j) {
                mass += p[j - 1];
                d = p[j] - p[j - 1];
                if (d != 0.0 || j == n - 1) break;
            }
        }
        // The middle of the flat stretch, or bin i - 1 without one. If p[3] to p[6] are equal, i
        // is 4 and j stops at 7, giving q = 4.5; the value is then read at the truncated index 4.
        double const q = double(i + j - 2) / 2.0;
        double const atQ = p[std::size_t(q)];
        if (d < 0.0) {
            if (rising) {
                rising = false;
                peak = std::max(peak, atQ);
            }
            continue;
        }
        if (rising) continue;
        // A dip to exactly zero after a positive peak gives infinity and is accepted.
        double const ratio = peak / atQ;
        if (ratio > minMaxRatio) {
            std::ostringstream text;
            text << "Found minima at index : " << q;
            KALVENOR_LOG(Log::Debug, "", text.str());
            // Bin position to original units: q = 30 of 100 bins over 0 to 1000 gives 300.
            double const boundary = oMin + q * (oMax - oMin) / double(n);
            // The first range starts one below oMin because labelRange() compares strictly, and
            // pixels equal to oMin should fall inside.
            double const lower = ranges.empty() ? oMin - 1.0 : ranges.back().bounds(1);
            ranges.push_back({Eigen::Vector2d(lower, boundary), mass});
            mass = 0.0;
            peak = 0.0;
            rising = true;
        } else {
            // Too shallow a dip: mass and peak are kept, so the next dip is measured against the
            // highest peak so far. At a ratio of 1.3, a peak of 120 rejects a dip to 100 (1.2) but
            // accepts a later one to 80 (1.5), even if the peak between them was only 110.
            rising = true;  // also for a ratio that is not a number
        }
    }
    if (ranges.empty()) return {};
    // A tail with too little mass is joined to the range before it by dropping their shared
    // boundary. Cuts at 300 and 700 with a light tail up to 1000 leave one cut at 300 and a last
    // range from 300 to 1000.
    if (minimumMass > mass) {
        mass += ranges.back().mass;
        ranges.pop_back();
        if (ranges.empty()) return {};
    }
    ranges.push_back({Eigen::Vector2d(ranges.back().bounds(1), oMax), mass});
    return ranges;
}

void HistogramIntensityClusteringAlgorithm::createLabelMap() {
    SharedImage const* focused = m_images.get(-1);
    ImageDescriptor descriptor = focused->descriptor();
    descriptor.pixelType = UnsignedByte;
    // Shift 0 and scale 1 make the stored byte equal the label, whatever scaling the source image
    // carries.
    descriptor.shift = 0.0;
    descriptor.scale = 1.0;
    std::shared_ptr<Image> image;
    if (focused->hasGl())
        image = std::make_shared<GlImage>(descriptor, 0, nullptr);
    else
        image = std::shared_ptr<MemImage>(MemImage::create(descriptor));
    m_labelMap = std::make_unique<SharedImageSet>(image);
    m_labelMap->setModality(Data::LABEL);
    m_labelMap->setMatrix(m_images.matrix());
}

void HistogramIntensityClusteringAlgorithm::labelRange(int index, Range const& range) {
    using namespace ImageMath;
    Array<SharedImageSet, unsigned char> labels(*m_labelMap, false, MagFilterNearest, WrapClampToEdge,
                                                Eigen::Vector4f::Zero());
    double const lo = range.bounds(0), hi = range.bounds(1);
    dispatchPixelType(m_images.get(-1)->descriptor().pixelType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        Array<SharedImageSet, T> const x(m_images, false, MagFilterNearest, WrapClampToEdge,
                                         Eigen::Vector4f::Zero());
        // Range 0 must come first: its expression is zero for every pixel and so initialises the
        // map. Later calls add their index where the pixel lies inside; since the ranges do not
        // overlap, at most one adds to a pixel. With cuts at 300 and 700, a pixel of 450 goes 0,
        // then 1, and stays 1. Repeating a call for a later range would add its index twice.
        if (index == 0)
            labels = Scalar<int>(0) + Scalar<int>(0) * cast<int>((x > lo) & (x < hi));
        else
            labels = labels + Scalar<int>(index) * cast<int>((x > lo) & (x < hi));
    });
}

OwningDataList HistogramIntensityClusteringAlgorithm::takeOutput() {
    OwningDataList output;
    // The flag is read here and not in compute(), which builds the tensors regardless, so it may
    // be switched on after a run. Tensors that a failed run never reached are null and skipped.
    if (debugOutput) {
        for (auto* tensor : {&m_histogramTensor, &m_smoothTensor, &m_splineTensor})
            if (*tensor) output.add(std::move(*tensor));
    }
    if (m_labelMap) output.add(std::move(m_labelMap));
    return output;
}

}  // namespace Kalvenor
