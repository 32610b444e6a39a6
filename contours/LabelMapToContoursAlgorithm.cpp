/*
 * Traces label regions of 8-bit frames into closed splines and, if asked, draws the stored
 * contours back into the pixels. `compute` settles the frame range, checks the pixel type, traces
 * into a temporary list and turns to the storage only when that list holds something. `LabelBoxes`
 * scans a frame once, so each label is then traced within its own bounding box. Filing comes
 * before `reapply`, which reads the storage and so also redraws contours filed earlier.
 * `m_canceled` carries a cancellation from either loop to the final status, and results wait in
 * members until they are taken.
 */
#include "contours/LabelMapToContoursAlgorithm.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <map>

#include "contours/ContoursStorageComponent.h"
#include "contours/MarchingSquares.h"
#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/input/InteractiveObject.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "LabelMapToContoursAlgorithm";
constexpr int kStatusCanceled = 1000;

/// Where each label value lies in the first slice of a frame: the bounding box of its pixels, a pixel
/// counting for a value when all its channels hold that value.
class LabelBoxes {
public:
    /// One pass over the frame's pixels; `pixels` holds at least width x height x channels values.
    LabelBoxes(unsigned char const* pixels, int width, int height, int channels)
        : m_pixels(pixels), m_width(width), m_channels(channels) {
        // An inverted box marks a value as absent: the first run found replaces both corners
        // through the minimum and maximum below. `present` relies on the last x staying -1 for a
        // value without pixels.
        m_first.fill(Eigen::Vector2i(width, height));
        m_last.fill(Eigen::Vector2i(-1, -1));
        for (int y = 0; y < height; ++y) {
            unsigned char const* row = pixels + std::size_t(y) * std::size_t(width) * std::size_t(channels);
            // Within a row the box of a value only grows at the first and last pixel of each run.
            int x = 0;
            // In row y = 1 with values 0 0 3 3 3 0, the run of 3 starts at x = 2 and stops with
            // end = 5, so its box grows to take in (2, 1) and (4, 1). `end` is one past the run,
            // hence the end - 1.
            while (x < width) {
                int const value = valueAt(row, x);
                int end = x + 1;
                while (end < width && valueAt(row, end) == value) ++end;
                // A pixel whose channels differ gives -1; it belongs to no label and must not be
                // used as an index.
                if (value >= 0) {
                    Eigen::Vector2i& first = m_first[std::size_t(value)];
                    Eigen::Vector2i& last = m_last[std::size_t(value)];
                    first = first.cwiseMin(Eigen::Vector2i(x, y));
                    last = last.cwiseMax(Eigen::Vector2i(end - 1, y));
                }
                x = end;
            }
        }
    }

    bool present(unsigned char label) const { return m_last[label].x() >= 0; }

