/*
 * Runs a seeded segmentation on the focused frame of an image set and its label set. The input
 * test comes first, then preparation brings the memory copies up to date, and compute either
 * passes the seeds to the base solver or, when no pixel is free, stores the inverted seeds as the
 * result. Callers prepare, compute and read the status before they accept. The label pointer is
 * held both here and in the owned labeling algorithm, so the two have to change together.
 */
#include "labeling/InteractiveSegmentationAlgorithm.h"

#include <algorithm>
#include <sstream>

#include "host/core/log/Log.h"
#include "host/core/util/Timer.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/ImageProcessing.h"
#include "labeling/LabelingAlgorithm.h"

namespace Kalvenor {

InteractiveSegmentationAlgorithm::InteractiveSegmentationAlgorithm(SharedImageSet& image,
                                                                   SharedImageSet* labels,
                                                                   SharedImageSet* prior)
    : GraphBasedSegmentation(&image, labels, prior),
      m_labelsGiven(labels != nullptr),
      m_labeling(std::make_unique<LabelingAlgorithm>(image, labels, nullptr)) {
    verbose = false;
    // Qualified to name the version that runs: a derived override cannot take part while the
    // object is under construction.
    InteractiveSegmentationAlgorithm::prepareForComputation();
}

InteractiveSegmentationAlgorithm::~InteractiveSegmentationAlgorithm() {
    // A label set handed in after construction belongs to this object. The base releases the
    // cropped copies and the probability, which do not refer to the set.
    if (!m_labelsGiven) delete m_labels;
    // Nulled so that the base destructor, which runs next, finds no pointer to a deleted set.
    m_labels = nullptr;
    m_labeling.reset();
}

// An entry that is not an image set makes the two counts differ, which rejects the list. The
// output pointers are assigned before the label checks, so they can be set although the answer is
// false.
bool InteractiveSegmentationAlgorithm::compatibleInput(DataList const& data, SharedImageSet*& image,
                                                       SharedImageSet*& labels) {
    std::vector<SharedImageSet*> const sets = data.getImages(0, 0);
    if (int(sets.size()) != data.size() || sets.empty() || sets.size() > 2) return false;
    image = sets[0];
    labels = sets.size() == 2 ? sets[1] : nullptr;
    if (!labels) return !image->empty();
    if (image->size() != labels->size()) return false;
    for (int i = 0; i < image->size(); ++i) {
        Image const* label = labels->img(i);
        if (label->channels() != 1 || label->pixelType() != UnsignedByte ||
            !image->img(i)->compatible(*label, true, false, true))
            return false;
    }
    return true;
}

// With a null `algorithm` this is a pure test; otherwise the caller receives the new object as a
// raw pointer.
bool InteractiveSegmentationAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    SharedImageSet *image = nullptr, *labels = nullptr;
    if (!compatibleInput(data, image, labels)) return false;
    if (algorithm) *algorithm = new InteractiveSegmentationAlgorithm(*image, labels, nullptr);
    return true;
}

// The previous set is dropped here without being deleted.
void InteractiveSegmentationAlgorithm::setLabels(SharedImageSet* labels) {
    if (labels == m_labels) return;
    m_labels = labels;
    m_labeling->labels = labels;
}

void InteractiveSegmentationAlgorithm::prepareForComputation() {
    if (!m_image || !m_labels) return;
    // Seeds are painted on the GPU: the processor copies must follow before the crop reads them.
    if (SharedImage* frame = m_image->get(-1)) frame->sync();
    if (SharedImage* frame = m_labels->get(-1)) frame->sync();
    GraphBasedSegmentation::prepareForComputation();
}

void InteractiveSegmentationAlgorithm::compute() {
    if (!m_labels) return;
    setStatus(0);
    m_foundNoFreePixel = false;
    auto* seeds = dynamic_cast<TypedImage<unsigned char>*>(m_labels->mem(-1));
    if (!seeds) {
        KALVENOR_LOG(Log::Error, "", "The focused label frame has no unsigned 8-bit image to segment");
        setStatus(2);
        return;
    }
    unsigned char const* values = seeds->pointer();
    std::uint64_t const count = seeds->elementCount();
    // Zero marks a free pixel, the unknown of the solver; a single one is enough to make a run
    // worthwhile.
    if (std::find(values, values + count, 0) != values + count) {
        // Held over the settings and the run, so that a second run cannot change them midway.
        std::lock_guard<std::mutex> lock(m_runMutex);
        Timer timer;
        SharedImage const* imageFrame = m_image->get(-1);
        solverId = 4;
        autoCrop = true;
        solverTolerance = 1e-5;
        solverIterations = imageFrame && imageFrame->descriptor().dimension() == 2 ? 1000 : 500;
        GraphBasedSegmentation::compute();
        // Only a run that computed its result says so: a cancelled or failed one has none.
        if (status() == 0 && Log::isAccepted(Log::Info, "")) {
            std::ostringstream text;
            text << "Segmentation computed in " << timer.getPassedMs() / 1000.0 << "s";
            KALVENOR_LOG(Log::Info, "", text.str());
        }
        return;
    }

    KALVENOR_LOG(Log::Warning, "", "No unlabeled pixels");
    std::unique_ptr<TypedImage<float>> inverted =
        ImageProcessing::createFloat(*seeds, ImageProcessing::UnitInterval);
    if (!inverted) {
        KALVENOR_LOG(Log::Error, "", "Not enough memory for the probability map");
        setStatus(1);
        return;
    }
    ImageProcessing::computeInverted(*inverted, true);
    // The unique pointer gives its image to the shared one, so the stored result owns it from here
    // on.
    keepResult(std::shared_ptr<Image>(std::move(inverted)), m_labels->focusedIndex());
    // Status 1 also stands for the lack of memory above; this flag tells the two apart.
    m_foundNoFreePixel = true;
    setStatus(1);
}

bool InteractiveSegmentationAlgorithm::acceptSegmentation() {
    return convertToLabels(true);
}

std::vector<std::vector<double>> InteractiveSegmentationAlgorithm::getStatistics(SharedImage* labelFrame) {
    std::vector<std::vector<double>> rows;
    if (labelFrame) m_labeling->statistics(labelFrame, &rows);
    return rows;
}

// An unknown algorithm is recognised by the empty name of its descriptor; no model is created for
// the test.
bool InteractiveSegmentationAlgorithm::isPredictionAvailable() const {
    return !FactoryRegistry::get().algorithmDescriptor("ML.MachineLearningModel", false).name.empty();
}

}  // namespace Kalvenor
