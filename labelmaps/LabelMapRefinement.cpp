/*
 * Edits one label of a label map in place: smoothing, dilation and erosion, removal of components,
 * hole filling and refinement against an image. `forEachFrame` walks the affected frames and hands
 * each to an operation with a scratch image. Most operations go through `runOnLabels`, which
 * extracts the label as a 0/255 image, lets a step change that image and has `writeBack` merge it
 * into the frame; `fillHoles` works on the frame's labels directly. `writeBack` is where mask and
 * locked labels are honoured, so steps need not know them. Mask and frame range are set beforehand
 * and hold for all later operations.
 */
#include "labelmaps/LabelMapRefinement.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/gl/filter/GlSmoothingFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/imageproc/ConnectedComponentsAlgorithm.h"
#include "host/imageproc/MinimumBoundingBox.h"
#include "host/imageproc/MorphologicalOperationsAlgorithm.h"
#include "seg/tools/WatershedSegmentationAlgorithm.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "LabelMapRefinement";
constexpr unsigned char kInside = 255;
/// Largest operation size of one host morphology pass.
constexpr int kMaxPass = 5;
/// The outside seed of the image-based refinement; the watershed's seeds are 1 to 253.
constexpr unsigned char kOutsideSeed = 253;

// The cast is unchecked. It is used on scratch images, which take their descriptor from frames
// that `editableFrame` has found to be 8-bit.
TypedImage<unsigned char>& bytes(SharedImage& frame) {
    return static_cast<TypedImage<unsigned char>&>(*frame.mem());
}

/// Turns every value that `inside` accepts into 255 and the others into 0.
template <typename Predicate>
void markInside(TypedImage<unsigned char>& image, Predicate inside) {
    for (std::size_t p = 0; p < image.elementCount(); ++p)
        image.pointer()[p] = inside(image.pointer()[p]) ? kInside : 0;
}

}  // namespace

LabelMapRefinement::LabelMapRefinement(SharedImageSet const* image, SharedImageSet& labelMap)
    : m_image(image), m_labelMap(labelMap) {}

LabelMapRefinement::~LabelMapRefinement() = default;

// Null removes the mask and lifts an earlier refusal. A mask that does not fit is not simply
// dropped, since later operations would then change pixels the caller wanted protected; `mayRun`
// refuses them instead. `maskImageTyped` is tested here because `writeBack` dereferences it
// without a check.
void LabelMapRefinement::setMask(ExplicitMask* mask) {
    m_mask = nullptr;
    m_maskRefused = false;
    if (!mask) return;
    SharedImage const* focused = m_labelMap.get();
    if (!focused || !mask->fits(*focused) || !mask->maskImageTyped()) {
        m_maskRefused = true;
        KALVENOR_LOG(Log::Error, kCategory,
                     "The mask does not fit the label map; operations are refused until another mask is set");
        return;
    }
    m_mask = mask;
}

// The range is half open: (2, 5) affects frames 2, 3 and 4, and `lastFrame` may equal the frame
// count. A first frame of -1 selects the focused frame and ignores `lastFrame`. A refused range
// leaves the earlier one in force.
bool LabelMapRefinement::setAffectedFrames(int firstFrame, int lastFrame) {
    int const count = m_labelMap.size();
    if (firstFrame == -1) {
        m_firstFrame = -1;
        return true;
    }
    char const* problem = nullptr;
    if (firstFrame < 0 || firstFrame >= count)
        problem = "Invalid frame range, firstFrame is outside of the frame range";
    else if (firstFrame >= lastFrame)
        problem = "Invalid frame range, lastFrame must be bigger than firstFrame";
    else if (lastFrame > count)
        problem = "Invalid frame range, lastFrame is outside of the frame range";
    if (problem) {
        KALVENOR_LOG(Log::Error, kCategory, problem);
        return false;
    }
    m_firstFrame = firstFrame;
    m_lastFrame = lastFrame;
    return true;
}

// Label 0 is refused because the operations would treat the background as the object to grow,
// shrink or fill.
bool LabelMapRefinement::mayRun() const {
    if (m_label == 0) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "The affected label must not be 0 (the background); nothing is changed");
        return false;
    }
    if (m_maskRefused) {
        KALVENOR_LOG(Log::Error, kCategory, "The mask set does not fit the label map; nothing is changed");
        return false;
    }
    return true;
}

