/*
 * Turns an input set and either a reference set or a target spacing into one target grid and one
 * pose per frame, then has every frame resampled onto its grid. The two spacing setters store a
 * target only after trying it on the current input, and compute tries it again because input and
 * target can be set in either order. A run goes through validation, grids, memory check, sampling
 * and commit in that order, so a refusal comes before any frame is sampled. A reference, when
 * present, takes precedence over a stored spacing.
 */
#include "host/imageproc/ImageResamplingAlgorithm.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/algorithm/AlgorithmRunRecorder.h"
#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/ItkSetup.h"
#include "host/imageproc/Resampling.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ImageResamplingAlgorithm";

}  // namespace

ImageResamplingAlgorithm::ImageResamplingAlgorithm(SharedImageSet* input, SharedImageSet const* reference) {
    setInput(input, reference, false);
}

ImageResamplingAlgorithm::~ImageResamplingAlgorithm() = default;

// Accepts the list only if each entry is an image set, which the comparison of the two counts
// ensures, and no set is empty. With a null `algorithm` it merely answers the question; otherwise
// the caller receives a newly allocated object. The order matters: the first set is the input, the
// second the reference.
bool ImageResamplingAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const sets = data.getImages();
    if (data.size() < 1 || data.size() > 2 || int(sets.size()) != data.size()) return false;
    for (SharedImageSet const* set : sets)
        if (set->empty()) return false;
    if (algorithm) *algorithm = new ImageResamplingAlgorithm(sets[0], sets.size() > 1 ? sets[1] : nullptr);
    return true;
}

void ImageResamplingAlgorithm::setInput(SharedImageSet* input, SharedImageSet const* reference,
                                        bool announce) {
    m_input = input;
    m_reference = reference;
    Algorithm::setInput(FrameSupport::listOf({input, reference}));
    if (announce) parametersChanged.emitSignal();
}

bool ImageResamplingAlgorithm::setTargetSpacing(double spacing) {
    // Zero, negative numbers and NaN fail the negated comparison; infinity is caught by the second
    // test.
    if (!(spacing > 0.0) || !std::isfinite(spacing)) {
        KALVENOR_LOG(Log::Error, kCategory, "Invalid target spacing " + std::to_string(spacing));
        return false;
    }
    // Without an input there is nothing to try the spacing on, so it is accepted here and first
    // tested against frames in compute.
    if (std::string problem = targetProblem(spacing, false); !problem.empty()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Refusing the target spacing " + std::to_string(spacing) + ": " + problem);
        return false;
    }
    m_targetSpacing = spacing;
    m_targetIsMinimum = false;
    return true;
}

bool ImageResamplingAlgorithm::setTargetMinSpacing(double spacing) {
    if (!(spacing > 0.0) || !std::isfinite(spacing) || !m_input) return false;
    bool coarser = false;
    for (int i = 0; i < m_input->size(); ++i) {
        ImageDescriptor const& desc = m_input->img(i)->descriptor();
        // An axis with a single pixel does not count as finer, however small its spacing. With a
        // minimum of 1, spacing (0.5, 0.5, 3) qualifies through its first two axes, while (1, 1,
        // 3) does not, since equal is not finer.
        for (int axis = 0; axis < 3; ++axis)
            coarser = coarser || (desc.dimensions()[axis] > 1 && desc.spacing[axis] < spacing);
    }
    if (!coarser || !targetProblem(spacing, true).empty()) return false;
    m_targetSpacing = spacing;
    m_targetIsMinimum = true;
    return true;
}

// Needs a stored target, as the optional is dereferenced unchecked. For a frame spaced (0.5, 0.5,
// 3) and a target of 1, the minimum mode gives (1, 1, 3) and the isotropic mode (1, 1, 1).
Eigen::Vector3d ImageResamplingAlgorithm::targetSpacingFor(Eigen::Vector3d const& spacing) const {
    Eigen::Vector3d const target = Eigen::Vector3d::Constant(*m_targetSpacing);
    return m_targetIsMinimum ? spacing.cwiseMax(target) : target;
}

// Takes the candidate as arguments instead of reading the members, so that a setter can test it
// before overwriting the previous target. Its choice of spacing must match targetSpacingFor,
// because compute relies on this result when it builds the grids. Stops at the first frame that
// fails.
std::string ImageResamplingAlgorithm::targetProblem(double spacing, bool minimum) const {
    if (!m_input) return {};
    Eigen::Vector3d const target = Eigen::Vector3d::Constant(spacing);
    for (int i = 0; i < m_input->size(); ++i) {
        SharedImage const& frame = *m_input->get(i);
        std::string problem;
        if (!Resampling::gridWithSpacing(
                frame, minimum ? frame.descriptor().spacing.cwiseMax(target) : target, &problem))
            return "frame " + std::to_string(i) + ": " + problem;
    }
    return {};
}

