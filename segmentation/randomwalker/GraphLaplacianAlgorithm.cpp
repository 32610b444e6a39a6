#include "segmentation/randomwalker/GraphLaplacianAlgorithm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/core/util/LargePages.h"
#include "host/core/util/MemoryBudget.h"
#include "host/core/util/Timer.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/ImagePyramid.h"
#include "host/solvers/BiCGStabEigenSolver.h"
#include "host/solvers/BiCGStabSolver.h"
#include "host/solvers/BiCGStabViennaCPUSolver.h"
#include "host/solvers/BiCGStabViennaGPUSolver.h"
#include "host/solvers/CGSolver.h"
#include "host/solvers/KrylovMethods.h"
#include "host/solvers/LLTEigenSolver.h"
#include "host/solvers/LLTFloatSolver.h"
#include "host/solvers/MultigridCGSolver.h"
#include "host/solvers/SparseKernels.h"
#include "segmentation/randomwalker/GraphLaplacianImage.h"
#include "segmentation/randomwalker/GraphLaplacianSuperpixels.h"
#include "segmentation/randomwalker/GraphLaplacianSuperpixelsAttenuation.h"
#include "segmentation/randomwalker/NodeBlocks.h"
#include "segmentation/randomwalker/VerboseLog.h"

namespace Kalvenor {

namespace {

/// The fallback solver's iteration limit when "Solver Iterations" is lower: it must not stop
/// short of the tolerance because the first solver was given few iterations.
constexpr int kFallbackIterations = 1000;

/// The most iterations that can change a solve of `unknowns` unknowns: the Krylov methods reach the
/// exact solution of an n x n system within n iterations, and what rounding leaves after that is
/// what the residual check allows for. So a limit of any size, with a tolerance no solve can meet,
/// costs no more than the system can use.
int iterationBound(int iterations, std::size_t unknowns) {
    return int(
        std::min<std::size_t>(std::size_t(std::max(iterations, 1)), std::max<std::size_t>(unknowns, 1)));
}

std::uint64_t pixelCount(SharedImage const& frame) {
    Eigen::Vector3i const size = frame.descriptor().dimensions();
    return std::uint64_t(size.x()) * std::uint64_t(size.y()) * std::uint64_t(size.z());
}

/// The outcome of one solve: whether x meets the tolerance, its relative residual and what
/// rounding x to single precision may leave of it; or that the run was cancelled during the solve.
struct SolveCheck {
    bool accepted = false;
    double relative = std::numeric_limits<double>::infinity();
    double rounding = 0.0;
    bool cancelled = false;
};

/// Solves with `solver` from `guess` and checks the relative residual of x (logged with `verbose`).
/// `solvedInDouble`: the solver is known to solve in double precision, so that what x misses beyond
/// the tolerance can only be its rounding to single precision. The solve reports its iterations
/// (of at most `iterationLimit`) in a task of `progress` and stops when that task or `run` is
/// cancelled.
SolveCheck checkedSolve(LinearSolver& solver, GraphLaplacianAlgorithm::System const& system,
                        Eigen::VectorXf const& guess, Eigen::VectorXf& x, double tolerance, bool verbose,
                        bool solvedInDouble, Progress* progress, Progress::Task const* run,
                        int iterationLimit) {
    Timer timer;
    Progress::Task solving(progress, iterationLimit, "Solving the linear system...");
    solving.setCurrentStep(0);
    auto const goOn = [&solving, run] { return !solving.wasCanceled() && !(run && run->wasCanceled()); };
    // The solver's set-up (its preconditioner) comes before its first iteration and takes long on a
    // large system: it reports its steps in a task of its own, so that the window answers through
    // it and a Cancel stops the solve before it iterates.
    std::optional<Progress::Task> settingUp;
    solver.setSetupCallback([&settingUp, progress, goOn](int done, int steps) {
        if (!settingUp) settingUp.emplace(progress, steps, "Setting up the linear solver...");
        settingUp->setCurrentStep(done);
        if (done >= steps) settingUp.reset();
        return goOn() && !(settingUp && settingUp->wasCanceled());
    });
    solver.setIterationCallback([&solving, goOn](int iterations) {
        solving.setCurrentStep(iterations);
        return goOn();
    });
    bool const finished = solver.solve(system.A, system.b, x, guess);
    settingUp.reset();
    if (solver.stopped()) {
        SolveCheck cancelled;
        cancelled.cancelled = true;
        return cancelled;
    }
    if (!finished || x.size() != system.b.size() || !x.allFinite()) {
        logVerbose(verbose, "[GraphSegmentation] ", solver.name(), ": no solution");
        return {};
    }
    // The solution is kept in single precision: rounding x alone leaves a residual of up to
    // eps/2 |A| |x|, which a tolerance near the float precision must allow for. In full only for a
    // solution found in double precision: where b is small against |A| |x| (nearly equal weights
    // across the seeds) the allowance outgrows the tolerance, and a solver iterating in single
    // precision can stop within it while its x is still far from the solution. Such a solver gets
    // at most the tolerance again, and otherwise the system is solved again in double precision.
    SparseKernels::RowsView const rows = SparseKernels::rowsOfSymmetric(system.A);
    double const rhsNorm = std::sqrt(SparseKernels::dot(system.b.data(), system.b.data(), system.b.size()));
    double const rounding = std::sqrt(SparseKernels::blockSum(rows.size, [&](long row) {
        double sum = 0.0;
        for (int k = rows.starts[row]; k < rows.starts[row + 1]; ++k)
            sum += std::abs(double(rows.values[k]) * double(x[rows.columns[k]]));
        return sum * sum;
    }));
    double const scale = rhsNorm > 0.0 ? rhsNorm : 1.0;
    double const relative = Krylov::relativeResidual(rows, system.b, x);
    double const allowance = double(std::numeric_limits<float>::epsilon()) * rounding / scale;
    double const allowed = tolerance + (solvedInDouble ? allowance : std::min(allowance, tolerance));
    logVerbose(verbose, "[GraphSegmentation] ", solver.name(), ": ", solver.iterations(),
               " iterations, relative residual ", relative, " (tolerance ", tolerance, "), ",
               timer.getPassedMs(), " ms");
    return {relative <= allowed, relative, allowance};
}

/// Says so when a kept solution misses the tolerance, being within what its rounding allows.
void warnAboveTolerance(std::string const& solverName, SolveCheck const& check, double tolerance) {
    if (!check.accepted || check.relative <= tolerance) return;
    std::ostringstream text;
    text << solverName << " stopped at relative residual " << check.relative << ", above the tolerance "
         << tolerance << "; the solution is kept, since rounding it to single precision alone can leave "
         << check.rounding;
    KALVENOR_LOG(Log::Warning, "", text.str());
}

}  // namespace

GraphLaplacianAlgorithm::GraphLaplacianAlgorithm(SharedImage* image, SharedImage* labels, SharedImage* prior)
    : m_image(image),
      m_labels(labels),
      m_prior(prior),
      m_graph(std::make_unique<GraphLaplacianImage>()),
      m_previousSolution(Eigen::VectorXf::Zero(1)) {
    // The solver reads the processor copies; painted seeds may still live on the GPU.
    for (SharedImage* frame : {image, labels, prior})
        if (frame) frame->sync();
    configureDefaults();
}

GraphLaplacianAlgorithm::~GraphLaplacianAlgorithm() = default;

bool GraphLaplacianAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const images = data.getImages(2, 0);
    if (images.size() != std::size_t(data.size()) || images.size() < 2 || images.size() > 3) return false;
    SharedImage* image = images[0]->get(-1);
    SharedImage* labels = images[1]->get(-1);
    SharedImage* prior = images.size() == 3 ? images[2]->get(-1) : nullptr;
    if (!image || !labels || labels->descriptor().channels != 1 ||
        labels->descriptor().pixelType != UnsignedByte)
        return false;
    if (images.size() == 3 && (!prior || !prior->img()->compatible(*image->img(), true, false, false)))
        return false;
    if (algorithm) {
        auto* created = new GraphLaplacianAlgorithm(image, labels, prior);
        created->setInput(data);
        *algorithm = created;
    }
    return true;
}

