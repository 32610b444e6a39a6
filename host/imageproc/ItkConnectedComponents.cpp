// Connected-component labelling on ITK: ConnectedComponentImageFilter finds the regions,
// RelabelComponentImageFilter numbers them by decreasing size and drops the small ones.

#include <itkConnectedComponentImageFilter.h>
#include <itkImage.h>
#include <itkImportImageContainer.h>
#include <itkRelabelComponentImageFilter.h>

#include <new>
#include <string>

#include "host/core/log/Log.h"
#include "host/imageproc/ItkOperations.h"
#include "host/imageproc/ItkSetup.h"

namespace Kalvenor::ItkOperations {

bool labelComponents(std::vector<std::uint8_t> const& mask, Eigen::Vector3i const& size, bool fullyConnected,
                     std::uint64_t minimumSize, std::vector<std::uint32_t>& labels,
                     std::vector<std::uint64_t>& sizes) {
    using MaskVolume = itk::Image<std::uint8_t, 3>;
    using LabelVolume = itk::Image<std::uint32_t, 3>;
    ItkSetup::prepare();
    try {
        auto volume = MaskVolume::New();
        MaskVolume::SizeType itkSize;
        for (unsigned i = 0; i < 3; ++i) itkSize[i] = itk::SizeValueType(size[i]);
        volume->SetRegions(MaskVolume::RegionType(itkSize));
        auto container = MaskVolume::PixelContainer::New();
        // The filter only reads its input; `mask` outlives the run.
        container->SetImportPointer(const_cast<std::uint8_t*>(mask.data()), mask.size(), false);
        volume->SetPixelContainer(container);

        auto finder = itk::ConnectedComponentImageFilter<MaskVolume, LabelVolume>::New();
        finder->SetInput(volume);
        finder->SetFullyConnected(fullyConnected);
        keepSmallOnCallingThread(*finder, mask.size());
        auto relabel = itk::RelabelComponentImageFilter<LabelVolume, LabelVolume>::New();
        relabel->SetInput(finder->GetOutput());
        relabel->SetMinimumObjectSize(minimumSize);
        relabel->SetSortByObjectSize(true);
        keepSmallOnCallingThread(*relabel, mask.size());
        relabel->Update();

        std::uint32_t const* result = relabel->GetOutput()->GetBufferPointer();
        labels.assign(result, result + mask.size());
        auto const& objectSizes = relabel->GetSizeOfObjectsInPixels();
        sizes.assign(objectSizes.begin(), objectSizes.end());
        return true;
    } catch (itk::ExceptionObject const& error) {
        KALVENOR_LOG(Log::Error, "ImageProcessing",
                     std::string("Connected components failed: ") + error.GetDescription());
    } catch (std::bad_alloc const&) {
        KALVENOR_LOG(Log::Error, "ImageProcessing", "Connected components failed: not enough memory");
    }
    return false;
}

}  // namespace Kalvenor::ItkOperations
