// Both ViennaCL solvers live in this one file: ViennaCL's headers are heavy, and the memory domain
// (host memory or an OpenCL context) is chosen at run time from the same code.
#include <viennacl/compressed_matrix.hpp>
#include <viennacl/context.hpp>
#include <viennacl/linalg/bicgstab.hpp>
#include <viennacl/vector.hpp>
#ifdef VIENNACL_WITH_OPENCL
#include <CL/cl.h>

#include <viennacl/ocl/backend.hpp>
#endif

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "host/core/log/Log.h"
#include "host/solvers/AggregationMultigrid.h"
#include "host/solvers/BiCGStabViennaCPUSolver.h"
#include "host/solvers/BiCGStabViennaGPUSolver.h"
#include "host/solvers/KrylovMethods.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "Solvers";

/// The system in compressed rows with ViennaCL's index type.
struct RowsSystem {
    std::vector<unsigned int> rowStarts;
    std::vector<unsigned int> columns;
    std::vector<float> values;
};

RowsSystem rowsSystem(SparseKernels::RowsView const& A) {
    std::size_t const n = std::size_t(A.size), nonZeros = std::size_t(A.starts[A.size]);
    RowsSystem system;
    system.rowStarts.assign(A.starts, A.starts + n + 1);
    system.columns.assign(A.columns, A.columns + nonZeros);
    system.values.assign(A.values, A.values + nonZeros);
    return system;
}

/// `AggregationMultigrid` as ViennaCL's (left) preconditioner: the vector goes through host memory.
class MultigridPreconditioner {
public:
    MultigridPreconditioner(AggregationMultigrid const& multigrid, std::size_t n)
        : m_multigrid(multigrid), m_r(n), m_z(n) {}

    void apply(viennacl::vector<float>& v) const {
        viennacl::fast_copy(v.begin(), v.end(), m_r.data());
        m_multigrid.apply(m_r.data(), m_z.data());
        viennacl::fast_copy(m_z.data(), m_z.data() + m_z.size(), v.begin());
    }

private:
    AggregationMultigrid const& m_multigrid;
    mutable std::vector<float> m_r, m_z;
};

/// The caller's iteration callback as ViennaCL's monitor, which it calls after every iteration, and
/// the caller's callback of the preconditioner's set-up.
struct Stopping {
    Krylov::Continue const& keepGoing;
    AggregationMultigrid::SetupProgress const& setUp;
    int iterations = 0;
    bool stopped = false;

    static bool monitor(viennacl::vector<float> const&, float, void* data) {
        auto& stopping = *static_cast<Stopping*>(data);
        stopping.stopped = !stopping.keepGoing(++stopping.iterations);
        return stopping.stopped;  // true ends the iterations
    }
};

/// Solves in the given memory domain; throws what ViennaCL throws. ViennaCL stops on the
/// preconditioned residual; `error` is the true relative residual of the result.
bool solveIn(viennacl::context const& context, Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
             Eigen::VectorXf& x, Eigen::VectorXf const& x0, int maxIterations, float tolerance,
             int& iterations, double& error, Stopping& stopping) {
    Eigen::SparseMatrix<float> storage;
    SparseKernels::RowsView const rows = SparseKernels::rowsOfSymmetric(A, storage);
    RowsSystem const system = rowsSystem(rows);
    std::size_t const n = std::size_t(rows.size);
    viennacl::compressed_matrix<float> matrix(context);
    matrix.set(system.rowStarts.data(), system.columns.data(), system.values.data(), n, n,
               system.values.size());
    viennacl::vector<float> rhs(n, context);
    viennacl::vector<float> guess(n, context);
    viennacl::fast_copy(b.data(), b.data() + n, rhs.begin());
    viennacl::fast_copy(x0.data(), x0.data() + n, guess.begin());

    AggregationMultigrid const multigrid(rows, stopping.setUp);
    if (multigrid.abandoned()) {
        x = x0;
        iterations = 0;
        error = Krylov::relativeResidual<float>(rows, b, x);
        stopping.stopped = true;
        return false;
    }
    MultigridPreconditioner const preconditioner(multigrid, n);
    viennacl::linalg::bicgstab_tag const tag{double(tolerance), viennacl::vcl_size_t(maxIterations)};
    viennacl::linalg::bicgstab_solver<viennacl::vector<float>> solver(tag);
    solver.set_initial_guess(guess);
    if (stopping.keepGoing) solver.set_monitor(&Stopping::monitor, &stopping);
    viennacl::vector<float> const solution = solver(matrix, rhs, preconditioner);
    x.resize(long(n));
    viennacl::fast_copy(solution.begin(), solution.end(), x.data());
    iterations = int(solver.tag().iters());
    error = Krylov::relativeResidual<float>(rows, b, x);
    return x.allFinite() && !stopping.stopped;
}

bool solveOnProcessor(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                      Eigen::VectorXf const& x0, int maxIterations, float tolerance, int& iterations,
                      double& error, Stopping& stopping) {
    if (A.nonZeros() == 0) return false;  // singular; ViennaCL refuses empty matrices
    try {
        return solveIn(viennacl::context(viennacl::MAIN_MEMORY), A, b, x, x0, maxIterations, tolerance,
                       iterations, error, stopping);
    } catch (std::exception const& failure) {
        KALVENOR_LOG(Log::Error, kCategory, std::string("[Vienna] BiCGSTAB-CPU failed: ") + failure.what());
        return false;
    }
}

