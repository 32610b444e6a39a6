#include "host/imageproc/ItkSetup.h"

#include <itkGradientImageFilter.h>
#include <itkImage.h>
#include <itkMultiThreaderBase.h>
#include <itkObjectFactoryBase.h>

#include <algorithm>
#include <new>

#include "host/core/threading/ThreadStacks.h"

namespace Kalvenor::ItkSetup {

namespace {

/// One small filter run on one work unit, after the globals it reads have been asked for: the
/// pipeline, the image and the threader then find everything made.
///
/// The first filter also starts the toolkit's thread pool, with one thread fewer than the default
/// number of threads, for the life of the process. A pool that fails to start one of them leaves
/// the toolkit with threads that can never be joined, so the pool is given no more threads than the
/// address space left holds the stacks of: a process close to its limits runs the toolkit on fewer
/// threads, and one that has no room for even one fails the run as memory running out would
/// (std::bad_alloc), leaving everything unmade for a later try.
bool makeGlobals() {
    itk::Object::GetGlobalWarningDisplay();
    itk::ObjectFactoryBase::GetStrictVersionChecking();
    itk::ObjectFactoryBase::GetRegisteredFactories();
    itk::MultiThreaderBase::GetGlobalDefaultThreader();
    itk::MultiThreaderBase::GetGlobalMaximumNumberOfThreads();
    auto const threads = int(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
    int const workers = std::max(threads - 1, 1);
    int const fitting = Threading::ThreadStacks::fitting(workers, Threading::ThreadStacks::systemDefault());
    if (fitting < 1) throw std::bad_alloc();
    if (fitting < workers)
        itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(itk::ThreadIdType(fitting + 1));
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