void GraphLaplacianAlgorithm::configure(Properties const* properties) {
    if (!properties) return;
    Algorithm::configure(properties);
    switch (graphType.value()) {
        case 0:
            if (!dynamic_cast<GraphLaplacianImage*>(m_graph.get()))
                m_graph = std::make_unique<GraphLaplacianImage>();
            break;
        case 1:
            if (!dynamic_cast<GraphLaplacianSuperpixels*>(m_graph.get()))
                m_graph = std::make_unique<GraphLaplacianSuperpixels>();
            break;
        case 2:
            if (!dynamic_cast<GraphLaplacianImageAttenuation*>(m_graph.get()))
                m_graph = std::make_unique<GraphLaplacianImageAttenuation>();
            break;
        case 3:
            if (!dynamic_cast<GraphLaplacianSuperpixelsAttenuation*>(m_graph.get()))
                m_graph = std::make_unique<GraphLaplacianSuperpixelsAttenuation>();
            break;
        default:
            break;
    }
    m_graph->configure(properties);
}

void GraphLaplacianAlgorithm::configuration(Properties* properties) const {
    if (!properties) return;
    Algorithm::configuration(properties);
    m_graph->configuration(properties);
}

void GraphLaplacianAlgorithm::updateLabels(SharedImage& labels) {
    labels.sync();
    m_labels = &labels;
}