std::pair<int, int> LabelMapRefinement::frameRange() const {
    if (m_firstFrame == -1) {
        // The focus is looked up at each run, so the operation follows it when it moves.
        int const focus = m_labelMap.focusedIndex();
        return {focus, focus + 1};
    }
    // Limited again because the label map may hold fewer frames now than when the range was set.
    return {m_firstFrame, std::min(m_lastFrame, m_labelMap.size())};
}

// Null means that this frame is skipped while the others still run. The mask is tested per frame,
// as `setMask` compared it with the focused frame only.
TypedImage<unsigned char>* LabelMapRefinement::editableFrame(int index) const {
    SharedImage* frame = m_labelMap.get(index);
    auto* values = frame ? dynamic_cast<TypedImage<unsigned char>*>(frame->mem()) : nullptr;
    if (!values || values->channels() != 1) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Frame " + std::to_string(index) + " is not a label frame; it is left alone");
        return nullptr;
    }
    if (m_mask && !m_mask->fits(*frame)) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "The mask does not fit frame " + std::to_string(index) + "; it is left alone");
        return nullptr;
    }
    return values;
}

// Keeps the scratch image while frames are alike and makes a new one otherwise. Its pixels are
// left over from the frame before, so a user must write every one of them. The matrix is set each
// time because frames of equal size can still lie differently.
SharedImage& LabelMapRefinement::scratchFor(std::shared_ptr<SharedImage>& scratch, SharedImage const& frame) {
    if (!scratch || !scratch->img()->compatible(*frame.img(), false, false, false))
        scratch = std::make_shared<SharedImage>(frame.descriptor());
    scratch->setMatrix(frame.matrix());
    return *scratch;
}

void LabelMapRefinement::writeBack(TypedImage<unsigned char>& frame, TypedImage<unsigned char> const& inside,
                                   bool clearOutside) const {
    unsigned char const* mask = m_mask ? m_mask->maskImageTyped()->pointer() : nullptr;
    unsigned char* values = frame.pointer();
    for (std::size_t p = 0; p < frame.elementCount(); ++p) {
        // The lock is looked up by the value the pixel holds now, not by the label being written.
        // With label 3 and label 5 locked, an inside pixel of 5 stays 5 while one of 2 becomes 3;
        // a pixel of 3 that is no longer inside becomes 0 if `clearOutside` is set.
        if ((mask && !mask[p]) || m_locked[values[p]]) continue;
        if (inside.pointer()[p])
            values[p] = m_label;
        else if (clearOutside && values[p] == m_label)
            values[p] = 0;
    }
}

void LabelMapRefinement::forEachFrame(FrameVisitor const& visit) {
    if (!mayRun()) return;
    auto const [first, last] = frameRange();
    std::shared_ptr<SharedImage> scratch;
    for (int i = first; i < last; ++i) {
        TypedImage<unsigned char>* values = editableFrame(i);
        if (!values) continue;
        scratchFor(scratch, *m_labelMap.get(i));
        // A visitor returns false when it wrote nothing, so the frame is not marked as changed. A
        // failure in one frame does not stop the next.
        if (visit(i, *values, scratch)) m_labelMap.get(i)->setDirtyMem();
    }
}

void LabelMapRefinement::runOnLabels(Step const& step) {
    forEachFrame([&](int i, TypedImage<unsigned char>& values, std::shared_ptr<SharedImage> const& work) {
        TypedImage<unsigned char>& binary = bytes(*work);
        bool any = false;
        for (std::size_t p = 0; p < values.elementCount(); ++p) {
            bool const isLabel = values.pointer()[p] == m_label;
            binary.pointer()[p] = isLabel ? kInside : 0;
            any = any || isLabel;
        }
        work->setDirtyMem();
        // A frame without the label has nothing to work on, so the step is not run for it.
        if (!any) return false;
        SharedImageSet workSet(work);
        if (!step(workSet, i)) return false;
        // The result is fetched through the set again, after the step has worked on it. Clearing
        // is on, so pixels that the step took away from the label become background.
        writeBack(values, bytes(*workSet.get()), true);
        return true;
    });
}

// Splits a large operation into passes of at most `kMaxPass`, each working in place on the result
// of the one before: size 12 runs as 5, 5 and 2. A failed pass leaves `work` half done, which does
// no harm because the callers then return false and nothing is written back.
bool LabelMapRefinement::morphology(SharedImageSet& work, int mode, int size) const {
    for (int remaining = size; remaining > 0; remaining -= kMaxPass) {
        MorphologicalOperationsAlgorithm pass(work);
        pass.setInPlace(true);
        pass.setOpMode(mode);
        pass.setOpSize(std::min(kMaxPass, remaining));
        pass.compute();
        if (pass.status() != 0) return false;
    }
    return true;
}

