// Connected-component labelling on ITK: ConnectedComponentImageFilter finds the regions,
// RelabelComponentImageFilter numbers them by decreasing size and drops the small ones.

#include <itkConnectedComponentImageFilter.h>
#include <itkImage.h>
#include <itkImportImageContainer.h>
#include <itkRelabelComponentImageFilter.h>

#include <new>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/imageproc/ItkOperations.h"
#include "host/imageproc/ItkSetup.h"

namespace Kalvenor::ItkOperations {

namespace {

/// The labelling in `Dimension` dimensions: a frame of one slice runs as a 2D image, where its pixels
/// do not all lie on the volume's border; face and full neighbours in the plane are those of the
/// volume within the slice, so the regions and their order are the same.
template <unsigned Dimension>
void labelIn(std::vector<std::uint8_t> const& mask, Eigen::Vector3i const& size, bool fullyConnected,
             std::uint64_t minimumSize, std::vector<std::uint32_t>& labels,
             std::vector<std::uint64_t>& sizes) {
    using MaskImage = itk::Image<std::uint8_t, Dimension>;
    using LabelImage = itk::Image<std::uint32_t, Dimension>;
    auto image = MaskImage::New();
    typename MaskImage::SizeType itkSize;
    for (unsigned i = 0; i < Dimension; ++i) itkSize[i] = itk::SizeValueType(size[int(i)]);
    image->SetRegions(typename MaskImage::RegionType(itkSize));
    auto container = MaskImage::PixelContainer::New();
    // The filter only reads its input; `mask` outlives the run.
    container->SetImportPointer(const_cast<std::uint8_t*>(mask.data()), mask.size(), false);
    image->SetPixelContainer(container);

    auto finder = itk::ConnectedComponentImageFilter<MaskImage, LabelImage>::New();
    finder->SetInput(image);
    finder->SetFullyConnected(fullyConnected);
    shareLikeALoop(*finder, mask.size());
    auto relabel = itk::RelabelComponentImageFilter<LabelImage, LabelImage>::New();
    relabel->SetInput(finder->GetOutput());
    relabel->SetMinimumObjectSize(minimumSize);
    relabel->SetSortByObjectSize(true);
    shareLikeALoop(*relabel, mask.size());
    relabel->Update();

    std::uint32_t const* result = relabel->GetOutput()->GetBufferPointer();
    labels.assign(result, result + mask.size());
    auto const& objectSizes = relabel->GetSizeOfObjectsInPixels();
    sizes.assign(objectSizes.begin(), objectSizes.end());
}

}  // namespace

bool labelComponents(std::vector<std::uint8_t> const& mask, Eigen::Vector3i const& size, bool fullyConnected,
                     std::uint64_t minimumSize, std::vector<std::uint32_t>& labels,
                     std::vector<std::uint64_t>& sizes) {
    try {
        ItkSetup::prepare();
        if (size.z() == 1)
            labelIn<2>(mask, size, fullyConnected, minimumSize, labels, sizes);
        else
            labelIn<3>(mask, size, fullyConnected, minimumSize, labels, sizes);
        return true;
    } catch (itk::ExceptionObject const& error) {
        KALVENOR_LOG(Log::Error, "ImageProcessing",
                     std::string("Connected components failed: ") + error.GetDescription());
    } catch (std::bad_alloc const&) {
        KALVENOR_LOG(Log::Error, "ImageProcessing", "Connected components failed: not enough memory");
    } catch (Threading::ThreadStacks::Refused const&) {
        // Said and counted where the threads were refused.
    }
    return false;
}

}  // namespace Kalvenor::ItkOperations