void GraphLaplacianAlgorithm::reset() {
    m_previousSolution = Eigen::VectorXf::Zero(1);
}

std::unique_ptr<LinearSolver> GraphLaplacianAlgorithm::createSolver(int id, int iterations, float tolerance) {
    switch (id) {
        case 0:
            return std::make_unique<LLTFloatSolver>();
        case 1:
            return std::make_unique<LLTEigenSolver>();
        case 2:
            return std::make_unique<CGSolver>(iterations, tolerance);
        case 3:
            return std::make_unique<BiCGStabSolver>(iterations, tolerance);
        case 4:
            return std::make_unique<BiCGStabEigenSolver>(true, iterations, tolerance);
        case 5:
            return std::make_unique<BiCGStabEigenSolver>(false, iterations, tolerance);
        case 6:
            return std::make_unique<BiCGStabViennaCPUSolver>(iterations, tolerance);
        case 7:
            return std::make_unique<BiCGStabViennaGPUSolver>(iterations, tolerance);
        default:
            return nullptr;
    }
}

std::uint64_t GraphLaplacianAlgorithm::memoryEstimation(int level) const {
    if (!m_image || !m_labels) return 0;
    ImageDescriptor const& seeds = m_labels->descriptor();
    ImageDescriptor const& image = m_image->descriptor();
    std::uint64_t const priorBytes =
        m_prior ? m_prior->descriptor().typeSize() * std::uint64_t(m_prior->descriptor().channels) : 0;
    std::uint64_t const imageBytes = image.typeSize() * std::uint64_t(image.channels);
    // The pyramids of the run share their first level with the given frames and hold every coarser
    // level until the run ends (image, seeds, prior and probabilities), each level's image with its
    // objects (the shared and the memory image and their bookkeeping: under a kilobyte); the
    // probability image on the seeds' grid is made first. The level to solve is reached by halving as
    // the pyramid does.
    constexpr std::int64_t kLevelObjectBytes = 1024;
    std::int64_t const pyramids = m_prior ? 4 : 3;
    MemoryBudget::Need need;
    need.add({seeds.width, seeds.height, seeds.slices}, sizeof(float));
    int const levels = std::max(numLevels.value(), 1);
    int const solved = std::clamp(level, 1, levels) - 1;
    Eigen::Vector3i size(seeds.width, seeds.height, seeds.slices), solvedSize = size;
    for (int k = 1; k < levels; ++k) {
        Eigen::Vector3i const next((size.x() + 1) / 2, (size.y() + 1) / 2, (size.z() + 1) / 2);
        if (next == size) break;
        size = next;
        need.add({size.x(), size.y(), size.z()}, imageBytes + 1 + sizeof(float) + priorBytes)
            .add({pyramids, kLevelObjectBytes}, 1);
        if (k == solved) solvedSize = size;
    }

    // The graph of the level: a node per pixel, or per superpixel, whose computation holds pixel
    // buffers of the level (the image's values, the superpixel index of every pixel and the
    // toolkit's labels and distances) only while the graph is made. Its Laplacian holds the diagonal
    // and both entries of every edge between neighbours (within the slice of a 2D level).
    std::int64_t const pixels = std::int64_t(solvedSize.x()) * solvedSize.y() * solvedSize.z();
    std::int64_t nodes = pixels, entries = 0;
    bool const volume = solvedSize.z() > 1;
    std::int64_t const w = solvedSize.x(), h = solvedSize.y(), d = solvedSize.z();
    std::int64_t const edges = (w - 1) * h * d + w * (h - 1) * d + (volume ? w * h * (d - 1) : 0);
    entries = nodes + 2 * edges;
    MemoryBudget::Need making;
    if (graphType.value() == 1 || graphType.value() == 3) {
        Properties settings;
        m_graph->configuration(&settings);
        int superpixels = 0;
        if (settings.param("Superpixels Number", superpixels) && superpixels > 0)
            nodes = std::min<std::int64_t>(nodes, superpixels);
        // Superpixels of a volume touch up to 26 others.
        entries = std::min<std::int64_t>(entries, nodes * 27);
        making.add({pixels}, std::uint64_t(image.channels) * sizeof(float) + 4 * sizeof(std::uint32_t));
    } else {
        // The weight of every edge, computed once before the Laplacian is filled.
        making.add({pixels, 3}, sizeof(float));
    }
    MemoryBudget::Need graph;
    graph.add({nodes + 1}, sizeof(int)).add({entries}, sizeof(int) + sizeof(float));
    graph.add({nodes}, sizeof(std::uint64_t));  // the seeded and the unknown nodes

    // While the level is solved: the graph, the system (every node unknown at most: seeds only
    // shrink it) with its right-hand side, the guess and the solution, the level's start from the
    // coarser solution and that solution; and the solver, or, when its solution misses the
    // tolerance, the second solver with its start (the first one's buffers are gone by then).
    MemoryBudget::Need solving = graph;
    solving.add({nodes + 1}, sizeof(int)).add({entries}, sizeof(int) + sizeof(float));
    solving.add({4, nodes}, sizeof(float)).add({nodes / (volume ? 8 : 4) + 1}, sizeof(float));
    std::unique_ptr<LinearSolver> const solver =
        createSolver(solverId.value(), std::max(solverIterations.value(), 1), 1.0f);
    MemoryBudget::Need const first = solver ? solver->memoryNeed(nodes, entries) : MemoryBudget::Need();
    MemoryBudget::Need second = MultigridCGSolver(1, 1.0f).memoryNeed(nodes, entries);
    second.add({nodes}, sizeof(float));
    solving.add(MemoryBudget::Need::larger(first, second));
    // Before it, the graph is made (the last level's graph is freed first) and the system assembled
    // with a position for every node.
    making.add(graph);
    MemoryBudget::Need assembling = graph;
    assembling.add({nodes + 1}, sizeof(int))
        .add({entries}, sizeof(int) + sizeof(float))
        .add({3, nodes}, sizeof(float));
    // After the last level the graph stays, with the solution, while the result is handed out and
    // mapped by the caller onto its label map (one more float per seed pixel).
    MemoryBudget::Need after = graph;
    after.add({nodes}, sizeof(float)).add({seeds.width, seeds.height, seeds.slices}, sizeof(float));
    need.add(MemoryBudget::Need::larger(MemoryBudget::Need::larger(solving, after),
                                        MemoryBudget::Need::larger(making, assembling)));
    return need.bytes();
}

