#pragma once

#include "host/solvers/LinearSolver.h"

namespace Kalvenor {

/// ViennaCL's BiCGSTAB in single precision on an OpenCL device: the first GPU found, else the first
/// device of any kind (PoCL offers the processor as one). Without any OpenCL device, or when the
/// device fails, it solves as `BiCGStabViennaCPUSolver` does and says so in a warning in
/// "Solvers". Preconditioned as the processor variant; the multigrid runs on the processor, the
/// vectors it works on are copied from and to the device.
class BiCGStabViennaGPUSolver : public IterativeLinearSolver {
public:
    BiCGStabViennaGPUSolver(int iterations, float tolerance) : IterativeLinearSolver(iterations, tolerance) {}
    std::string name() const override { return "[Vienna] BiCGSTAB-GPU"; }
    using LinearSolver::memoryNeed;
    MemoryBudget::Need memoryNeed(std::int64_t unknowns, std::int64_t entries) const override;

    /// Whether an OpenCL device is there to solve on (probed once per process).
    static bool deviceAvailable();
    /// The device's name, empty without one.
    static std::string deviceName();

protected:
    bool solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                      Eigen::VectorXf const& x0) override;
};

}  // namespace Kalvenor
