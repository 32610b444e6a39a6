// Gradients on ITK (a discrete Gaussian of variance 0.5 pixel² along each smoothed axis, then
// GradientImageFilter's central differences, both with a zero-flux border), and the sub-pixel edges
// of a gradient field as plain loops.

#include "host/imageproc/ImageGradients.h"

// GCC sees the toolkit's two-dimensional neighbourhood operators index a third axis (its loops over
// the dimensions are not unrolled far enough for it to see the bound); a false alarm, which would
// otherwise be repeated for every instantiation in this file.
#pragma GCC diagnostic ignored "-Warray-bounds"

#include <itkGaussianOperator.h>
#include <itkGradientImageFilter.h>
#include <itkImage.h>
#include <itkImportImageContainer.h>
#include <itkNeighborhoodOperatorImageFilter.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/imageproc/ItkSetup.h"

namespace Kalvenor::ImageProcessing {

namespace {

constexpr char const* kCategory = "ImageProcessing";

bool refuse(std::string const& message) {
    KALVENOR_LOG(Log::Error, kCategory, message);
    return false;
}

/// Whether every image is present, has one channel and the size of the first.
bool sameSingleChannelGrid(char const* function, std::initializer_list<Image const*> images) {
    Image const* first = *images.begin();
    for (Image const* image : images) {
        if (!image) return refuse(std::string(function) + ": an image is missing");
        if (image->channels() != 1)
            return refuse(std::string(function) + ": images must have one channel, not " +
                          std::to_string(image->channels()));
        if (image->dimensions() != first->dimensions())
            return refuse(std::string(function) + ": images must have the same size");
    }
    return true;
}

/// Threads for one toolkit filter over `pixels`: a team as for a parallel loop (see
/// `Threading::ParallelTeam`); inside an OpenMP parallel region the caller already divides the work,
/// so the filter runs on the calling thread alone.
itk::ThreadIdType workUnits(std::uint64_t pixels) {
    return itk::ThreadIdType(Threading::ParallelTeam::size(std::int64_t(pixels)));
}

/// Variance in pixels² of the Gaussian the image is smoothed with before differencing: the
/// smallest that lets a band of several pixels across a sharp edge see it (an edge sampled at the
/// resolution of small markers needs those pixels to be located all around), while it moves the
/// crest of a small blob's gradient by only a tenth of a pixel or so.
constexpr double kSmoothingVariance = 0.5;

/// The toolkit pipeline for blocks of one size: the input wrapping the caller's values, a Gaussian
/// along each smoothed axis, then the central differences. Running it again on another block of the
/// same size reuses the filters' output buffers, which saves fresh pages (page faults) per block.
template <unsigned D>
class GradientPipeline {
public:
    using Input = itk::Image<float, D>;
    using Smoother = itk::NeighborhoodOperatorImageFilter<Input, Input, float>;
    using Gradient = itk::GradientImageFilter<Input, float, float>;

    GradientPipeline(std::array<itk::SizeValueType, D> const& size, unsigned smoothedAxes)
        : m_size(size), m_smoothedAxes(smoothedAxes) {
        typename Input::RegionType region;
        for (unsigned k = 0; k < D; ++k) region.SetSize(k, size[k]);
        m_input->SetRegions(region);
        typename Input::Pointer smoothed = m_input;
        for (unsigned axis = 0; axis < smoothedAxes; ++axis) {
            itk::GaussianOperator<float, D> gaussian;
            gaussian.SetDirection(axis);
            gaussian.SetVariance(kSmoothingVariance);
            gaussian.SetMaximumError(0.01);
            gaussian.CreateDirectional();
            auto smoother = Smoother::New();
            smoother->SetOperator(gaussian);
            smoother->SetInput(smoothed);
            smoothed = smoother->GetOutput();
            m_smoothers.push_back(smoother);
        }
        m_gradient->SetInput(smoothed);
        m_gradient->SetUseImageSpacing(false);
        m_gradient->SetUseImageDirection(false);
    }

    bool fits(std::array<itk::SizeValueType, D> const& size, unsigned smoothedAxes) const {
        return size == m_size && smoothedAxes == m_smoothedAxes;
    }