bool GraphLaplacianAlgorithm::checkLabels(SharedImage const* labels) const {
    if (!labels || !labels->hasMem()) return false;
    MemImage const* seeds = labels->mem();
    int const inside = m_graph->activeLabel.value(), outside = inside + 1;
    bool hasInside = false, hasOutside = false;
    if (auto const* bytes = dynamic_cast<TypedImage<unsigned char> const*>(seeds)) {
        std::array<int, 256> const label = GraphLaplacian::seedLabels(seeds->shift(), seeds->scale());
        // The stored values present, on this thread: a byte scan takes about a millisecond for a
        // 2 M-pixel level, less than waking the threads can on a busy machine. Consecutive values
        // are marked in eight tables in turn, so that marking one value twice in a row does not wait
        // for the previous mark.
        constexpr std::size_t kTables = 8;
        std::array<std::array<bool, 256>, kTables> present{};
        unsigned char const* values = bytes->pointer();
        std::uint64_t const n = bytes->elementCount();
        std::uint64_t i = 0;
        for (; i + kTables <= n; i += kTables)
            for (std::size_t t = 0; t < kTables; ++t) present[t][values[i + t]] = true;
        for (; i < n; ++i) present[0][values[i]] = true;
        for (std::array<bool, 256> const& seen : present)
            for (std::size_t stored = 0; stored < 256; ++stored) {
                hasInside = hasInside || (seen[stored] && label[stored] == inside);
                hasOutside = hasOutside || (seen[stored] && label[stored] == outside);
            }
        return hasInside && hasOutside;
    }
    for (std::uint64_t i = 0; i < seeds->elementCount() && !(hasInside && hasOutside); ++i) {
        int const label = GraphLaplacian::seedLabel(seeds->element(i), seeds->shift(), seeds->scale());
        hasInside = hasInside || label == inside;
        hasOutside = hasOutside || label == outside;
    }
    return hasInside && hasOutside;
}

