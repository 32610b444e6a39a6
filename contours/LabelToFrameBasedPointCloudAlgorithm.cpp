/*
 * Turns the outlines of a labelled 2D sequence into one point cloud tied to a tracked image set.
 * `createCompatible` picks the two sets out of the selection, `compute` traces the label frames in
 * order into two parallel lists, points and frame indices, and `takeOutput` hands over the cloud
 * built from them. Both lists stay local until the last frame is done, so an early return leaves
 * `m_output` untouched.
 */
#include "contours/LabelToFrameBasedPointCloudAlgorithm.h"

#include <vector>

#include "contours/MarchingSquares.h"
#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/data/geometry/FrameBasedPointCloud.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TrackedSharedImageSet.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "LabelToFrameBasedPointCloudAlgorithm";
constexpr int kCanceled = 1000;

}  // namespace

LabelToFrameBasedPointCloudAlgorithm::LabelToFrameBasedPointCloudAlgorithm(
    SharedImageSet* labelMap, TrackedSharedImageSet* trackedImages)
    : m_labelMap(labelMap), m_trackedImages(trackedImages) {}

// Defined here because destroying the `unique_ptr` member needs the complete
// `FrameBasedPointCloud`, which the header only forward-declares.
LabelToFrameBasedPointCloudAlgorithm::~LabelToFrameBasedPointCloudAlgorithm() = default;

bool LabelToFrameBasedPointCloudAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const images = data.getImages(0, 0);
    if (images.size() != 2 || data.size() != 2) return false;
    SharedImageSet* labelMap = nullptr;
    TrackedSharedImageSet* tracked = nullptr;
    for (SharedImageSet* image : images) {
        if (image->kind() != Data::ImageSequence2D) return false;
        if (image->modality() == Data::LABEL) labelMap = image;
        if (auto* sweep = dynamic_cast<TrackedSharedImageSet*>(image)) tracked = sweep;
    }
    if (!labelMap || !tracked) return false;
    // With a null `algorithm` the call only tests the selection and allocates nothing.
    if (algorithm) *algorithm = new LabelToFrameBasedPointCloudAlgorithm(labelMap, tracked);
    return true;
}

void LabelToFrameBasedPointCloudAlgorithm::compute() {
    // Stands for every return below that sets no status of its own, such as the one for an invalid
    // step.
    setStatus(1);
    if (!m_labelMap || !m_trackedImages) {
        KALVENOR_LOG(Log::Error, kCategory, "A label map and a tracked image set are needed");
        setStatus(3);
        return;
    }
    // Label frame i is matched to tracked frame i by index alone, so the counts must agree.
    if (m_trackedImages->size() != m_labelMap->size()) {
        KALVENOR_LOG(Log::Error, kCategory, "Different sizes of tracked shared image set and labelmap");
        setStatus(2);
        return;
    }
    int const step = resamplingStrength;
    // A step of 0 would keep the sampling loop below from ever advancing.
    if (step < 1) {
        KALVENOR_LOG(Log::Error, kCategory, "Invalid parameter");
        return;
    }

    Progress::Task task(progress(), m_labelMap->size(), "Computing...");
    std::vector<Eigen::Vector3d> points;
    std::vector<std::uint64_t> frameIndices;
    MarchingSquares tracer;
    for (int i = 0; i < m_labelMap->size(); ++i) {
        if (task.wasCanceled()) {
            KALVENOR_LOG(Log::Warning, kCategory, "Point cloud extraction was cancelled.");
            setStatus(kCanceled);
            return;
        }
        task.setCurrentStep(i);
        // The tracer reads width x height values of one channel: only such frames are traced.
        auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(m_labelMap->mem(i));
        if (!frame || frame->channels() != 1) {
            KALVENOR_LOG(
                Log::Error, kCategory,
                "Unexpected encoding of the label. Could not compute. Consider generalizing the algorithm.");
            setStatus(2);
            return;
        }
        int const w = frame->width(), h = frame->height();
        // Example for the origin: w = 4 and spacing 0.5 give x = (0.5 - 2) * 0.5 = -0.75, and the
        // last pixel centre lies at -0.75 + 3 * 0.5 = 0.75.
        Eigen::Vector2d const spacing = frame->spacing().head<2>();
        // Pixel centres placed so that the frame's centre is the origin, in millimetres.
        MarchingSquares::Point const origin((0.5 - 0.5 * w) * spacing.x(), (0.5 - 0.5 * h) * spacing.y());
        std::vector<MarchingSquares::Polyline> outlines;
        tracer.run(frame->pointer(), w, h, 0.5, outlines, origin, spacing);
        // Counting restarts with each outline, so even a short one keeps its first point: at step
        // 20, 45 points leave indices 0, 20 and 40, and 12 points leave index 0.
        for (MarchingSquares::Polyline const& outline : outlines)
            for (std::size_t k = 0; k < outline.size(); k += std::size_t(step)) {
                points.emplace_back(outline[k].x(), outline[k].y(), 0.0);
                frameIndices.push_back(std::uint64_t(i));
            }
    }

    m_output = std::make_unique<FrameBasedPointCloud>(std::vector<TrackedSharedImageSet*>{m_trackedImages},
                                                      std::move(frameIndices), std::move(points), "");
    m_output->setName(name);
    setStatus(0);
}

OwningDataList LabelToFrameBasedPointCloudAlgorithm::takeOutput() {
    OwningDataList list;
    // The move leaves `m_output` null, so `pointCloud()` returns null until another run succeeds.
    list.add(std::move(m_output));
    return list;
}

}  // namespace Kalvenor