    /// The outlines of `label` in the frame's centred image coordinates (z = 0), traced on the grid
    /// of its box grown by one outside pixel on every side: the same outlines, in the same order,
    /// as those traced on the whole frame inside a frame of one outside pixel, since every cell
    /// beyond that ring has four outside corners. The outside ring lets a region on the frame's
    /// border get a closed outline too, half a pixel beyond the border pixels; traced on the frame
    /// alone, its outline would run from border to border, and the closed spline through it would
    /// cut a straight chord across the region (or across the outside) when it is rasterised again.
    std::vector<std::vector<Eigen::Vector3d>> trace(unsigned char label,
                                                    ImageDescriptor const& descriptor) const {
        std::vector<std::vector<Eigen::Vector3d>> outlines;
        if (!present(label)) return outlines;
        Eigen::Vector2i const first = m_first[label], last = m_last[label];
        // Both corners are inclusive, so the box is last - first + 1 wide and the ring adds two:
        // columns 2 to 4 need 5 grid columns.
        int const gridWidth = last.x() - first.x() + 3, gridHeight = last.y() - first.y() + 3;
        std::vector<unsigned char> grid(std::size_t(gridWidth) * std::size_t(gridHeight), 0);
        for (int y = first.y(); y <= last.y(); ++y) {
            unsigned char const* row =
                m_pixels + std::size_t(y) * std::size_t(m_width) * std::size_t(m_channels);
            // Row first.y lands in grid row 1, starting at column 1. The ring around it keeps the
            // 0 the grid was filled with.
            unsigned char* out = grid.data() + std::size_t(y - first.y() + 1) * std::size_t(gridWidth) + 1;
            for (int x = first.x(); x <= last.x(); ++x) out[x - first.x()] = valueAt(row, x) == label ? 1 : 0;
        }
        Eigen::Vector2d const spacing = descriptor.spacing.head<2>();
        // The centre of outside pixel (-1, -1) in centred image coordinates; grid pixel (0, 0) is
        // outside pixel (first.x - 1, first.y - 1), `first` pixels further.
        Eigen::Vector2d const origin = descriptor.pixelToImage(Eigen::Vector3d::Zero()).head<2>() - spacing;
        std::vector<MarchingSquares::Polyline> polylines;
        // The grid holds only 0 and 1, so the level 0.5 separates this label from everything else
        // whatever its value is. On the raw labels, a neighbour with a larger value could not be
        // told from the label by one level.
        MarchingSquares().run(grid.data(), gridWidth, gridHeight, 0.5, polylines, origin, spacing, first);
        for (MarchingSquares::Polyline const& polyline : polylines) {
            std::vector<Eigen::Vector3d> points;
            points.reserve(polyline.size());
            for (Eigen::Vector2d const& p : polyline) points.emplace_back(p.x(), p.y(), 0.0);
            outlines.push_back(std::move(points));
        }
        return outlines;
    }

private:
    /// The value all channels of pixel x of `row` hold; -1 when they differ.
    int valueAt(unsigned char const* row, int x) const {
        if (m_channels == 1) return row[x];
        unsigned char const* pixel = row + std::size_t(x) * std::size_t(m_channels);
        // A pixel (3, 3, 3) counts as 3, while (3, 3, 4) gives -1.
        for (int c = 1; c < m_channels; ++c)
            if (pixel[c] != pixel[0]) return -1;
        return pixel[0];
    }

    // Borrowed, not copied: `trace` reads the pixels again, so they must outlive this object and
    // stay unchanged between the scan and the tracing.
    unsigned char const* m_pixels;
    int m_width;
    int m_channels;
    // Inclusive corners indexed by label value; 256 entries cover every unsigned char, so a label
    // needs no range check.
    std::array<Eigen::Vector2i, 256> m_first;
    std::array<Eigen::Vector2i, 256> m_last;
};

}  // namespace

// The label map is kept as a plain pointer and must outlive the runs of this algorithm.
LabelMapToContoursAlgorithm::LabelMapToContoursAlgorithm(SharedImageSet* labelMap) : m_labelMap(labelMap) {
    setInput(DataList({labelMap}));
}

LabelMapToContoursAlgorithm::~LabelMapToContoursAlgorithm() = default;

bool LabelMapToContoursAlgorithm::createCompatible(DataList const& data, Algorithm** a) {
    // Counting the items as well as the images turns away a list in which a label map sits beside
    // something that is not an image.
    if (data.size() != 1) return false;
    std::vector<SharedImageSet*> const images = data.getImages(0, 0);
    if (images.size() != 1) return false;
    SharedImageSet* labelMap = images.front();
    int const kind = labelMap->kind();
    if ((kind != Data::Image2D && kind != Data::ImageSequence2D) || labelMap->modality() != Data::LABEL)
        return false;
    // With a null `a` the call only answers whether the data fits.
    if (a) *a = new LabelMapToContoursAlgorithm(labelMap);
    return true;
}

std::pair<int, int> LabelMapToContoursAlgorithm::frameRange() const {
    // Both ends are inclusive, and the parameters count only as an ordered pair: 2 and 5 give four
    // frames, while the defaults of -1, or 5 and 2, fall back to the selection.
    if (framesBegin.value() >= 0 && framesBegin.value() <= framesEnd.value())
        return {framesBegin.value(), framesEnd.value()};
    Selection const& selection = m_labelMap->selection();
    // Only the two ends are used, so a selection from 1 to 4 also processes 2 and 3 when they are
    // not selected.
    if (selection.size() > 0) return {selection.firstSelected(), selection.lastSelected()};
    return {selection.focus(), selection.focus()};
}

