// Fast marching on ITK and the steepest-descent path back through its arrival times.

#include "host/imageproc/LevelSet.h"

#include <itkFastMarchingImageFilter.h>
#include <itkImage.h>
#include <itkImportImageContainer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/imageproc/ItkSetup.h"

namespace Kalvenor::LevelSet {

namespace {

constexpr char const* kCategory = "ImageProcessing";

void logError(std::string const& text) {
    KALVENOR_LOG(Log::Error, kCategory, text);
}

/// The voxel nearest to a continuous position, or false when that lies outside the volume.
bool nearestVoxel(Eigen::Vector3d const& position, Eigen::Vector3i const& size, Eigen::Vector3i& voxel) {
    for (int axis = 0; axis < 3; ++axis) {
        double const rounded = std::floor(position[axis] + 0.5);
        if (!(rounded >= 0.0 && rounded < size[axis])) return false;
        voxel[axis] = int(rounded);
    }
    return true;
}

std::size_t linearIndex(Eigen::Vector3i const& voxel, Eigen::Vector3i const& size) {
    return std::size_t(voxel.x()) +
           std::size_t(size.x()) * (std::size_t(voxel.y()) + std::size_t(size.y()) * voxel.z());
}

/// The toolkit's fast marching that, given a target voxel, lowers its stopping value to the
/// target's time once the target is alive: the loop then ends at the first trial voxel that is
/// later, and every voxel at most as late as the target is alive with its final time.
template <typename Image>
class TargetStoppedFastMarching : public itk::FastMarchingImageFilter<Image, Image> {
public:
    ITK_DISALLOW_COPY_AND_MOVE(TargetStoppedFastMarching);
    using Self = TargetStoppedFastMarching;
    using Superclass = itk::FastMarchingImageFilter<Image, Image>;
    using Pointer = itk::SmartPointer<Self>;
    itkNewMacro(Self);

    void setTarget(typename Image::IndexType const& target) {
        m_target = target;
        m_hasTarget = true;
    }

protected:
    TargetStoppedFastMarching() = default;

