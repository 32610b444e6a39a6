#pragma once

#include <itkMultiThreaderBase.h>

namespace Kalvenor {

/// The threader of the toolkit's filters in this process, once `install` has run: it runs a
/// filter's work units on the calling thread and on the workers of one `Threading::ThreadPool`
/// kept for the life of the process. This header is for the sources of the image operations, which
/// alone see the toolkit's headers.
///
/// It takes the place of the toolkit's own threaders, which are not ready for a thread start that
/// the system refuses (a limit on the user's processes that another program reached after the
/// check): the toolkit's pool starts its threads in its constructor, so a refused start past the
/// first destroys threads still running ("terminate called without an active exception"), and a
/// refused first one leaves the toolkit holding the freed pool, which the next filter or the end
/// of the process uses (a segmentation fault). The threader that starts threads for each run (the
/// superpixels' choice) joins a thread it never started once a start fails. This pool starts its
/// workers one at a time and keeps those that started.
///
/// The calling thread takes work units itself, as many as no worker has taken: a run never waits
/// for a worker to come free, so a filter run from inside another filter's work unit, or while
/// every worker is busy with other runs, finishes on the calling thread. The first exception a
/// unit throws is thrown once every unit has ended, as the toolkit's pool does.
class ItkThreader final : public itk::MultiThreaderBase {
public:
    ITK_DISALLOW_COPY_AND_MOVE(ItkThreader);
    using Self = ItkThreader;
    using Superclass = itk::MultiThreaderBase;
    using Pointer = itk::SmartPointer<Self>;
    using ConstPointer = itk::SmartPointer<Self const>;
    itkFactorylessNewMacro(Self);
    itkTypeMacro(ItkThreader, MultiThreaderBase);

    /// Starts up to `workers` workers and makes every threader that the toolkit makes from then on
    /// (`itk::MultiThreaderBase::New`, the filters' default) one of these. Returns the workers that
    /// started: fewer where the system refused one; 0, having made nothing, where it refused the
    /// first one or `workers` is below 1, and a later call tries again. Once it has made them,
    /// later calls return their number. Thread-safe; called before the first filter is made.
    static int install(int workers);

    void SetSingleMethod(itk::ThreadFunctionType method, void* data) override;
    void SingleMethodExecute() override;

protected:
    ItkThreader();
    ~ItkThreader() override = default;
};

}  // namespace Kalvenor
