// SLIC superpixels on ITK's SLICImageFilter, over a vector image of any channel count.

#include <itkImage.h>
#include <itkImportImageContainer.h>
#include <itkMultiThreaderBase.h>
#include <itkSLICImageFilter.h>
#include <itkVectorImage.h>

#include <new>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/imageproc/ItkOperations.h"
#include "host/imageproc/ItkSetup.h"

namespace Kalvenor::ItkOperations {

bool slicSuperpixels(std::vector<float> const& values, int channels, Eigen::Vector3i const& size,
                     Eigen::Vector3i const& gridSize, double proximityWeight, int iterations,
                     std::vector<std::uint32_t>& labels) {
    using ValueVolume = itk::VectorImage<float, 3>;
    using LabelVolume = itk::Image<std::uint32_t, 3>;
    try {
        ItkSetup::prepare();
        auto volume = ValueVolume::New();
        ValueVolume::SizeType itkSize;
        for (unsigned i = 0; i < 3; ++i) itkSize[i] = itk::SizeValueType(size[i]);
        volume->SetRegions(ValueVolume::RegionType(itkSize));
        volume->SetNumberOfComponentsPerPixel(unsigned(channels));
        auto container = ValueVolume::PixelContainer::New();
        // The filter only reads its input; `values` outlives the run.
        container->SetImportPointer(const_cast<float*>(values.data()), values.size(), false);
        volume->SetPixelContainer(container);

        auto slic = itk::SLICImageFilter<ValueVolume, LabelVolume>::New();
        // The filter chooses a threader that starts threads of its own for every step, and joins
        // one that never started when a start fails; it runs on the host's instead, in as many
        // work units as it chose.
        itk::ThreadIdType const units = slic->GetNumberOfWorkUnits();
        slic->SetMultiThreader(itk::MultiThreaderBase::New());
        slic->SetNumberOfWorkUnits(units);
        slic->SetInput(volume);
        itk::SLICImageFilter<ValueVolume, LabelVolume>::SuperGridSizeType grid;
        for (unsigned i = 0; i < 3; ++i) grid[i] = unsigned(gridSize[i]);
        slic->SetSuperGridSize(grid);
        slic->SetSpatialProximityWeight(proximityWeight);
        slic->SetMaximumNumberOfIterations(unsigned(iterations));
        slic->SetEnforceConnectivity(true);
        slic->Update();

        std::uint32_t const* result = slic->GetOutput()->GetBufferPointer();
        labels.assign(result, result + std::size_t(size.prod()));
        return true;
    } catch (itk::ExceptionObject const& error) {
        KALVENOR_LOG(Log::Error, "ImageProcessing",
                     std::string("Superpixels failed: ") + error.GetDescription());
    } catch (std::bad_alloc const&) {
        KALVENOR_LOG(Log::Error, "ImageProcessing", "Superpixels failed: not enough memory");
    } catch (Threading::ThreadStacks::Refused const&) {
        // Said and counted where the threads were refused.
    }
    return false;
}

}  // namespace Kalvenor::ItkOperations
