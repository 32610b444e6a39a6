#include "host/imageproc/ItkThreader.h"

#include <itkObjectFactoryBase.h>
#include <itkVersion.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "host/core/threading/ThreadPool.h"

namespace Kalvenor {

namespace {

using itk::ThreadIdType;

/// The workers of every `ItkThreader`, made by the first `install` that starts one; joined when the
/// process ends, by when no filter runs.
std::unique_ptr<Threading::ThreadPool>& workerPool() {
    static std::unique_ptr<Threading::ThreadPool> pool;
    return pool;
}

std::mutex g_installing;

/// Makes `ItkThreader`s where the toolkit would make its default threader.
class ThreaderFactory final : public itk::ObjectFactoryBase {
public:
    ITK_DISALLOW_COPY_AND_MOVE(ThreaderFactory);
    using Self = ThreaderFactory;
    using Superclass = itk::ObjectFactoryBase;
    using Pointer = itk::SmartPointer<Self>;
    using ConstPointer = itk::SmartPointer<Self const>;
    itkFactorylessNewMacro(Self);
    itkTypeMacro(ThreaderFactory, ObjectFactoryBase);

    char const* GetITKSourceVersion() const override { return ITK_SOURCE_VERSION; }
    char const* GetDescription() const override { return "The host's threader of the image filters"; }

private:
    ThreaderFactory() {
        // The toolkit asks its factories by the name of the type it makes (`ObjectFactory<T>`).
        RegisterOverride(typeid(itk::MultiThreaderBase).name(), typeid(ItkThreader).name(), GetDescription(),
                         true, itk::CreateObjectFunction<ItkThreader>::New());
    }
    ~ThreaderFactory() override = default;
};

/// The work units of one `SingleMethodExecute`, which the calling thread and the workers that help
/// take one by one. A worker that comes after the last unit was taken finds none left; it shares
/// this record, so the calling thread returns without waiting for it.
struct Units {
    itk::ThreadFunctionType method = nullptr;
    std::vector<itk::MultiThreaderBase::WorkUnitInfo> infos;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable allEnded;
    std::size_t ended = 0;          // guarded by mutex
    std::exception_ptr firstError;  // guarded by mutex

    /// Runs units until none is left to take.
    void take() {
        for (;;) {
            std::size_t const unit = next.fetch_add(1);
            if (unit >= infos.size()) return;
            std::exception_ptr error;
            try {
                method(&infos[unit]);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (error && !firstError) firstError = error;
            if (++ended == infos.size()) allEnded.notify_all();
        }
    }
};

}  // namespace

int ItkThreader::install(int workers) {
    std::lock_guard<std::mutex> lock(g_installing);
    std::unique_ptr<Threading::ThreadPool>& pool = workerPool();
    if (pool) return int(pool->numThreads());
    if (workers < 1) return 0;
    try {
        pool = std::make_unique<Threading::ThreadPool>(std::size_t(workers));
    } catch (std::system_error const&) {
        return 0;  // not even the first worker started; none is left running
    }
    itk::ObjectFactoryBase::RegisterFactory(ThreaderFactory::New(),
                                            itk::ObjectFactoryEnums::InsertionPosition::INSERT_AT_FRONT);
    return int(pool->numThreads());
}

ItkThreader::ItkThreader() {
    // As many work units per filter as the toolkit's pool gives, so that uneven units even out.
    ThreadIdType const threads = std::max<ThreadIdType>(GetGlobalDefaultNumberOfThreads(), 1);
    m_NumberOfWorkUnits = threads > 1 ? std::min(4 * threads, ThreadIdType(itk::ITK_MAX_THREADS)) : 1;
}

void ItkThreader::SetSingleMethod(itk::ThreadFunctionType method, void* data) {
    m_SingleMethod = method;
    m_SingleData = data;
}

void ItkThreader::SingleMethodExecute() {
    if (!m_SingleMethod) itkExceptionMacro("No single method set");
    auto units = std::make_shared<Units>();
    ThreadIdType const count = std::max<ThreadIdType>(m_NumberOfWorkUnits, 1);
    units->method = m_SingleMethod;
    units->infos.resize(count);
    for (ThreadIdType unit = 0; unit < count; ++unit)
        units->infos[unit] = {unit, count, m_SingleData, m_SingleMethod,
                              itk::MultiThreaderBase::WorkUnitInfo::ThreadExitCodeEnum::SUCCESS};
    if (Threading::ThreadPool* pool = workerPool().get(); pool && count > 1) {
        std::size_t const helpers = std::min<std::size_t>(count - 1, pool->numThreads());
        try {
            for (std::size_t helper = 0; helper < helpers; ++helper)
                pool->enqueue([units] { units->take(); });
        } catch (...) {
            // A pool that stopped (the process ending) or a queue that found no memory: the units
            // not taken by a helper are the calling thread's.
        }
    }
    units->take();
    std::unique_lock<std::mutex> lock(units->mutex);
    units->allEnded.wait(lock, [&units] { return units->ended == units->infos.size(); });
    if (units->firstError) std::rethrow_exception(units->firstError);
}

}  // namespace Kalvenor
