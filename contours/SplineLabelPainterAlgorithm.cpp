/*
 * Paints one label value along a spline with a GPU brush, either as a stroke through a new volume
 * or as single dabs on the frames of a tracked sweep. `compute` checks image, spline and GL
 * context, then picks the path by the type of the image set. Both paths drop the earlier output,
 * aim a painter at the image and a separate label set, and turn the spline into samples. The
 * labels reach `m_output` only at the end, so a failure after the drop leaves no output.
 */
#include "contours/SplineLabelPainterAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/geometry/Slice.h"
#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TrackedSharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/context/Context.h"
#include "seg/tools/LabelPainter.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "";
constexpr double kSampleTolerance = 1e-10;

/// A painter aimed at the image and its label set with the run's brush; null when it refuses them.
std::unique_ptr<Seg::LabelPainter> makePainter(SharedImageSet const& image, SharedImageSet& labels,
                                               SplineLabelPainterAlgorithm const& settings) {
    // The painter is given the addresses of both sets, so both must outlive it. The callers
    // declare the labels before the painter, and moving their owning pointer into `m_output` later
    // does not move the set itself.
    auto painter = std::make_unique<Seg::LabelPainter>();
    if (!painter->setCurrent(&image, &labels)) return nullptr;
    painter->setLabel(settings.label.value());
    painter->setRadiusPixels(float(settings.radius.value()));
    painter->setAdaptiveness(float(settings.adaptiveness.value()));
    return painter;
}

}  // namespace

SplineLabelPainterAlgorithm::SplineLabelPainterAlgorithm(SharedImageSet* image) : m_image(image) {
    configureDefaults();
    label.setLabel("Label");
    label.setAttribute("min", "0");
    label.setAttribute("max", "255");
    numSplinePts.setLabel("Number of samples points");
    numSplinePts.setAttribute("min", "1");
    radius.setLabel("Radius");
    radius.setAttribute("min", "0.000000");
    adaptiveness.setLabel("Adaptiveness");
    adaptiveness.setAttribute("min", "0.000000");
    adaptiveness.setAttribute("max", "1.000000");
    adaptiveness.setAttribute("step", "0.05");
}

SplineLabelPainterAlgorithm::~SplineLabelPainterAlgorithm() = default;

// A null `a` asks only whether the data fits. Otherwise the caller receives a new algorithm that
// keeps a plain pointer to the image set.
bool SplineLabelPainterAlgorithm::createCompatible(DataList const& data, Algorithm** a) {
    if (data.size() != 1) return false;
    std::vector<SharedImageSet*> const images = data.getImages(0, 0);
    if (images.size() != 1) return false;
    if (a) *a = new SplineLabelPainterAlgorithm(images.front());
    return true;
}

void SplineLabelPainterAlgorithm::compute() {
    // Input is checked before either path resets `m_output`, which is why these failures leave the
    // last result in place.
    if (!m_image) return fail("no image defined!", 3);
    if (!m_spline) return fail("no spline defined!", 3);
    if (m_spline->numberOfPoints() < 2) return fail("need at least two points on the spline!", 3);
    // The frames get their GPU copies through the context's backend, which a host without a window
    // (the command line) starts only when something asks for the context.
    GL::Context* context = GL::Context::global();
    if (!context || !context->makeCurrent())
        return fail("painting needs the OpenGL context, which is not available");
    if (auto* sweep = dynamic_cast<TrackedSharedImageSet*>(m_image))
        computeSweep(sweep);
    else
        computeVolume();
}

void SplineLabelPainterAlgorithm::computeVolume() {
    SharedImage const* focused = m_image->get(-1);
    if (!focused) return fail("the image has no frame to paint on");
    // The label map has one 8-bit channel whatever the input's pixel type; dimensions and spacing
    // follow the focused frame so that both grids match.
    ImageDescriptor descriptor(UnsignedByte, focused->descriptor().dimensions(), 1);
    descriptor.setSpacing(focused->descriptor().spacing, focused->descriptor().isMetric);
    auto labels = std::make_unique<SharedImageSet>();
    labels->add(std::shared_ptr<Image>(TypedImage<unsigned char>::create(descriptor)), m_image->matrix());
    labels->setModality(Data::LABEL);
    m_output.reset();

    std::unique_ptr<Seg::LabelPainter> painter = makePainter(*m_image, *labels, *this);
    if (!painter) return fail("the painter refused the new label map");

    std::vector<Eigen::Vector3d> samples;
    if (numSplinePts.value() < 1)
        samples = m_spline->points();
    else if (!sample(descriptor.spacing, samples))
        return;
    std::vector<Seg::LabelPainter::Segment> segments;
    // Neighbouring samples become segments: a, b, c give a-b and b-c. Testing k + 1 < size also
    // holds for an empty list, where size - 1 would wrap around.
    for (std::size_t k = 0; k + 1 < samples.size(); ++k) segments.push_back({samples[k], samples[k + 1]});
    if (!painter->paintSegments(segments, false, false, std::nullopt))
        return fail("nothing was painted along the spline");
    m_output = std::move(labels);
    setStatus(0);
}