bool LabelMapToContoursAlgorithm::framesReadable(SharedImageSet const& labelMap,
                                                 std::pair<int, int> frames) const {
    // Has to precede the loop, which asks the label map for each frame by index. It also catches a
    // negative focus coming from the fallback in `frameRange`.
    if (frames.first < 0 || frames.second >= labelMap.size()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "The frames " + std::to_string(frames.first) + " to " + std::to_string(frames.second) +
                         " are not frames of the label map, which has " + std::to_string(labelMap.size()));
        return false;
    }
    for (int f = frames.first; f <= frames.second; ++f)
        if (!dynamic_cast<TypedImage<unsigned char> const*>(labelMap.mem(f))) {
            KALVENOR_LOG(
                Log::Error, kCategory,
                "Frame " + std::to_string(f) + " of the label map does not hold unsigned 8-bit labels");
            return false;
        }
    return true;
}

bool LabelMapToContoursAlgorithm::wasCanceled() const {
    return progress() && progress()->wasCanceled();
}

// Contours come out by frame, then in the order of `values`, then by outline. On cancellation the
// list made so far is returned and `m_canceled` is set; only `compute` clears that flag. Frames
// that cannot be read are skipped without a message, which matters to a direct caller who has not
// gone through `framesReadable`.
std::vector<Seg::Contour> LabelMapToContoursAlgorithm::createContoursFromLabelMap(
    SharedImageSet const& labelMap, std::pair<int, int> frames, std::vector<unsigned char> const& values) {
    std::vector<Seg::Contour> contours;
    std::unique_ptr<Progress::Task> task;
    if (progress())
        task = std::make_unique<Progress::Task>(progress(), frames.second - frames.first,
                                                "Generating Contours..");
    for (int f = frames.first; f <= frames.second; ++f) {
        if (task && task->wasCanceled()) {
            m_canceled = true;
            break;
        }
        SharedImage const* frame = labelMap.get(f);
        auto const* pixels = frame ? dynamic_cast<TypedImage<unsigned char> const*>(frame->mem()) : nullptr;
        // The reference binds to a temporary that lives until the end of this pass. For a null
        // `frame` the empty descriptor is not examined, because `pixels` is null as well and ends
        // the test below at once.
        ImageDescriptor const& descriptor = frame ? frame->descriptor() : ImageDescriptor();
        // The boxes read width x height pixels (the first slice) and cannot check that they exist.
        if (!pixels || descriptor.width < 1 || descriptor.height < 1 || descriptor.channels < 1 ||
            pixels->elementCount() < std::uint64_t(descriptor.width) * std::uint64_t(descriptor.height) *
                                         std::uint64_t(descriptor.channels))
            continue;
        LabelBoxes const boxes(pixels->pointer(), descriptor.width, descriptor.height, descriptor.channels);
        Eigen::Matrix4d const imageToWorld = frame->matrixToWorld();
        for (unsigned char label : values) {
            if (label == 0) continue;
            for (std::vector<Eigen::Vector3d> const& outline : boxes.trace(label, descriptor)) {
                std::unique_ptr<Spline> spline =
                    Spline(outline).getApproximateClosedSpline(skipFactor.value(), refine.value());
                // An outline that gives no spline is dropped without ending the run. If none gives
                // one, `compute` finds the list empty and warns about the skip factor.
                if (!spline) continue;
                Seg::Contour contour;
                contour.type = Seg::Contour::ClosedSpline;
                contour.creationMode = Seg::Contour::CreationModes(Seg::Contour::tracedCreationMode);
                contour.labelValue = label;
                // This also decides the slot `add` files the contour under, and so the frame for
                // which `reapply` finds it again.
                contour.frame = f;
                // The spline points still lie in the frame's plane. The homogeneous form lets the
                // pose shift them as well as turn them: a pose that only shifts by (10, 0, 5)
                // takes (1, 2, 0) to (11, 2, 5).
                for (Eigen::Vector3d const& p : spline->points())
                    contour.points.push_back((imageToWorld * p.homogeneous()).head<3>());
                KALVENOR_LOG(
                    Log::Debug, kCategory,
                    "Contour with " + std::to_string(contour.points.size()) + " points was created.");
                contours.push_back(std::move(contour));
            }
        }
        if (task) task->incrementStep();
    }
    KALVENOR_LOG(Log::Info, kCategory, std::to_string(contours.size()) + " contours were created.");
    return contours;
}