void ImageResamplingAlgorithm::compute() {
    AlgorithmRunRecorder::report("ImageResamplingAlgorithm", *this);
    // Dropped before any check, so that a run that fails cannot leave the previous run's output to
    // be taken.
    m_output.reset();
    if (!m_input || m_input->empty()) {
        FrameSupport::fail(*this, 3, kCategory, "No input image set");
        return;
    }
    int const interpolation = interpolationMode.value();
    int const reduction = reductionMode.value();
    // The parameters are plain integers and could hold any number; the casts to the toolkit's
    // interpolation further down rely on this range.
    if (interpolation < Nearest || interpolation > Cubic || (reduction != Lookup && reduction != Average)) {
        FrameSupport::fail(*this, 2, kCategory,
                           "Invalid settings: interpolation " + std::to_string(interpolation) +
                               ", reduction " + std::to_string(reduction));
        return;
    }
    // An empty reference is refused even if a target spacing is stored: there is no fallback from
    // one to the other.
    if (m_reference ? m_reference->empty() : !m_targetSpacing) {
        FrameSupport::fail(*this, 2, kCategory, "Neither a reference grid nor a target spacing is given");
        return;
    }

    // The frames may have changed since the target was set: checked again before anything is
    // allocated.
    if (std::string problem =
            m_reference ? std::string() : targetProblem(*m_targetSpacing, m_targetIsMinimum);
        !problem.empty()) {
        FrameSupport::fail(
            *this, 2, kCategory,
            "Cannot resample to the target spacing " + std::to_string(*m_targetSpacing) + ": " + problem);
        return;
    }

    std::vector<Eigen::Matrix4d> matrices;
    std::vector<ItkOperations::Grid> targets;
    for (int i = 0; i < m_input->size(); ++i) {
        SharedImage const& frame = *m_input->get(i);
        if (m_reference) {
            // Index -1 asks for the focused frame. Five input frames with a one-frame reference
            // thus all get the same grid.
            SharedImage const& grid = *m_reference->get(m_reference->size() == m_input->size() ? i : -1);
            targets.push_back(Resampling::gridOf(grid));
            matrices.push_back(grid.matrix());
        } else {
            // Dereferenced without a test because targetProblem has just found a grid for each of
            // these frames with the same spacing.
            targets.push_back(
                *Resampling::gridWithSpacing(frame, targetSpacingFor(frame.descriptor().spacing)));
            matrices.push_back(frame.matrix());
        }
    }
    // Every frame's result is held until all are handed out together; the working copies of one
    // frame at a time. The toolkit's thread pool, which samples the frames, takes the room of its
    // threads' stacks when it starts: started before the check, so that the check sees what is left
    // after it (a stack-size limit of a gigabyte makes each of them take as much), or counted by it
    // where not even one of them fits. Where the system would start none of them (a limit on
    // processes), the run is refused.
    MemoryBudget::Need threads;
    try {
        threads = ItkSetup::prepareBeforeCheck();
    } catch (Threading::ThreadStacks::Refused const&) {
        setStatus(2);
        return;
    }
    MemoryBudget::Need need = threads, working;
    for (int i = 0; i < m_input->size(); ++i) {
        Resampling::FrameNeed const frame =
            Resampling::frameNeed(*m_input->get(i), targets[std::size_t(i)],
                                  ItkOperations::Interpolation(interpolation), reduction == Average);
        // Results add up while working memory counts only once, at its largest. Three frames with
        // results of 100 MB each and working needs of 50, 80 and 60 MB come to 300 + 80 = 380 MB,
        // plus whatever the threads were counted with.
        need.add(frame.result);
        working = MemoryBudget::Need::larger(working, frame.working);
    }
    std::string const advice =
        threads.bytes() > 0 ? "its threads take " + MemoryBudget::describe(threads.bytes()) +
                                  " of it (their stacks are of the size that ulimit -s sets): lower that "
                                  "limit or choose a coarser target spacing"
                            : "choose a coarser target spacing or a smaller reference grid";
    if (!MemoryBudget::fits(need.add(working), kCategory, "The resampling", advice)) {
        setStatus(2);
        return;
    }
    auto results = FrameSupport::processFrames(*this, *m_input, kCategory, [&](SharedImage& frame, int i) {
        return Resampling::resampleFrame(frame, targets[std::size_t(i)],
                                         ItkOperations::Interpolation(interpolation), reduction == Average);
    });
    // Without results nothing is committed: m_output stays empty and outputChanged is not emitted.
    if (results.empty()) return;
    m_output = FrameSupport::commitResults(*m_input, std::move(results), matrices, createNewImage.value());
    // Output and status are both in place before the signal, so a listener that reacts at once
    // sees the finished run.
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList ImageResamplingAlgorithm::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
