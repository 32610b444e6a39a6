#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/core/progress/Progress.h"
#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class GraphLaplacian;
class LinearSolver;
class SharedImage;

/// The multi-level random walker: for every pixel of the seed image's grid, the probability that a
/// walker starting there reaches an inside seed (label L, the graph's "Active Label") before an
/// outside seed (L + 1). It solves coarse to fine over "Num Levels" pyramid levels, from the
/// coarsest down to "Min Level" (1 = full resolution), each level on the graph of "Graph Type"
/// (0 pixels, 1 superpixels, 2 pixels with attenuation, 3 superpixels with attenuation) with the
/// linear solver of "Solver ID" (0 LLT-Float, 1 LLT double, 2 CG, 3 BiCGSTAB-Float, 4 BiCGSTAB
/// double, 5 BiCGSTAB float, 6 ViennaCL on the processor, 7 ViennaCL on an OpenCL device), each
/// finer level starting from the coarser result. With "Propagate Up" the finest solved level is
/// carried up to full resolution. The result, a single-precision image on the seed image's grid,
/// is handed out by `takeOutput` as a set named "Probability".
///
/// The graph object receives the same settings (`configure`), so its keys ("Active Label",
/// "Adaptiveness", ...) stand beside these.
///
/// Every level's solution is checked: one whose relative residual misses the tolerance is solved
/// again by `MultigridCGSolver` (level-3 log line naming both solvers). A solution above the
/// tolerance but within what rounding it to single precision can leave is kept, with a level-3 line
/// naming the tolerance and the residual reached; the verbose log gives each solve's iterations and
/// relative residual. Each solve makes at most as many iterations as its
/// level has unknowns, whatever "Solver Iterations" says: more cannot change the solution beyond
/// rounding, so a huge limit with a tolerance no solve meets stays bounded work.
///
/// A run reports its pyramid levels and, within each, the solver's iterations to its progress, and
/// stops when a task of it is cancelled: before each level and after each iteration of the
/// iterative solvers (the direct solvers cannot stop). A cancelled run ends like one that solved
/// nothing: no result, the previous solution as it was, status 1000 and a level-2 log line.
///
/// Status: 0 with a result; 3 without an image or seed image; 2 for a seed image that is not
/// unsigned 8-bit with one channel and the image's pixel count, for an unknown "Solver ID", and for a
/// run refused for want of memory (before it starts, or before a direct solver's factor); 1
/// when no level holds both seed labels, a level's graph could not be built or its system was not
/// solved to the tolerance by either solver. A failed run has no result and logs why (level 4,
/// empty category). Runs on the caller's thread.
class GraphLaplacianAlgorithm : public Algorithm {
public:
    /// The images are not owned and must outlive the algorithm; `prior` may be null.
    GraphLaplacianAlgorithm(SharedImage* image, SharedImage* labels, SharedImage* prior);
    ~GraphLaplacianAlgorithm() override;

    /// Two or three volumes (data kind 2): image, seed image (unsigned 8-bit, one channel) and
    /// optionally a prior compatible with the image; the algorithm works on their focused frames.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// Reads the settings, makes the graph fit "Graph Type" and configures it.
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    void compute() override;
    OwningDataList takeOutput() override;

    /// Replaces the seed image; the graph and the previous solution stay.
    void updateLabels(SharedImage& labels);
    /// Forgets the previous solution.
    void reset();
    /// The most bytes a run that solves down to pyramid level `level` (1 = full resolution) holds at
    /// once, beyond its inputs; 0 without images. Counted: the probability image and the coarser
    /// pyramid levels of the image, seeds, prior and probabilities; then, at the level, the larger of
    /// making its graph, assembling its system, solving it (graph, system, vectors, and the solver's
    /// own need, or that of the second solver when the first misses the tolerance) and handing the
    /// result to a caller that maps it onto its label map (one float per seed pixel). The
    /// system counts every node as unknown. A direct solver's factor depends on where the system's
    /// entries lie: it is counted by `solveLaplace` once the system is known, this figure holds
    /// only the rest of that solver's need.
    std::uint64_t memoryEstimation(int level) const;
    /// Whether `labels` holds both the inside and the outside label.
    bool checkLabels(SharedImage const* labels) const;
    /// Assembles and solves the system of the graph's current level (with the prior level, or null).
    /// The solution is kept only when its relative residual ||b - A x|| / ||b|| meets the tolerance
    /// (up to what rounding x to single precision allows); otherwise the level is solved again with
    /// `MultigridCGSolver` (a level-3 line names both solvers). Nothing for an unknown "Solver ID"
    /// or when the second solver misses too (logged at level 4), and when the run's task is
    /// cancelled during the solve. With "Re-Use Solution" the solve
    /// starts from the previous solution (the upsampled coarser level's, or the last run's) unless
    /// its relative residual is above that of the plain start (the right-hand side), which the
    /// verbose log then says. Before the solve, the solver's need for this system (a direct solver's
    /// factor included) is checked against what the process can have: nothing, with a level-4 line
    /// saying what it needs, when it does not fit.
    std::optional<Eigen::VectorXf> solveLaplace(SharedImage const* prior);

    /// The random-walker system of a graph: A, the Laplacian restricted to the unknown nodes
    /// (symmetric, compressed), and b = -B m, B the coupling of the unknown to the seeded nodes and
    /// m the seed values; both in the order of the unknown-node list. One parallel pass over the
    /// unknown nodes' columns.
    struct System {
        Eigen::SparseMatrix<float> A;
        Eigen::VectorXf b;
    };
    static System assembleSystem(GraphLaplacian const& graph);

    GraphLaplacian* graph() const { return m_graph.get(); }
    Eigen::VectorXf const& previousSolution() const { return m_previousSolution; }

    /// A new solver of `id` (see the class comment), or null for an unknown id.
    static std::unique_ptr<LinearSolver> createSolver(int id, int iterations, float tolerance);

    Parameter<bool> verbose{"Verbose", true, this};
    Parameter<int> graphType{"Graph Type", 0, this};
    Parameter<float> priorWeight{"Prior Weight", 1.0f, this};
    Parameter<int> solverId{"Solver ID", 4, this};
    Parameter<int> solverIterations{"Solver Iterations", 200, this};
    Parameter<int> solverToleranceLog{"Solver Tolerance (Log)", -8, this};
    Parameter<bool> reuseSolution{"Re-Use Solution", false, this};
    Parameter<bool> propagateUp{"Propagate Up", true, this};
    Parameter<int> minLevel{"Min Level", 1, this};
    Parameter<int> numLevels{"Num Levels", 1, this};

private:
    /// Fails the run: status, level-4 log line, no result.
    void fail(int status, std::string const& message);
    /// Adds the prior term of "Prior Weight" to the system (see `solveLaplace`).
    void addPrior(System& system, SharedImage const& prior) const;

    SharedImage* m_image;
    SharedImage* m_labels;
    SharedImage* m_prior;
    std::unique_ptr<SharedImage> m_probability;
    std::unique_ptr<GraphLaplacian> m_graph;
    Eigen::VectorXf m_previousSolution;
    /// The task of the run in progress (null between runs): the solves stop when it is cancelled.
    Progress::Task const* m_run = nullptr;
    /// The last solve was refused for want of memory (the refusal is logged).
    bool m_refused = false;
};

}  // namespace Kalvenor