void LabelMapToContoursAlgorithm::compute() {
    // Failure is assumed until the end: the returns for an empty result and for mismatched names
    // leave this 1 standing.
    setStatus(1);
    m_canceled = false;
    if (!m_labelMap) {
        KALVENOR_LOG(Log::Error, kCategory, "There is no label map to take contours from.");
        setStatus(3);
        return;
    }
    if (labelValues.value().empty()) {
        KALVENOR_LOG(Log::Error, kCategory, "At least one label value needs to be set.");
        setStatus(2);
        return;
    }
    std::pair<int, int> const frames = frameRange();
    if (!framesReadable(*m_labelMap, frames)) {
        setStatus(2);
        return;
    }
    // Every factor below 2, negative ones included, becomes 1 and is written back, so the
    // parameter reads 1 afterwards. A direct call of `createContoursFromLabelMap` passes the
    // factor on as it is.
    if (skipFactor.value() < 2) skipFactor.setValue(1);

    std::vector<Seg::Contour> const contours =
        createContoursFromLabelMap(*m_labelMap, frames, labelValues.value());
    if (contours.empty()) {
        // Only a cancelled run without contours ends here; one that already has some goes on to
        // file them.
        if (m_canceled) {
            setStatus(kStatusCanceled);
            return;
        }
        KALVENOR_LOG(
            Log::Warning, kCategory,
            "No contours could be created. Did you choose appropriate label values? Is the skip factor "
            "too high?");
        return;
    }

    SharedImageSet* target = m_labelMap;
    if (createNewImage.value()) {
        // Switching the target before the storage is fetched puts both the contours and the
        // redrawn pixels into the copy, while tracing has read the original. The assignment also
        // destroys the copy of an earlier run that was not taken.
        m_outputImage = m_labelMap->clone();
        target = m_outputImage.get();
    }
    auto& storage = target->components().getOrCreate<Seg::ContoursStorageComponent>();
    // Names are matched to values by position, so a shorter name list would be read past its end.
    // No contour has been filed at this point.
    if (labelNames.value().size() != labelValues.value().size()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Inconsistent parameters. The label values and label names are of different sizes.");
        return;
    }
    // Keyed by value because a traced contour carries its label value, not its position in the
    // parameter. If a value is listed twice, the later name wins.
    std::map<int, std::string> names;
    for (std::size_t k = 0; k < labelValues.value().size(); ++k)
        names[labelValues.value()[k]] = labelNames.value()[k];

    // Annotations describe the latest run that had contours to file, whereas `m_addedContours`
    // keeps growing until `takeContours`.
    m_annotations.clear();
    for (Seg::Contour const& traced : contours) {
        // The traced list is const, so a copy receives the name. The annotation must be made
        // before `add` moves the points out of that copy, and the lookup afterwards takes the
        // frame from `traced` for the same reason.
        Seg::Contour contour = traced;
        contour.name = names[contour.labelValue];
        if (annotationMode.value()) addAnnotation(contour);
        int const index = storage.add(std::move(contour));
        // Keeps the storage's own pointer, so an edit through `takeContours` reaches the stored
        // contour.
        m_addedContours.push_back(storage.contours(traced.frame)[std::size_t(index)]);
    }

    if (reapplySegmentation.value() && !reapply(*target, frames)) {
        // Cancelled, or a contour could not be drawn: the run fails either way.
        setStatus(m_canceled ? kStatusCanceled : 1);
        return;
    }
    // Tracing may have been cut short even though its contours were filed and applied, which still
    // counts as cancelled.
    setStatus(m_canceled ? kStatusCanceled : 0);
}

// Reads the points and the name, so the name must be set first. The points go in as world
// coordinates, without a further transform.
void LabelMapToContoursAlgorithm::addAnnotation(Seg::Contour const& contour) {
    auto* spline = new GlSpline();
    spline->setPoints(contour.points);
    spline->setName(contour.name);
    spline->setClosed(true);
    spline->setLabelVisible(false);
    spline->setLineWidth(3.0f);
    spline->setPointSize(10.0f);
    auto* manipulator = new PointBasedAnnotationManipulator(spline);
    manipulator->setInteractionMode(PointBasedAnnotationManipulator::Edit, false);
    m_annotations.push_back(std::make_unique<InteractiveObject>(spline, manipulator, true));
}