    /// Writes the D derivatives of `values` into `out[k]`. Throws the toolkit's exceptions.
    void run(float const* values, std::array<float*, D> const& out) {
        itk::SizeValueType pixels = 1;
        for (unsigned k = 0; k < D; ++k) pixels *= m_size[k];
        auto container = Input::PixelContainer::New();
        // The toolkit only reads its input; the caller's buffer outlives the run.
        container->SetImportPointer(const_cast<float*>(values), pixels, false);
        m_input->SetPixelContainer(container);
        m_input->Modified();
        itk::ThreadIdType const units = workUnits(pixels);
        for (auto& smoother : m_smoothers) smoother->SetNumberOfWorkUnits(units);
        m_gradient->SetNumberOfWorkUnits(units);
        m_gradient->Update();
        auto const* gradient = m_gradient->GetOutput()->GetBufferPointer();
        for (itk::SizeValueType i = 0; i < pixels; ++i)
            for (unsigned k = 0; k < D; ++k) out[k][i] = gradient[i][k];
        // The caller's values are not kept beyond the run.
        m_input->SetPixelContainer(Input::PixelContainer::New());
    }

private:
    std::array<itk::SizeValueType, D> m_size;
    unsigned m_smoothedAxes;
    typename Input::Pointer m_input = Input::New();
    std::vector<typename Smoother::Pointer> m_smoothers;
    typename Gradient::Pointer m_gradient = Gradient::New();
};

/// Blocks of up to this many pixels keep their pipeline on the calling thread for the next block of
/// the same size (the slices of a volume, scanned one per thread); its buffers then hold about
/// (smoothed axes + D) floats per pixel for the thread's lifetime.
constexpr itk::SizeValueType kKeptPipelinePixels = itk::SizeValueType(1) << 22;

/// Writes the D derivatives of the block `values` (sizes `size`, x fastest), smoothed along its first
/// `smoothedAxes` axes, into `out[k]`, each a block of the same size. Returns false (logged) when the
/// toolkit fails.
template <unsigned D>
bool gradientOfBlock(float const* values, std::array<itk::SizeValueType, D> const& size,
                     unsigned smoothedAxes, std::array<float*, D> const& out) {
    try {
        ItkSetup::prepare();
        itk::SizeValueType pixels = 1;
        for (unsigned k = 0; k < D; ++k) pixels *= size[k];
        if (pixels > kKeptPipelinePixels) {
            GradientPipeline<D>(size, smoothedAxes).run(values, out);
            return true;
        }
        thread_local std::unique_ptr<GradientPipeline<D>> kept;
        if (!kept || !kept->fits(size, smoothedAxes)) {
            kept.reset();  // the old buffers go before the new ones are made
            kept = std::make_unique<GradientPipeline<D>>(size, smoothedAxes);
        }
        try {
            kept->run(values, out);
        } catch (...) {
            kept.reset();  // a failed pipeline is not run again
            throw;
        }
        return true;
    } catch (itk::ExceptionObject const& error) {
        return refuse(std::string("Gradient computation failed: ") + error.GetDescription());
    } catch (std::bad_alloc const&) {
        return refuse("Gradient computation failed: out of memory");
    } catch (Threading::ThreadStacks::Refused const&) {
        return false;  // said and counted where the threads were refused
    }
}

/// The image's values as floats: the image's own buffer for float images, else a copy in `copy`.
template <typename T>
float const* floatValues(TypedImage<T> const& image, std::vector<float>& copy) {
    if constexpr (std::is_same_v<T, float>) {
        return image.pointer();
    } else {
        copy.assign(image.pointer(), image.pointer() + image.elementCount());
        return copy.data();
    }
}

/// Reads a one-channel volume at a continuous position with trilinear interpolation; positions
/// beyond the border read the border.
class Sampler {
public:
    explicit Sampler(TypedImage<float> const& image)
        : m_values(image.pointer()), m_size(image.dimensions()) {}