    void UpdateNeighbors(typename Superclass::IndexType const& index,
                         typename Superclass::SpeedImageType const* speed,
                         typename Superclass::LevelSetImageType* output) override {
        if (m_hasTarget && index == m_target) {
            m_hasTarget = false;
            double const arrival = double(output->GetPixel(index));
            if (arrival < this->GetStoppingValue()) this->SetStoppingValue(arrival);
        }
        Superclass::UpdateNeighbors(index, speed, output);
    }

private:
    typename Image::IndexType m_target{};
    bool m_hasTarget = false;
};

template <typename T>
bool fastMarching(T* times, Eigen::Vector3i const& size, std::vector<Eigen::Vector3d> const& seeds,
                  T const* speed, double stoppingTime, unsigned char const* mask,
                  Eigen::Vector3d const* target) {
    using Image = itk::Image<T, 3>;
    using Filter = TargetStoppedFastMarching<Image>;
    std::size_t const count = std::size_t(size.x()) * size.y() * size.z();
    try {
        ItkSetup::prepare();
    } catch (Threading::ThreadStacks::Refused const&) {
        return false;  // said and counted where the threads were refused
    }

    // The speed enters the toolkit as a copy in which impassable voxels (speed not above 0, NaN or
    // masked out) hold 0: the toolkit squares the speed, so a negative one would pass as positive.
    auto const speedImage = Image::New();
    typename Image::RegionType region;
    region.SetSize(
        {{itk::SizeValueType(size.x()), itk::SizeValueType(size.y()), itk::SizeValueType(size.z())}});
    speedImage->SetRegions(region);
    speedImage->Allocate();
    T* const speedCopy = speedImage->GetBufferPointer();
    for (std::size_t i = 0; i < count; ++i) {
        T const value = speed[i];
        speedCopy[i] = (value > T(0) && (!mask || mask[i])) ? value : T(0);
    }

    auto const trial = Filter::NodeContainer::New();
    trial->Initialize();
    unsigned seedCount = 0;
    for (Eigen::Vector3d const& seed : seeds) {
        Eigen::Vector3i voxel;
        if (!nearestVoxel(seed, size, voxel) || speedCopy[linearIndex(voxel, size)] <= T(0)) continue;
        typename Filter::NodeType node;
        node.SetValue(0);
        node.SetIndex({{voxel.x(), voxel.y(), voxel.z()}});
        trial->InsertElement(seedCount++, node);
    }
    if (seedCount == 0) {
        logError("Fast marching: no seed lies on a passable voxel of the volume");
        return false;
    }

    auto const filter = Filter::New();
    filter->SetInput(speedImage);
    filter->SetTrialPoints(trial);
    filter->SetNormalizationFactor(1.0);
    if (stoppingTime >= 0.0) filter->SetStoppingValue(stoppingTime);
    Eigen::Vector3i targetVoxel;
    if (target && nearestVoxel(*target, size, targetVoxel))
        filter->setTarget({{targetVoxel.x(), targetVoxel.y(), targetVoxel.z()}});
    try {
        filter->Update();
    } catch (itk::ExceptionObject const& error) {
        logError(std::string("Fast marching failed: ") + error.GetDescription());
        return false;
    } catch (std::bad_alloc const&) {
        logError("Fast marching failed: not enough memory");
        return false;
    }
    T const* const arrival = filter->GetOutput()->GetBufferPointer();
    // The toolkit marks voxels it never reached with half the largest value of the type; voxels
    // still on trial when the front stopped hold only an estimate, later than the stop.
    double const stop = filter->GetStoppingValue();
    T const unreached = std::numeric_limits<T>::max() / T(2);
    for (std::size_t i = 0; i < count; ++i)
        times[i] = arrival[i] < unreached && double(arrival[i]) <= stop ? arrival[i]
                                                                        : std::numeric_limits<T>::infinity();
    return true;
}

}  // namespace

template <typename T>
bool FastMarching3D(T* times, int width, int height, int depth, std::vector<Eigen::Vector3d> const& seeds,
                    T const* speed, Eigen::Vector3d const& target, double stoppingTime,
                    unsigned char const* mask, bool stopAtTarget, std::size_t* reached) {
    Eigen::Vector3i const size(width, height, depth);
    if (!times || !speed || (size.array() < 1).any()) {
        logError("Fast marching needs a volume of at least one voxel");
        return false;
    }
    std::size_t const count = std::size_t(width) * std::size_t(height) * std::size_t(depth);
    if (reached) *reached = 0;
    if (!fastMarching(times, size, seeds, speed, stoppingTime, mask, stopAtTarget ? &target : nullptr)) {
        std::fill(times, times + count, std::numeric_limits<T>::infinity());
        return false;
    }
    if (reached)
        *reached = std::size_t(
            std::count_if(times, times + count, [](T time) { return std::isfinite(double(time)); }));
    return true;
}

template <typename T>
bool TracePath3DDiscrete(T const* times, int width, int height, int depth, Eigen::Vector3d const& seed,
                         Eigen::Vector3d const& target, std::vector<Eigen::Vector3d>& path) {
    path.clear();
    Eigen::Vector3i const size(width, height, depth);
    Eigen::Vector3i from, to;
    if (!times || (size.array() < 1).any() || !nearestVoxel(target, size, from) ||
        !nearestVoxel(seed, size, to))
        return false;
    Eigen::Vector3i current = from;
    path.push_back(current.cast<double>());
    T currentTime = times[linearIndex(current, size)];
    if (!std::isfinite(double(currentTime))) return false;
    // Every step lowers the time strictly, so no voxel is visited twice.
    std::size_t const maximumSteps = std::size_t(width) * std::size_t(height) * std::size_t(depth);
    for (std::size_t step = 0; step < maximumSteps && current != to; ++step) {
        Eigen::Vector3i best = current;
        T bestTime = currentTime;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    Eigen::Vector3i const next = current + Eigen::Vector3i(dx, dy, dz);
                    if ((next.array() < 0).any() || (next.array() >= size.array()).any()) continue;
                    T const time = times[linearIndex(next, size)];
                    if (time < bestTime) {
                        bestTime = time;
                        best = next;
                    }
                }
        if (best == current) return false;
        current = best;
        currentTime = bestTime;
        path.push_back(current.cast<double>());
    }
    return current == to;
}

template bool FastMarching3D<float>(float*, int, int, int, std::vector<Eigen::Vector3d> const&, float const*,
                                    Eigen::Vector3d const&, double, unsigned char const*, bool, std::size_t*);
template bool TracePath3DDiscrete<float>(float const*, int, int, int, Eigen::Vector3d const&,
                                         Eigen::Vector3d const&, std::vector<Eigen::Vector3d>&);

}  // namespace Kalvenor::LevelSet