void LabelMapRefinement::smooth(int size, SmoothingMode mode) {
    std::unique_ptr<GlSmoothingFilter> filter;
    runOnLabels([&](SharedImageSet& work, int) {
        SharedImage& frame = *work.get();
        if (mode == Filter) {
            // Made at the first frame that needs it and reused for the rest; a run without such a
            // frame makes no GPU filter.
            if (!filter) {
                filter = std::make_unique<GlSmoothingFilter>();
                // The Gaussian spans the kernel: the host filter takes a sixth of it as deviation.
                filter->setKernelSize(2 * size + 1);
            }
            frame.setDirtyMem();
            auto texture = std::dynamic_pointer_cast<GlImage>(frame.gl());
            if (!texture || !filter->apply(*texture, *texture)) {
                KALVENOR_LOG(Log::Error, kCategory, "Smoothing on the GPU failed; the frame is left alone");
                return false;
            }
            // The filter wrote into the texture, so the memory copy is out of date. This mark must
            // come before `bytes` reads the frame, or the unsmoothed pixels would be used.
            frame.setDirtyGl();
            // Smoothing leaves grey values at the border; 129 and above count as inside, 128 and
            // below as outside.
            markInside(bytes(frame), [](unsigned char v) { return v > 128; });
            return true;
        }
        if (mode == Median) {
            // The size is a width and the filter takes a radius: 5 gives 2, and sizes up to 1
            // still give 1.
            medianFilterBinaryLabelMap(frame, size > 1 ? size / 2 : 1);
            return true;
        }
        KALVENOR_LOG(Log::Error, "", "Invalid Smoothing mode");
        return false;
    });
}

// Majority vote over a window of radius `r`, with `image` as input and output. Only the bounding
// box of the set pixels is visited: from a pixel outside it, at least r + 1 of the 2r + 1 window
// positions along one axis are unset, so it could not win a majority and keeps its 0.
void LabelMapRefinement::medianFilterBinaryLabelMap(SharedImage& image, int r) {
    Eigen::Vector3i low, high;
    if (!MinimumBoundingBox(&image, 0.0).asPixels(low, high)) return;
    TypedImage<unsigned char>& target = bytes(image);
    // Votes must see the unfiltered values, while `target` is being overwritten by several
    // threads.
    std::unique_ptr<TypedImage<unsigned char>> const source = target.cloneTyped();
    int const w = target.width(), h = target.height(), d = target.slices();
    int const k = d > 1 ? 3 : (h > 1 ? 2 : 1);
    int window = 1;
    for (int i = 0; i < k; ++i) window *= 2 * r + 1;
    // The window count is odd, so there is no tie. With r = 1 an image has 9 samples and a
    // threshold of 4, so 5 equal ones decide; a volume has 27 and 13, so 14 decide.
    int const threshold = window / 2;
    auto filterRow = [&](int y, int z) {
        for (int x = low.x(); x <= high.x(); ++x) {
            int set = 0, unset = 0;
            unsigned char result = 0;
            bool decided = false;
            // All three loops run for a flat image too. There the clamp maps every dz to slice 0,
            // and the first dz already takes the whole plane window, which always brings one side
            // over the threshold, so no sample is counted twice.
            for (int dz = -r; dz <= r && !decided; ++dz)
                for (int dy = -r; dy <= r && !decided; ++dy)
                    for (int dx = -r; dx <= r && !decided; ++dx) {
                        // Positions beyond the edge repeat the edge pixel, which keeps the sample
                        // count the same everywhere.
                        int const sx = std::clamp(x + dx, 0, w - 1);
                        int const sy = std::clamp(y + dy, 0, h - 1);
                        int const sz = std::clamp(z + dz, 0, d - 1);
                        (source->value(sx, sy, sz) ? set : unset) += 1;
                        if (set > threshold) {
                            result = kInside;
                            decided = true;
                        } else if (unset > threshold) {
                            decided = true;
                        }
                    }
            target.setValue(result, x, y, z);
        }
    };
    // A volume is shared by slices, an image by rows.
    std::int64_t const box =
        std::int64_t(high.x() - low.x() + 1) * (high.y() - low.y() + 1) * (high.z() - low.z() + 1);
    int const team = Threading::ParallelTeam::size(box * window);
    if (d > 1) {
#pragma omp parallel for schedule(static) num_threads(team)
        // Threads write separate slices and share only the constant `source`, so they need no
        // lock.
        for (int z = low.z(); z <= high.z(); ++z)
            for (int y = low.y(); y <= high.y(); ++y) filterRow(y, z);
    } else {
#pragma omp parallel for schedule(static) num_threads(team)
        for (int y = low.y(); y <= high.y(); ++y) filterRow(y, low.z());
    }
    image.setDirtyMem();
}