bool LabelMapToContoursAlgorithm::reapply(SharedImageSet& target, std::pair<int, int> frames) {
    std::unique_ptr<Progress::Task> task;
    if (progress())
        task = std::make_unique<Progress::Task>(progress(), frames.second - frames.first,
                                                "Applying contours to labelmap..");
    auto& storage = target.components().getOrCreate<Seg::ContoursStorageComponent>();
    for (int f = frames.first; f <= frames.second; ++f) {
        if (task && task->wasCanceled()) {
            // Frames finished before this keep their new pixels; nothing is rolled back.
            m_canceled = true;
            return false;
        }
        auto* frameImage = dynamic_cast<TypedImage<unsigned char>*>(target.mem(f));
        // `framesReadable` looked at the input, but the target can be its clone, so the type is
        // tested again and a frame of another type is left alone.
        if (!frameImage) continue;
        std::vector<Seg::Contour const*> stored;
        // This overload makes a missing slot, so a frame without contours yields an empty list,
        // which `mergeContoursAndApply` accepts and leaves the pixels as they are.
        for (auto const& contour : storage.contours(f)) stored.push_back(contour.get());
        if (!mergeContoursAndApply(stored, *frameImage, target, f)) return false;
        // Comes after the merge, which writes straight through the image's pixel pointer.
        target.get(f)->setDirtyMem();
        if (task) task->incrementStep();
    }
    return true;
}

bool LabelMapToContoursAlgorithm::mergeContoursAndApply(std::vector<Seg::Contour const*> const& contours,
                                                        TypedImage<unsigned char>& frameImage,
                                                        SharedImageSet& labelMap, int frame) {
    if (contours.empty()) return true;
    // All masks are drawn before the first pixel is written, which is what keeps the frame
    // unchanged when a later contour fails. The price is one frame-sized mask per contour in
    // memory at once.
    std::vector<std::unique_ptr<TypedImage<unsigned char>>> masks;
    std::vector<unsigned char> values;
    std::vector<bool> hasContour(256, false);
    std::size_t const count = std::size_t(frameImage.elementCount());
    for (Seg::Contour const* contour : contours) {
        std::unique_ptr<TypedImage<unsigned char>> mask = contour->labelMapFromContour(labelMap, frame);
        // Brings the label into the pixel type's range, so it can be written and can index
        // `hasContour`: 300 becomes 255 and -4 becomes 0.
        unsigned char const value = (unsigned char)(std::clamp(contour->labelValue, 0, 255));
        hasContour[value] = true;
        // Redrawing the frame without one of its contours would lose that contour's pixels.
        if (mask->elementCount() != count) {
            KALVENOR_LOG(Log::Error, kCategory,
                         "A contour of frame " + std::to_string(frame) +
                             " could not be drawn; the contours were not applied to the label map.");
            return false;
        }
        masks.push_back(std::move(mask));
        values.push_back(value);
    }
    unsigned char* pixels = frameImage.pointer();
    // A pixel takes the largest label among the contours covering it. Labels that have contours in
    // this frame are redrawn from them; other labels stay where no contour covers them. Pixels are
    // independent.
#pragma omp parallel for schedule(static) \
    num_threads(Threading::ParallelTeam::size(std::int64_t(count) * std::int64_t(masks.size() + 1)))
    for (std::int64_t i = 0; i < std::int64_t(count); ++i) {
        // Uncovered is -1 and not 0, because a contour may carry label 0. With masks for labels 2
        // and 5, a pixel in both becomes 5. Outside both, an old 2 or 5 becomes 0 and an old 7
        // stays 7.
        int covering = -1;
        for (std::size_t m = 0; m < masks.size(); ++m)
            if (masks[m]->pointer()[i] == 1) covering = std::max(covering, int(values[m]));
        if (covering >= 0)
            pixels[i] = (unsigned char)(covering);
        else if (hasContour[pixels[i]])
            pixels[i] = 0;
    }
    return true;
}

OwningDataList LabelMapToContoursAlgorithm::takeOutput() {
    OwningDataList list;
    // The parameter is read again here, so it must keep the value it had in `compute`; switched
    // off in between, the copy stays in the member.
    if (createNewImage.value()) list.add(std::move(m_outputImage));
    return list;
}

std::vector<std::unique_ptr<InteractiveObject>> LabelMapToContoursAlgorithm::outputAnnotations() {
    std::vector<std::unique_ptr<InteractiveObject>> taken;
    // The swap leaves the member empty, so a second call returns nothing until another run makes
    // annotations.
    taken.swap(m_annotations);
    return taken;
}

std::vector<std::shared_ptr<Seg::Contour>> LabelMapToContoursAlgorithm::takeContours() {
    std::vector<std::shared_ptr<Seg::Contour>> taken;
    // Until this swap the member shares ownership and keeps filed contours alive even after the
    // storage has dropped them.
    taken.swap(m_addedContours);
    return taken;
}

}  // namespace Kalvenor