#ifdef VIENNACL_WITH_OPENCL
/// ViennaCL's context slot for our device; slot 0 stays ViennaCL's own default.
constexpr long kDeviceContext = 1;

struct OpenClDevice {
    cl_device_id id = nullptr;
    std::string name;
};

/// The first GPU of any platform, else the first device of any kind; none without a working ICD.
std::optional<OpenClDevice> findDevice() {
    cl_uint platformCount = 0;
    if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) return std::nullopt;
    std::vector<cl_platform_id> platforms(platformCount);
    if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) return std::nullopt;
    for (cl_device_type type : {cl_device_type(CL_DEVICE_TYPE_GPU), cl_device_type(CL_DEVICE_TYPE_ALL)}) {
        for (cl_platform_id platform : platforms) {
            cl_uint deviceCount = 0;
            if (clGetDeviceIDs(platform, type, 0, nullptr, &deviceCount) != CL_SUCCESS || deviceCount == 0)
                continue;
            std::vector<cl_device_id> devices(deviceCount);
            if (clGetDeviceIDs(platform, type, deviceCount, devices.data(), nullptr) != CL_SUCCESS) continue;
            OpenClDevice device;
            device.id = devices.front();
            char name[256] = {};
            clGetDeviceInfo(device.id, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
            device.name = name;
            return device;
        }
    }
    return std::nullopt;
}

/// Probed once per process; the ViennaCL context is set up on first use.
std::optional<OpenClDevice> const& device() {
    static std::optional<OpenClDevice> const found = findDevice();
    return found;
}
#endif

/// What `solveIn` allocates for a system of `unknowns` unknowns and `entries` entries: the system
/// in compressed rows twice (ours with ViennaCL's index type, and ViennaCL's own), the right-hand
/// side and the guess in ViennaCL's vectors, the multigrid with its host vectors, and BiCGSTAB's
/// vectors and result. On an OpenCL device the vectors live on the device; PoCL's device is this
/// process's memory, so they are counted there too.
MemoryBudget::Need viennaNeed(std::int64_t unknowns, std::int64_t entries) {
    std::int64_t const n = unknowns;
    AggregationMultigrid::Need const multigrid =
        AggregationMultigrid::memoryNeed(n, entries, std::max(omp_get_max_threads(), 1));
    MemoryBudget::Need need;
    need.add({2, n + 1}, sizeof(unsigned int)).add({2, entries}, sizeof(unsigned int) + sizeof(float));
    need.add({2, n}, sizeof(float));
    MemoryBudget::Need solving = multigrid.built;
    solving.add({2 + 8, n}, sizeof(float));
    return need.add(MemoryBudget::Need::larger(multigrid.building, solving));
}

void warnFallback(std::string const& reason) {
    KALVENOR_LOG(Log::Warning, kCategory, "[Vienna] BiCGSTAB-GPU solves on the processor instead: " + reason);
}

}  // namespace

bool BiCGStabViennaCPUSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                           Eigen::VectorXf& x, Eigen::VectorXf const& x0) {
    Stopping stopping{m_iterationCallback, m_setupCallback};
    bool const solved =
        solveOnProcessor(A, b, x, x0, maxIterations(), tolerance(), m_iterations, m_error, stopping);
    m_stopped = stopping.stopped;
    return solved;
}

MemoryBudget::Need BiCGStabViennaCPUSolver::memoryNeed(std::int64_t unknowns, std::int64_t entries) const {
    return viennaNeed(unknowns, entries);
}

MemoryBudget::Need BiCGStabViennaGPUSolver::memoryNeed(std::int64_t unknowns, std::int64_t entries) const {
    return viennaNeed(unknowns, entries);
}

bool BiCGStabViennaGPUSolver::deviceAvailable() {
#ifdef VIENNACL_WITH_OPENCL
    return device().has_value();
#else
    return false;
#endif
}

std::string BiCGStabViennaGPUSolver::deviceName() {
#ifdef VIENNACL_WITH_OPENCL
    return device() ? device()->name : std::string();
#else
    return {};
#endif
}

bool BiCGStabViennaGPUSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                           Eigen::VectorXf& x, Eigen::VectorXf const& x0) {
    Stopping stopping{m_iterationCallback, m_setupCallback};
    auto const outcome = [&](bool solved) {
        m_stopped = stopping.stopped;
        return solved;
    };
#ifdef VIENNACL_WITH_OPENCL
    if (!device()) {
        warnFallback("no OpenCL device was found");
    } else if (A.nonZeros() > 0) {
        try {
            static std::once_flag setUp;
            std::call_once(setUp, [] {
                viennacl::ocl::setup_context(kDeviceContext, std::vector<cl_device_id>{device()->id});
            });
            viennacl::context const context(viennacl::ocl::get_context(kDeviceContext));
            return outcome(
                solveIn(context, A, b, x, x0, maxIterations(), tolerance(), m_iterations, m_error, stopping));
        } catch (std::exception const& failure) {
            warnFallback(std::string("the OpenCL device failed: ") + failure.what());
        }
    }
#else
    warnFallback("this build has no OpenCL support");
#endif
    return outcome(
        solveOnProcessor(A, b, x, x0, maxIterations(), tolerance(), m_iterations, m_error, stopping));
}

}  // namespace Kalvenor
