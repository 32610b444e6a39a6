#include "host/imageproc/ItkSetup.h"

#include <itkGradientImageFilter.h>
#include <itkImage.h>
#include <itkMultiThreaderBase.h>
#include <itkObjectFactoryBase.h>

namespace Kalvenor::ItkSetup {

namespace {

/// One small filter run on one work unit, after the globals it reads have been asked for: the
/// pipeline, the image and the threader then find everything made.
bool makeGlobals() {
    itk::Object::GetGlobalWarningDisplay();
    itk::ObjectFactoryBase::GetStrictVersionChecking();
    itk::ObjectFactoryBase::GetRegisteredFactories();
    itk::MultiThreaderBase::GetGlobalDefaultThreader();
    itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
    itk::MultiThreaderBase::GetGlobalMaximumNumberOfThreads();
    try {
        using Plane = itk::Image<float, 2>;
        auto image = Plane::New();
        image->SetRegions(Plane::RegionType(Plane::SizeType{{2, 2}}));
        image->Allocate(true);
        auto filter = itk::GradientImageFilter<Plane, float, float>::New();
        filter->SetInput(image);
        filter->SetNumberOfWorkUnits(1);
        filter->Update();
    } catch (itk::ExceptionObject const&) {
        // The globals exist once the first object has been made; a failing run changes nothing.
    }
    return true;
}

}  // namespace

void prepare() {
    static bool const made = makeGlobals();
    (void)made;
}

}  // namespace Kalvenor::ItkSetup