    double operator()(Eigen::Vector3d const& position) const {
        std::array<int, 3> low{}, high{};
        std::array<double, 3> fraction{};
        for (int k = 0; k < 3; ++k) {
            double const p = std::clamp(position[k], 0.0, double(m_size[k] - 1));
            low[std::size_t(k)] = std::min(int(p), m_size[k] - 1);
            high[std::size_t(k)] = std::min(low[std::size_t(k)] + 1, m_size[k] - 1);
            fraction[std::size_t(k)] = p - low[std::size_t(k)];
        }
        double value = 0.0;
        for (int corner = 0; corner < 8; ++corner) {
            double weight = 1.0;
            std::array<int, 3> at{};
            for (int k = 0; k < 3; ++k) {
                bool const upper = (corner >> k) & 1;
                at[std::size_t(k)] = upper ? high[std::size_t(k)] : low[std::size_t(k)];
                weight *= upper ? fraction[std::size_t(k)] : 1.0 - fraction[std::size_t(k)];
            }
            if (weight != 0.0) value += weight * valueAt(at);
        }
        return value;
    }

private:
    double valueAt(std::array<int, 3> const& at) const {
        return m_values[(std::size_t(at[2]) * std::size_t(m_size.y()) + std::size_t(at[1])) *
                            std::size_t(m_size.x()) +
                        std::size_t(at[0])];
    }