GraphLaplacianAlgorithm::System GraphLaplacianAlgorithm::assembleSystem(GraphLaplacian const& graph) {
    GraphLaplacian::Matrix compressed;
    if (!graph.laplacian.isCompressed()) {
        compressed = graph.laplacian;
        compressed.makeCompressed();
    }
    GraphLaplacian::Matrix const& L = graph.laplacian.isCompressed() ? graph.laplacian : compressed;
    long const nodes = long(L.cols());
    long const unknown = long(graph.unknownNodes.size()), seeded = long(graph.seededNodes.size());
    std::uint64_t const* unknownNodes = graph.unknownNodes.data();
    // Where each node went: k >= 0 for the k-th unknown node, -(s + 1) for the s-th seeded one. A
    // built graph puts every node in one of the two lists, so every entry is written.
    std::unique_ptr<int[]> const position(new int[std::size_t(std::max(nodes, 1L))]);
    adviseLargePages(position.get(), std::size_t(nodes) * sizeof(int));
    if (unknown + seeded != nodes) std::fill_n(position.get(), nodes, 0);
    std::uint64_t const* seededNodes = graph.seededNodes.data();
    NodeBlocks::forEach(unknown + seeded, [&](long, long begin, long end) {
        for (long k = begin; k < end; ++k) {
            if (k < unknown)
                position[unknownNodes[k]] = int(k);
            else
                position[seededNodes[k - unknown]] = -int(k - unknown) - 1;
        }
    });

    // A column of A holds the unknown rows of the unknown node's Laplacian column; the seeded rows
    // of that column (L is symmetric) give the node's entry of b. The lists are ascending, so the
    // rows of each column stay sorted. L is compressed: its columns are read from its arrays.
    int const* columnStarts = L.outerIndexPtr();
    int const* laplacianRows = L.innerIndexPtr();
    float const* laplacianValues = L.valuePtr();
    System system;
    system.A.resize(unknown, unknown);
    system.b.resize(unknown);
    int* starts = system.A.outerIndexPtr();
    // The columns' entries are counted block by block, the blocks placed in block order, then each
    // block turns its counts into column starts and fills its columns.
    std::vector<long> blockStarts(std::size_t(NodeBlocks::count(unknown)) + 1, 0);
    NodeBlocks::forEach(unknown, [&](long block, long begin, long end) {
        long total = 0;
        for (long k = begin; k < end; ++k) {
            long const node = long(unknownNodes[k]);
            int count = 0;
            for (int at = columnStarts[node]; at < columnStarts[node + 1]; ++at)
                count += position[laplacianRows[at]] >= 0 ? 1 : 0;
            starts[k + 1] = count;
            total += count;
        }
        blockStarts[std::size_t(block) + 1] = total;
    });
    NodeBlocks::offsets(blockStarts);
    long const entries = blockStarts.back();
    system.A.resizeNonZeros(entries);
    int* rows = system.A.innerIndexPtr();
    float* values = system.A.valuePtr();
    adviseLargePages(rows, std::size_t(entries) * sizeof(int));
    adviseLargePages(values, std::size_t(entries) * sizeof(float));
    float const* seedValues = graph.seedValues.data();
    float* b = system.b.data();
    NodeBlocks::forEach(unknown, [&](long block, long begin, long end) {
        long next = blockStarts[std::size_t(block)];
        for (long k = begin; k < end; ++k) {
            long const node = long(unknownNodes[k]);
            starts[k] = int(next);
            float coupling = 0.0f;
            for (int at = columnStarts[node]; at < columnStarts[node + 1]; ++at) {
                int const to = position[laplacianRows[at]];
                if (to >= 0) {
                    rows[next] = to;
                    values[next++] = laplacianValues[at];
                } else {
                    coupling += (-laplacianValues[at]) * seedValues[-to - 1];
                }
            }
            b[k] = coupling;
        }
    });
    starts[unknown] = int(entries);
    return system;
}

