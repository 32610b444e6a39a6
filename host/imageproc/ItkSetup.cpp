#include "host/imageproc/ItkSetup.h"

#include <itkGradientImageFilter.h>
#include <itkImage.h>
#include <itkMultiThreaderBase.h>
#include <itkObjectFactoryBase.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>

#include "host/core/threading/ThreadStacks.h"
#include "host/imageproc/ItkThreader.h"

namespace Kalvenor::ItkSetup {

namespace {

/// No room for even one thread of the pool: what the process could still map then.
struct NoRoom : std::bad_alloc {
    explicit NoRoom(std::uint64_t mappable) : mappable(mappable) {}
    std::uint64_t mappable;
};

/// The room that one thread of the pool and the spare one take.
MemoryBudget::Need poolRoom() {
    return MemoryBudget::Need().add({2}, Threading::ThreadStacks::systemDefault());
}

/// The system would not start even one thread of the pool.
struct NoThreads {};

/// One small filter run on one work unit, after the globals it reads have been asked for: the
/// pipeline, the image and the threader then find everything made.
///
/// Before it, the filters' threader (`ItkThreader`) starts its workers, as many as the default
/// number of threads, for the life of the process, and no more than the address space left holds
/// the stacks of and the system would start: a process close to its limits runs the toolkit on
/// fewer threads, and so does one whose limit on processes another program reached between the
/// check and the start. One that has no room for even one fails the run as memory running out
/// would (`NoRoom`, a std::bad_alloc), and one whose limit on processes leaves none, or that the
/// system refused the first worker, is refused (`NoThreads`). Either leaves everything unmade for a
/// later try.
bool makeGlobals() {
    itk::Object::GetGlobalWarningDisplay();
    itk::ObjectFactoryBase::GetStrictVersionChecking();
    itk::ObjectFactoryBase::GetRegisteredFactories();
    itk::MultiThreaderBase::GetGlobalDefaultThreader();
    itk::MultiThreaderBase::GetGlobalMaximumNumberOfThreads();
    int const workers = std::max(int(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads()), 1);
    std::optional<std::uint64_t> const mappable = MemoryBudget::mappable();
    int const fitting =
        Threading::ThreadStacks::fitting(workers, Threading::ThreadStacks::systemDefault(), mappable);
    if (fitting < 1) throw NoRoom(mappable.value_or(0));
    int const starting = Threading::ThreadStacks::startable(fitting);
    if (starting < 1) throw NoThreads();
    int const started = ItkThreader::install(starting);
    if (started < 1) throw NoThreads();
    if (started < workers)
        itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(itk::ThreadIdType(started));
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

/// Makes the globals once; throws `NoRoom` or `NoThreads` until that succeeds.
void makeOnce() {
    static bool const made = makeGlobals();
    (void)made;
}

/// `makeOnce`, a refusal by the system's limit on processes reported as such.
void makeOnceOrRefuse() {
    try {
        makeOnce();
    } catch (NoThreads const&) {
        throw Threading::ThreadStacks::refuse("ImageProcessing", "the image filters' threads");
    }
}

}  // namespace

void prepare() {
    try {
        makeOnceOrRefuse();
    } catch (NoRoom const& refused) {
        MemoryBudget::fitsMapping(poolRoom(), refused.mappable, "ImageProcessing",
                                  "Starting the image filters' threads",
                                  "lower the stack-size limit (ulimit -s) or raise the address-space limits "
                                  "(ulimit -v, ulimit -d)");
        throw;
    }
}

MemoryBudget::Need prepareBeforeCheck() {
    try {
        makeOnceOrRefuse();
    } catch (std::bad_alloc const&) {
        return poolRoom();
    }
    return {};
}

}  // namespace Kalvenor::ItkSetup