void LabelMapRefinement::morphoOp(bool dilate, int size) {
    int const mode =
        dilate ? MorphologicalOperationsAlgorithm::Dilation : MorphologicalOperationsAlgorithm::Erosion;
    // A size of 0 or less leaves the binary image as it is and still counts as success. Dilation
    // may take over pixels of other labels, as far as `writeBack` allows it.
    runOnLabels([&](SharedImageSet& work, int) { return size <= 0 || morphology(work, mode, size); });
}

void LabelMapRefinement::removeSmallComponents(std::optional<int> maxComponents,
                                               std::optional<unsigned long> minSize) {
    runOnLabels([&](SharedImageSet& work, int) {
        ConnectedComponentsAlgorithm components(&work);
        if (maxComponents) components.setNumberOfComponents(*maxComponents);
        // Limited before narrowing: 5000000000 becomes 4294967295, where a plain cast would wrap
        // to 705032704 and keep far smaller components.
        if (minSize)
            components.setMinimumComponentSize(
                std::uint32_t(std::min<unsigned long>(*minSize, std::numeric_limits<std::uint32_t>::max())));
        components.setUse16BitPrecision(false);
        components.compute();
        std::unique_ptr<SharedImageSet> output = components.takeOutput().extractFirstImage();
        MemImage const* kept = output ? output->mem() : nullptr;
        if (!kept) return false;
        TypedImage<unsigned char>& binary = bytes(*work.get());
        // Any nonzero value marks a component that was kept; which component it was does not
        // matter here.
        for (std::size_t p = 0; p < binary.elementCount(); ++p)
            binary.pointer()[p] = kept->element(p) != 0 ? kInside : 0;
        return true;
    });
}

// Floods the label's bounding box from its border through everything that is not the label. What
// the flood cannot reach is enclosed and becomes the label, including pixels of other labels
// unless they are locked or masked out.
void LabelMapRefinement::fillHoles() {
    forEachFrame([&](int, TypedImage<unsigned char>& values, std::shared_ptr<SharedImage> const& scratch) {
        int const w = values.width(), h = values.height(), d = values.slices();
        // The limits start inverted, so the first hit sets both, and a `high` still at -1 means
        // that the label does not occur.
        Eigen::Vector3i low(w, h, d), high(-1, -1, -1);
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (values.value(x, y, z) == m_label) {
                        low = low.cwiseMin(Eigen::Vector3i(x, y, z));
                        high = high.cwiseMax(Eigen::Vector3i(x, y, z));
                    }
        if (high.x() < 0) return false;

        // The work copy holds L outside the box, so the fill cannot leave it; reached pixels become
        // L, and what stays other than L is enclosed.
        TypedImage<unsigned char>& work = bytes(*scratch);
        std::copy_n(values.pointer(), values.elementCount(), work.pointer());
        auto inBox = [&](int x, int y, int z) {
            return x >= low.x() && x <= high.x() && y >= low.y() && y <= high.y() && z >= low.z() &&
                   z <= high.z();
        };
        std::vector<Eigen::Vector3i> stack;
        auto visit = [&](int x, int y, int z) {
            if (!inBox(x, y, z) || work.value(x, y, z) == m_label) return;
            // Marked when pushed, not when popped, so no pixel enters the stack twice.
            work.setValue(m_label, x, y, z);
            stack.emplace_back(x, y, z);
        };
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (!inBox(x, y, z)) {
                        work.setValue(m_label, x, y, z);
                        continue;
                    }
                    // The slice test is for volumes only: in a single image z is both lowest and
                    // highest, and every pixel would count as border. In a volume whose label lies
                    // in one slice that is just what happens, so nothing is filled there.
                    bool const onBorder = x == low.x() || x == high.x() || y == low.y() || y == high.y() ||
                                          (d > 1 && (z == low.z() || z == high.z()));
                    if (onBorder) visit(x, y, z);
                }
        while (!stack.empty()) {
            Eigen::Vector3i const p = stack.back();
            stack.pop_back();
            // In a volume the in-plane edge neighbours of this and the two adjacent slices: twelve,
            // without the voxels straight above and below.
            int const zFrom = d > 1 ? p.z() - 1 : p.z();
            int const zTo = d > 1 ? p.z() + 1 : p.z();
            // A single image is flooded through four neighbours, so a contour whose pixels touch
            // only diagonally still closes a hole.
            for (int z = zFrom; z <= zTo; ++z) {
                visit(p.x() - 1, p.y(), z);
                visit(p.x() + 1, p.y(), z);
                visit(p.x(), p.y() - 1, z);
                visit(p.x(), p.y() + 1, z);
            }
        }
        markInside(work, [this](unsigned char v) { return v != m_label; });
        // Clearing must be off: `work` now marks just the enclosed pixels, and the label's own
        // pixels are 0 in it and would be erased.
        writeBack(values, work, false);
        return true;
    });
}

}  // namespace Kalvenor::Seg