void SplineLabelPainterAlgorithm::computeSweep(TrackedSharedImageSet* sweep) {
    std::unique_ptr<SharedImageSet> labels = sweep->clone();
    labels->setModality(Data::LABEL);
    m_output.reset();
    std::unique_ptr<Seg::LabelPainter> painter = makePainter(*sweep, *labels, *this);
    if (!painter) return fail("the painter refused the label copy of the sweep");

    std::vector<Eigen::Vector3d> samples;
    if (SharedImage const* focused = sweep->get(-1);
        focused && !sample(focused->descriptor().spacing, samples))
        return;
    for (int i = 0; i < sweep->size(); ++i) {
        auto* frame = dynamic_cast<TypedImage<unsigned char>*>(labels->mem(i));
        if (!frame) {
            KALVENOR_LOG(Log::Error, kCategory, "Cannot clear label map image " + std::to_string(i));
            continue;
        }
        // Zeroing comes before the selection test, so unselected frames end up empty instead of
        // keeping pixels copied from the sweep.
        frame->fill(0);
        // The fill wrote to memory directly, so the memory copy is marked as changed before the
        // painter uses the frame on the GPU.
        labels->get(i)->setDirtyMem();
        if (!sweep->selection().isSelected(i)) continue;

        // The frame's plane in world coordinates: its centred image plane z = 0 placed by its pose.
        SharedImage const* sweepFrame = sweep->get(i);
        Eigen::Vector3d const extent = sweepFrame->descriptor().extent();
        Slice const plane(sweepFrame->matrixToWorld(), extent.x() / 2.0, extent.y() / 2.0);
        bool crossed = false;
        // The first crossing ends the search, so a spline that passes the plane several times
        // still leaves one dab.
        for (std::size_t k = 0; k + 1 < samples.size() && !crossed; ++k) {
            std::optional<Eigen::Vector3d> const hit = plane.intersect(samples[k], samples[k + 1]);
            if (!hit) continue;
            crossed = true;
            // `paint` takes no frame index: the focus of both sets selects the frame and must be
            // set before the call. Equal start and end points make a dab instead of a stroke.
            sweep->setFocus(i);
            labels->setFocus(i);
            painter->paint(*hit, *hit, false, false, std::nullopt);
        }
        if (!crossed)
            KALVENOR_LOG(Log::Warning, kCategory,
                         "No spline intersection found for frame: " + std::to_string(i));
    }
    m_output = std::move(labels);
    setStatus(0);
}

// A curve 2 units long over a smallest spacing of 0.5 gives 100 · 2 / 0.5 + 1 = 401 useful
// samples, 0.005 apart, so a request of 1000 becomes 401 and a request of 200 stays. A curve of
// zero length gives 1, raised to 2 so that there is still one segment.
int SplineLabelPainterAlgorithm::sampleCount(Eigen::Vector3d const& spacing) const {
    double const requested = numSplinePts.value();
    double const length = m_spline ? m_spline->getCurveLength() : 0.0;
    double const useful = std::ceil(100.0 * length / spacing.minCoeff()) + 1.0;
    // NaN (no usable spacing or length) takes the request as it is.
    if (!(useful < requested)) return numSplinePts.value();
    return int(std::max(2.0, useful));
}

bool SplineLabelPainterAlgorithm::sample(Eigen::Vector3d const& spacing,
                                         std::vector<Eigen::Vector3d>& samples) {
    int const count = sampleCount(spacing);
    // A long curve over small pixels can still ask for very many samples, so running out of memory
    // is turned into a failed run instead of an exception leaving `compute`.
    try {
        m_spline->getUniformSamples(count, samples, kSampleTolerance);
    } catch (std::bad_alloc const&) {
        fail("not enough memory for " + std::to_string(count) + " samples along the spline");
        return false;
    }
    return true;
}

OwningDataList SplineLabelPainterAlgorithm::takeOutput() {
    OwningDataList list;
    list.add(std::move(m_output));
    return list;
}

void SplineLabelPainterAlgorithm::fail(std::string const& message, int status) {
    KALVENOR_LOG(Log::Error, kCategory, "SplineLabelPainterAlgorithm: " + message);
    setStatus(status);
}

}  // namespace Kalvenor