void GraphLaplacianAlgorithm::addPrior(System& system, SharedImage const& prior) const {
    Eigen::VectorXf const p = m_graph->generateVectorFromImage(prior);
    float const lambda = priorWeight.value() / 10000.0f;
    float const pmax = std::max(p.maxCoeff(), 0.0f);
    // A prior that is nowhere positive adds only its weight on the diagonal.
    float const scale = pmax > 0.0f ? lambda * (1.0f / pmax) : 0.0f;
    Eigen::SparseMatrix<float>& A = system.A;
    SparseKernels::forEach(long(A.cols()), [&](long k) {
        // Every unknown node has its diagonal entry: the Laplacian stores one per node.
        for (int at = A.outerIndexPtr()[k]; at < A.outerIndexPtr()[k + 1]; ++at)
            if (A.innerIndexPtr()[at] == k) A.valuePtr()[at] += lambda;
        system.b[k] += scale * p[k];
    });
}

std::optional<Eigen::VectorXf> GraphLaplacianAlgorithm::solveLaplace(SharedImage const* prior) {
    Timer step;
    GraphLaplacian const& graph = *m_graph;
    std::size_t const seeded = graph.seededNodes.size(), unknown = graph.unknownNodes.size();
    logVerbose(verbose, seeded, " labelled pixels / ", unknown, " unknowns");

    // The assembly reports nothing of its own and takes long on a large level: reported first.
    Progress::Task assembling(progress(), 0, "Assembling the linear system...");
    assembling.setCurrentStep(0);
    System system = assembleSystem(graph);
    if (prior && unknown > 0) addPrior(system, *prior);
    assembling.end();
    logVerbose(verbose, "[GraphSegmentation] 2) Assembly of the linear system: ", step.getPassedMsAndReset(),
               " ms");

    Eigen::VectorXf x = system.b;
    float const tolerance = std::pow(10.0f, float(solverToleranceLog.value()));
    int const iterations = iterationBound(solverIterations.value(), unknown);
    if (iterations < solverIterations.value())
        logVerbose(verbose, "\"Solver Iterations\" ", solverIterations.value(), " limited to ", iterations,
                   ", the number of unknowns");
    std::unique_ptr<LinearSolver> solver = createSolver(solverId.value(), iterations, tolerance);
    if (!solver) {
        KALVENOR_LOG(Log::Error, "", "Incorrect solver ID");
        return std::nullopt;
    }
    solver->setVerbose(verbose.value());
    Eigen::VectorXf guess = system.b;
    if (reuseSolution.value() && m_previousSolution.size() != 1) {
        logVerbose(verbose, "Re-using previous solution (", m_previousSolution.size(), " / ", unknown, ")");
        long const kept = std::min<long>(long(unknown), m_previousSolution.size());
        Eigen::VectorXf previous = system.b;
        previous.head(kept) = m_previousSolution.head(kept);
        // The previous solution is a start only where it is closer to this system's solution than
        // the plain start. The upsampled solution of a coarser level can be much further: on a noisy
        // image the fine graph holds weakly joined islands that the coarse one averaged away, and
        // the error it puts on them is what the preconditioner removes most slowly (several times
        // the iterations of the plain start on a noisy volume).
        SparseKernels::RowsView const rows = SparseKernels::rowsOfSymmetric(system.A);
        double const fromPrevious = Krylov::relativeResidual(rows, system.b, previous);
        double const fromPlain = Krylov::relativeResidual(rows, system.b, guess);
        if (fromPrevious <= fromPlain)
            guess = std::move(previous);
        else
            logVerbose(verbose, "Previous solution not used: relative residual ", fromPrevious, " against ",
                       fromPlain, " without it");
    }
    // A direct solver's factor is known only from the system's pattern: its need is checked here,
    // before the factor is taken (the run's own check counted the rest).
    if (!MemoryBudget::fits(
            solver->memoryNeed(system.A), "", "The linear solver " + solver->name(),
            "solve on a coarser level (a higher \"Min Level\"), crop the image closer to the seeds "
            "or choose an iterative solver")) {
        m_refused = true;
        return std::nullopt;
    }
    SolveCheck check =
        checkedSolve(*solver, system, guess, x, tolerance, verbose, false, progress(), m_run, iterations);
    if (check.cancelled) return std::nullopt;
    if (check.accepted) warnAboveTolerance(solver->name(), check, tolerance);
    if (!check.accepted) {
        // An answer that misses the tolerance is not one: conjugate gradients in double precision
        // converge on this symmetric positive definite system, from the guess or from what the
        // first solver reached.
        int const fallbackIterations =
            iterationBound(std::max(solverIterations.value(), kFallbackIterations), unknown);
        MultigridCGSolver fallback(fallbackIterations, tolerance);
        fallback.setVerbose(verbose.value());
        std::ostringstream text;
        text << solver->name() << " did not reach the tolerance " << tolerance << " (relative residual "
             << check.relative << "); solving again with " << fallback.name();
        KALVENOR_LOG(Log::Warning, "", text.str());
        Eigen::VectorXf const& start = x.size() == guess.size() && x.allFinite() ? x : guess;
        Eigen::VectorXf const restart = start;
        check = checkedSolve(fallback, system, restart, x, tolerance, verbose, true, progress(), m_run,
                             fallbackIterations);
        if (check.cancelled) return std::nullopt;
        warnAboveTolerance(fallback.name(), check, tolerance);
        if (!check.accepted) {
            std::ostringstream failure;
            failure << "The linear solver found no solution: " << fallback.name()
                    << " also missed the tolerance " << tolerance << " (relative residual " << check.relative
                    << ")";
            KALVENOR_LOG(Log::Error, "", failure.str());
        }
    }
    logVerbose(verbose, "[GraphSegmentation] 3) Resolution of the system: ", step.getPassedMsAndReset(),
               " ms");
    if (verbose && Log::isAccepted(Log::Info, "") && x.size() == system.b.size()) {
        // b - A x with the solvers' parallel product: the matrix's own product runs on one thread.
        float residual = 0.0f;
        if (unknown > 0) {
            Eigen::VectorXf difference(x.size());
            SparseKernels::residual(SparseKernels::rowsOfSymmetric(system.A), system.b.data(), x.data(),
                                    difference.data());
            residual = std::sqrt(difference.squaredNorm());
        }
        logVerbose(true, "Residual : ", residual);
    }
    if (!check.accepted) return std::nullopt;
    return x;
}