    float const* m_values;
    Eigen::Vector3i m_size;
};

/// Where the magnitude profile through `position` along the unit `direction` peaks, as a multiple
/// of the direction: the largest of the samples 2 steps either way, moved to the top of the
/// parabola through it and its neighbours. Nothing when the largest sample is an outer one: the
/// peak lies farther off than this voxel can tell.
std::optional<double> peakAlong(Sampler const& sample, Eigen::Vector3d const& position,
                                Eigen::Vector3d const& direction, double centreValue) {
    constexpr int kReach = 2;
    std::array<double, 2 * kReach + 1> profile{};
    for (int k = -kReach; k <= kReach; ++k)
        profile[std::size_t(k + kReach)] = k == 0 ? centreValue : sample(position + double(k) * direction);
    // The largest sample, the one nearest the voxel on ties.
    int top = 0;
    for (int k : {-1, 1, -2, 2})
        if (profile[std::size_t(k + kReach)] > profile[std::size_t(top + kReach)]) top = k;
    if (std::abs(top) == kReach) return std::nullopt;
    double const behind = profile[std::size_t(top - 1 + kReach)];
    double const peak = profile[std::size_t(top + kReach)];
    double const ahead = profile[std::size_t(top + 1 + kReach)];
    double const curvature = behind - 2.0 * peak + ahead;
    double const offset = curvature < 0.0 ? std::clamp(0.5 * (behind - ahead) / curvature, -0.5, 0.5) : 0.0;
    return top + offset;
}

/// The sub-pixel edges of a gradient field; `gz` may be null (a 2D field). Works line by line (one
/// row of one slice each), in parallel for large images, and keeps memory order.
std::vector<Edge3D> findEdges(TypedImage<float> const& magnitude, TypedImage<float> const& gx,
                              TypedImage<float> const& gy, TypedImage<float> const* gz, float contrast) {
    Eigen::Vector3i const size = magnitude.dimensions();
    long long const lines = (long long)size.y() * size.z();
    std::vector<std::vector<Edge3D>> perLine(std::size_t(std::max(lines, 0LL)));
    Sampler const sample(magnitude);
    float const* m = magnitude.pointer();
    Threading::RegionFailure failure;
#pragma omp parallel for schedule(static) num_threads(Threading::ParallelTeam::size(lines* size.x()))
    for (long long line = 0; line < lines; ++line) {
        failure.run([&] {
            int const y = int(line % size.y());
            int const z = int(line / size.y());
            std::size_t const first = std::size_t(line) * std::size_t(size.x());
            for (int x = 0; x < size.x(); ++x) {
                std::size_t const i = first + std::size_t(x);
                double const value = m[i];
                if (!(value >= double(contrast)) || !(value > 0.0)) continue;
                Eigen::Vector3d direction(gx.pointer()[i], gy.pointer()[i], gz ? gz->pointer()[i] : 0.0f);
                double const length = direction.norm();
                if (!(length > 0.0) || !std::isfinite(length)) continue;
                direction /= length;
                Eigen::Vector3d const position(x, y, z);
                if (std::optional<double> const peak = peakAlong(sample, position, direction, value))
                    perLine[std::size_t(line)].emplace_back(position + *peak * direction, direction);
            }
        });
    }
    failure.rethrow();
    std::vector<Edge3D> edges;
    for (auto& found : perLine) edges.insert(edges.end(), found.begin(), found.end());
    return edges;
}

}  // namespace

template <typename T>
bool computeGradient2D(TypedImage<T> const* image, TypedImage<float>* gx, TypedImage<float>* gy) {
    if (!sameSingleChannelGrid("computeGradient2D", {image, gx, gy})) return false;
    Eigen::Vector3i const size = image->dimensions();
    if ((size.array() <= 0).any()) return true;  // no pixels, nothing to write
    std::vector<float> copy;
    float const* values = floatValues(*image, copy);
    std::size_t const slicePixels = std::size_t(size.x()) * std::size_t(size.y());
    for (int z = 0; z < size.z(); ++z) {
        std::size_t const offset = std::size_t(z) * slicePixels;
        if (!gradientOfBlock<2>(values + offset, {itk::SizeValueType(size.x()), itk::SizeValueType(size.y())},
                                2, {gx->pointer() + offset, gy->pointer() + offset}))
            return false;
    }
    return true;
}

template <typename T>
bool computeGradient3D(TypedImage<T> const* image, TypedImage<float>* gx, TypedImage<float>* gy,
                       TypedImage<float>* gz) {
    if (!sameSingleChannelGrid("computeGradient3D", {image, gx, gy, gz})) return false;
    Eigen::Vector3i const size = image->dimensions();
    if ((size.array() <= 0).any()) return true;
    std::vector<float> copy;
    float const* values = floatValues(*image, copy);
    return gradientOfBlock<3>(
        values, {itk::SizeValueType(size.x()), itk::SizeValueType(size.y()), itk::SizeValueType(size.z())}, 3,
        {gx->pointer(), gy->pointer(), gz->pointer()});
}

bool computeSubpixelEdgeLocationAndOrientation2D(TypedImage<float> const* magnitude,
                                                 TypedImage<float> const* gx, TypedImage<float> const* gy,
                                                 float contrast, std::vector<Edge2D>& edges) {
    if (!sameSingleChannelGrid("computeSubpixelEdgeLocationAndOrientation2D", {magnitude, gx, gy}))
        return false;
    if (magnitude->slices() > 1)
        return refuse("computeSubpixelEdgeLocationAndOrientation2D: the image has " +
                      std::to_string(magnitude->slices()) + " slices, not one");
    for (Edge3D const& edge : findEdges(*magnitude, *gx, *gy, nullptr, contrast))
        edges.emplace_back(edge.first.head<2>(), edge.second.head<2>());
    return true;
}

bool computeSubpixelEdgeLocationAndOrientation3D(TypedImage<float> const* magnitude,
                                                 TypedImage<float> const* gx, TypedImage<float> const* gy,
                                                 TypedImage<float> const* gz, float contrast,
                                                 std::vector<Edge3D>& edges) {
    if (!sameSingleChannelGrid("computeSubpixelEdgeLocationAndOrientation3D", {magnitude, gx, gy, gz}))
        return false;
    std::vector<Edge3D> found = findEdges(*magnitude, *gx, *gy, gz, contrast);
    edges.insert(edges.end(), found.begin(), found.end());
    return true;
}

#define KALVENOR_INSTANTIATE_GRADIENTS(T)                                                             \
    template bool computeGradient2D<T>(TypedImage<T> const*, TypedImage<float>*, TypedImage<float>*); \
    template bool computeGradient3D<T>(TypedImage<T> const*, TypedImage<float>*, TypedImage<float>*,  \
                                       TypedImage<float>*);
KALVENOR_INSTANTIATE_GRADIENTS(char)
KALVENOR_INSTANTIATE_GRADIENTS(unsigned char)
KALVENOR_INSTANTIATE_GRADIENTS(short)
KALVENOR_INSTANTIATE_GRADIENTS(unsigned short)
KALVENOR_INSTANTIATE_GRADIENTS(int)
KALVENOR_INSTANTIATE_GRADIENTS(unsigned int)
KALVENOR_INSTANTIATE_GRADIENTS(float)
KALVENOR_INSTANTIATE_GRADIENTS(double)
#undef KALVENOR_INSTANTIATE_GRADIENTS

}  // namespace Kalvenor::ImageProcessing