namespace Kalvenor::Seg {

// Checks the whole range before anything is changed, so one unfitting frame stops the refinement
// for all. Image and label frames are paired by index. The caller must have made sure that
// `m_image` is not null.
bool LabelMapRefinement::imageFramesFit() const {
    auto const [first, last] = frameRange();
    for (int i = first; i < last; ++i) {
        Image const* labels = m_labelMap.img(i);
        Image const* image = m_image->img(i);
        if (!labels || !image || image->dimensions() != labels->dimensions()) {
            KALVENOR_LOG(Log::Error, kCategory,
                         "The image has no frame of the label map's size for frame " + std::to_string(i) +
                             "; nothing is changed");
            return false;
        }
    }
    return true;
}

// Keeps the label's core and the distant background as seeds and lets the watershed decide the
// band between them from the image. The label must stay below 253, or it could not be told from
// the outside seed.
void LabelMapRefinement::imageBasedRefinement(int size) {
    if (!m_image) {
        KALVENOR_LOG(Log::Error, "LabelmapRefinement",
                     "imageBaseRefinement can only be executed when an image is set");
        return;
    }
    if (!mayRun()) return;
    if (m_label >= kOutsideSeed) {
        KALVENOR_LOG(
            Log::Error, kCategory,
            "Labels from 253 on cannot be refined against the image: the watershed uses them itself");
        return;
    }
    if (!imageFramesFit()) return;
    std::shared_ptr<SharedImage> outsideScratch;
    runOnLabels([&](SharedImageSet& work, int i) {
        // Inside seeds: L where the frame holds L (the work image holds 255 there). Outside seeds:
        // 253 wherever it does not, eroded as a grey image so that 253 draws back from the border.
        TypedImage<unsigned char>& inside = bytes(*work.get());
        SharedImage& outsideFrame = scratchFor(outsideScratch, *work.get());
        TypedImage<unsigned char>& outside = bytes(outsideFrame);
        for (std::size_t p = 0; p < inside.elementCount(); ++p) {
            bool const isLabel = inside.pointer()[p] != 0;
            inside.pointer()[p] = isLabel ? m_label : 0;
            outside.pointer()[p] = isLabel ? 0 : kOutsideSeed;
        }
        work.get()->setDirtyMem();
        outsideFrame.setDirtyMem();
        SharedImageSet outsideSet(outsideScratch);
        // Eroding both images opens the undecided band on both sides of the border. With size 0
        // every pixel remains a seed and nothing is left to decide.
        if (size > 0 && (!morphology(work, MorphologicalOperationsAlgorithm::Erosion, size) ||
                         !morphology(outsideSet, MorphologicalOperationsAlgorithm::Erosion, size)))
            return false;
        TypedImage<unsigned char>& seeds = bytes(*work.get());
        TypedImage<unsigned char> const& background = bytes(*outsideSet.get());
        // Both seed kinds end up in one image. They come from complementary regions that have only
        // shrunk, so no inside seed is overwritten.
        for (std::size_t p = 0; p < seeds.elementCount(); ++p)
            if (background.pointer()[p]) seeds.pointer()[p] = background.pointer()[p];
        work.get()->setDirtyMem();

        SharedImageSet imageFrame(m_image->getShared(i));
        WatershedSegmentationAlgorithm watershed(imageFrame, work);
        watershed.compute();
        if (watershed.status() != 0) return false;
        // Pixels won by the outside seed hold 253, which `writeBack` would take for inside like
        // any nonzero value, so only the label itself is turned into 255.
        markInside(bytes(*work.get()), [this](unsigned char v) { return v == m_label; });
        return true;
    });
}

}  // namespace Kalvenor::Seg