namespace {

/// Whether a run fits into the memory the process can have: what it holds at once to solve the finest
/// level it is to solve, as `memoryEstimation` gives it. Logs the refusal for the user when not.
bool fitsInMemory(GraphLaplacianAlgorithm const& solver) {
    int const finest = std::clamp(solver.minLevel.value(), 1, std::max(solver.numLevels.value(), 1));
    MemoryBudget::Need const need(solver.memoryEstimation(finest));
    return MemoryBudget::fits(need, "", "The random walker",
                              "solve on a coarser level (a higher \"Min Level\") or crop the image closer to "
                              "the seeds");
}

}  // namespace

void GraphLaplacianAlgorithm::fail(int status, std::string const& message) {
    KALVENOR_LOG(Log::Error, "", message);
    m_probability.reset();
    setStatus(status);
}

void GraphLaplacianAlgorithm::compute() {
    Timer total, step;
    m_probability.reset();
    m_refused = false;
    if (!m_image || !m_labels || !m_image->mem() || !m_labels->mem()) {
        fail(3, "No image or seed image to segment");
        return;
    }
    ImageDescriptor const& seeds = m_labels->descriptor();
    if (seeds.pixelType != UnsignedByte || seeds.channels != 1 ||
        pixelCount(*m_labels) != pixelCount(*m_image)) {
        fail(2, "The seed image must be unsigned 8-bit with one channel and as many pixels as the image");
        return;
    }

    if (!fitsInMemory(*this)) {
        m_probability.reset();
        setStatus(2);
        return;
    }

    // Building the pyramids reports nothing of its own and takes long on a large image: it is
    // reported before it starts, and ends once the levels' task is open.
    std::optional<Progress::Task> building;
    building.emplace(progress(), 0, "Building the image pyramids...");
    building->setCurrentStep(0);
    // The result starts as a [0, 1] copy of the seeds on their grid; every solved level overwrites it.
    std::unique_ptr<TypedImage<float>> initial =
        ImageProcessing::createFloat(*m_labels->mem(), ImageProcessing::UnitInterval);
    if (!initial) {
        fail(1, "Not enough memory for the probability image");
        return;
    }
    auto probability = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(initial)));
    probability->setMatrix(m_labels->matrix());
    logVerbose(verbose, "[GraphSegmentation] Memory estimation : ", memoryEstimation(minLevel.value()) / 1000,
               " KB");

    std::unique_ptr<SharedImage> replacement;
    Eigen::VectorXf const startSolution = m_previousSolution;
    bool solved = false, failed = false, cancelled = false;
    // The levels' own mapping back (into their image and up to the next finer one) counts with the
    // final mapping; each level's graph time starts at its graph.
    double levelMapping = 0.0;
    {
        ImagePyramid images(m_image, false, true, true), labels(m_labels, true, true, true),
            priors(m_prior, false, true, true), probabilities(probability.get(), false, true, true);
        int const levels = std::max(numLevels.value(), 1);
        images.createLevels(levels);
        labels.createLevels(levels);
        if (m_prior) priors.createLevels(levels);
        int const n = probabilities.createLevels(levels);
        int const m = std::clamp(minLevel.value(), 1, std::max(n, 1)) - 1;
        Eigen::VectorXf working = m_previousSolution;
        Progress::Task task(progress(), n - m, "Computing Segmentation...");
        m_run = &task;
        building.reset();

        int lastSolved = -1;
        bool solvedDownToMin = false;
        for (int level = n - 1; level >= 0 && (level >= m || !solved); --level) {
            if (task.wasCanceled()) {
                cancelled = true;
                break;
            }
            logVerbose(verbose, "LEVEL ", level, " -> ", m);
            task.incrementStep(1);
            step.reset();
            if (!checkLabels(labels.level(level))) {
                logVerbose(verbose, "Not enough seeds at this level - Skipping");
                continue;
            }
            m_graph->generateGraph(*images.level(level), *labels.level(level));
            if (!m_graph->built()) {
                fail(1, "The graph of pyramid level " + std::to_string(level) + " could not be built");
                failed = true;
                break;
            }
            logVerbose(verbose,
                       "[GraphSegmentation] 1) Generation of the graph: ", step.getPassedMsAndReset(), " ms");
            if (level != n - 1)
                m_previousSolution = m_graph->generateVectorFromImage(*probabilities.level(level));
            std::optional<Eigen::VectorXf> solution = solveLaplace(priors.level(level));
            if (!solution && task.wasCanceled()) {
                cancelled = true;
                break;
            }
            if (!solution && m_refused) {
                // Refused before the solver took its memory: the refusal said why.
                m_probability.reset();
                setStatus(2);
                failed = true;
                break;
            }
            if (!solution) {
                fail(solverId.value() >= 0 && solverId.value() <= 7 ? 1 : 2,
                     "The segmentation was not computed");
                failed = true;
                break;
            }
            working = std::move(*solution);
            step.reset();
            m_graph->generateImageFromVector(working, *probabilities.level(level));
            if (level != 0) probabilities.propagateUp(level);
            levelMapping += step.getPassedMsAndReset();
            solved = true;
            lastSolved = level;
            solvedDownToMin = solvedDownToMin || level >= m;
        }
        // Cancelled after its last solve: still no result, as the user asked.
        cancelled = cancelled || (!failed && task.wasCanceled());
        if (!failed && !cancelled) {
            m_previousSolution = working;
            step.reset();
            int const finest = solvedDownToMin || !solved ? m : lastSolved;
            if (propagateUp.value()) {
                for (int k = finest; k >= 1; --k) probabilities.propagateUp(k);
            } else if (finest != 1) {
                replacement = probabilities.level(finest)->clone();
            }
        }
        m_run = nullptr;
        task.end();
    }
    if (cancelled) {
        // As a run that solved nothing: no result, and the next run starts where this one did.
        m_previousSolution = startSolution;
        m_probability.reset();
        KALVENOR_LOG(Log::Info, "", "The segmentation was cancelled");
        setStatus(1000);
        return;
    }
    if (failed) return;
    if (!solved) {
        fail(1, "The minimum level is too high - no seeds were available");
        return;
    }
    m_probability = replacement ? std::move(replacement) : std::move(probability);
    logVerbose(verbose, "[GraphSegmentation] 4) Mapping the result to the label map: ",
               levelMapping + step.getPassedMsAndReset(), " ms");
    logVerbose(verbose, "Segmentation computed in ", total.getPassedMs() / 1000.0, "s");
    setStatus(0);
}

OwningDataList GraphLaplacianAlgorithm::takeOutput() {
    OwningDataList output;
    if (!m_probability) return output;
    auto set = std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(std::move(m_probability)));
    set->properties().setParam("name", std::string("Probability"));
    set->setName("Probability");
    output.add(std::move(set));
    return output;
}

}  // namespace Kalvenor
