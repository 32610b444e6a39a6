/*
 * Floods from the seeds in the focused label frame and turns the basins into a 0/1 probability
 * image, a contour marker and, if asked, accepted labels. `compute` checks its inputs and the base
 * class's preparation, reserves the contour record, floods a copy of the label set, reads that
 * copy inside the crop box and then writes to the label frame. The checks and the flood come
 * before that write, so a run that fails there has not yet stored a result.
 */
#include "labeling/InteractiveSegmentationWatershedAlgorithm.h"

#include <string>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"
#include "seg/tools/WatershedSegmentationAlgorithm.h"

namespace Kalvenor {

namespace {

void error(std::string const& message) {
    KALVENOR_LOG(Log::Error, "", message);
}

}  // namespace

InteractiveSegmentationWatershedAlgorithm::InteractiveSegmentationWatershedAlgorithm(SharedImageSet& image,
                                                                                     SharedImageSet* labels,
                                                                                     SharedImageSet* prior)
    : InteractiveSegmentationAlgorithm(image, labels, prior) {}

InteractiveSegmentationWatershedAlgorithm::~InteractiveSegmentationWatershedAlgorithm() = default;

bool InteractiveSegmentationWatershedAlgorithm::createCompatible(DataList const& data,
                                                                 Algorithm** algorithm) {
    // `image` must be set whenever `compatibleInput` returns true, since it is dereferenced below.
    // A null `algorithm` asks for the test alone; otherwise the caller receives a new object
    // without a prior.
    SharedImageSet *image = nullptr, *labels = nullptr;
    if (!compatibleInput(data, image, labels)) return false;
    if (algorithm) *algorithm = new InteractiveSegmentationWatershedAlgorithm(*image, labels, nullptr);
    return true;
}

void InteractiveSegmentationWatershedAlgorithm::compute() {
    Progress::Task task(progress(), 100, "Computing...");
    m_foundNoFreePixel = false;
    prepareForComputation();
    if (!m_image || !m_labels) {
        error("No image or label map to segment");
        setStatus(3);
        return;
    }
    int const f = focusedFrame();
    MemImage const* imageMem = m_image->mem(f);
    // The focused index may lie outside the label set; the range test turns that into a null
    // pointer and so into status 3.
    MemImage* labelMem = f >= 0 && f < m_labels->size() ? m_labels->mem(f) : nullptr;
    if (!imageMem || !labelMem) {
        error("No image or label frame to segment");
        setStatus(3);
        return;
    }
    std::uint64_t const pixels = imageMem->descriptor().pixelCount();
    if (pixels != labelMem->elementCount()) {
        error(std::to_string(labelMem->elementCount()) + " different from " + std::to_string(pixels));
        setStatus(2);
        return;
    }
    auto* labels = dynamic_cast<TypedImage<unsigned char>*>(labelMem);
    if (!labels || m_preparation == Preparation::BadLabels) {
        error("The label map must be unsigned 8-bit with one channel and the image's size");
        setStatus(2);
        return;
    }
    if (m_preparation != Preparation::Ready) {
        error("No seeds in the label map: paint inside and outside seeds first");
        setStatus(1);
        return;
    }

    // The record of what the contour covers is made before the flood: a run without room for it
    // changes nothing.
    RunContourMarker::Entry* covered = nullptr;
    if (!contourEntries(f, labels->elementCount(), covered)) {
        setStatus(2);
        return;
    }

    // The flood works on a copy of the label set, so that the seeds stay as they are.
    std::unique_ptr<SharedImageSet> flooded;
    // Keeps a failure from looking like success: a flood without a result whose status is 0 or
    // below is reported as 1, a positive status is passed on.
    int floodStatus = 1;
    {
        WatershedSegmentationAlgorithm watershed(*m_image, *m_labels);
        Properties settings;
        settings.setParam("Create New Labels", true);
        watershed.configure(&settings);
        watershed.setProgress(progress());
        watershed.compute();
        floodStatus = watershed.status() > 0 ? watershed.status() : 1;
        // `flooded` is declared outside the block so that the result outlives the algorithm that
        // made it.
        flooded = watershed.takeOutput().extractFirstImage(0, 0);
    }
    auto const* result = flooded ? dynamic_cast<TypedImage<unsigned char> const*>(flooded->mem(f)) : nullptr;
    if (!result || result->elementCount() != labels->elementCount()) {
        error("The watershed gave no result");
        setStatus(floodStatus);
        return;
    }
    task.setCurrentStep(70);

    // The probability is 1 exactly where the flood reached the object label, inside the crop box;
    // everything else, the other seeds' basins and accepted objects alike, is background.
    unsigned char const object = (unsigned char)currentObjectLabel(f);
    Eigen::Vector3i const size = labels->dimensions();
    auto probability = std::make_shared<TypedImage<float>>(ImageDescriptor(Float, size, 1));
    probability->setSpacing(labels->spacing(), labels->isMetric());
    float* values = probability->pointer();
    // The loop below visits the crop box alone; pixels outside it keep this 0.
    std::fill(values, values + probability->elementCount(), 0.0f);
    Eigen::Vector3i const first = m_cropOffset, last = m_cropOffset + m_cropSize;
    unsigned char const* basins = result->pointer();
    // Threads can share the slices without locks because each voxel writes its own element.
    int const team = Threading::ParallelTeam::size(m_cropSize.cast<std::int64_t>().prod());
#pragma omp parallel for schedule(static) num_threads(team)
    for (int z = first.z(); z < last.z(); ++z)
        for (int y = first.y(); y < last.y(); ++y)
            for (int x = first.x(); x < last.x(); ++x) {
                // Offset with x running fastest: in a 4 x 3 x 2 frame, (1, 2, 1) gives (1 * 3 + 2)
                // * 4 + 1 = 21. Widening before multiplying keeps large volumes from overflowing
                // int.
                std::size_t const i =
                    (std::size_t(z) * std::size_t(size.y()) + std::size_t(y)) * std::size_t(size.x()) +
                    std::size_t(x);
                values[i] = basins[i] == object ? 1.0f : 0.0f;
            }
    // `result` and `basins` point into this set, so they must not be read after this line.
    flooded.reset();
    keepResult(probability, f);
    task.setCurrentStep(90);

    // `values` is still valid after `keepResult` because the local `probability` holds the image.
    // The frame is flagged as changed once both marking and accepting are done.
    bool const reachesBorder = markContour(values, labels->pointer(), size, covered);
    if (autoAcceptSegmentation) convertToLabels(true);
    m_labels->get(f)->setDirtyMem();
    if (reachesBorder)
        KALVENOR_LOG(
            Log::Warning, "",
            "The segmentation extends to the border of the image. More seeds might be required to increase "
            "the size of the bounding box.");
    setStatus(0);
}

}  // namespace Kalvenor
