/*
 * Runs a seeded flooding of an image's focused frame on a worker thread and carries the labels to
 * a preview and on into the label map. startComputation drops the old result, and
 * refreshInputOutput packs the settings, a copy of the seeds and a record of the target frame into
 * functions for the worker. onComputationStopped, still on the worker, parks finished labels in
 * m_tempResult under m_resultMutex. The GUI thread collects them with moveTempToResult, which
 * resultImage, applyResult and discardResult run first. applyResult then writes them into the
 * recorded frame, under the locks and mask set at that moment.
 */
#include "seg/tools/WatershedTool.h"

#include <QObject>
#include <algorithm>
#include <cmath>
#include <map>
#include <type_traits>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/util/MathUtils.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/DisplayOptions3d.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/gui/services/QtHelpers.h"
#include "host/gui/views/GlView.h"
#include "host/imageproc/Filters.h"
#include "host/imageproc/ImageProcessing.h"
#include "seg/tools/Utils.h"
#include "seg/tools/Watershed.h"
#include "seg/tools/WatershedOverlay.h"

namespace Kalvenor::Seg {

namespace {

using Bytes = TypedImage<unsigned char>;

/// The component of exactly type `T` of `data`, added (made for `data`) when it has none.
template <typename T, typename D>
T& findOrAdd(D& data) {
    if (T* existing = data.components().template get<T>()) return *existing;
    // The choice falls at compile time, so a component whose constructor takes the owning data and
    // one with a default constructor can both be made here.
    if constexpr (std::is_constructible_v<T, D const*>)
        return *data.components().add(std::make_unique<T>(&data));
    else
        return *data.components().add(std::make_unique<T>());
}

/// 0 with background seeds and other labels, 1 background only, 2 other labels only, 3 no seeds or
/// no pixels. Only the seeds are read.
int checkSeeds(Bytes const&, Bytes const& seeds) {
    std::uint64_t const count = seeds.elementCount();
    if (count == 0) return 3;
    bool background = false, foreground = false;
    unsigned char const* values = seeds.pointer();
    for (std::uint64_t i = 0; i < count; ++i) {
        unsigned char const value = values[i];
        if (value == 0) continue;
        if (value == WatershedTool::kBackgroundSeed) {
            background = true;
            // One seed of each kind settles the answer, so the scan ends here or in the other
            // branch. It reads the whole image when one kind is missing.
            if (foreground) return 0;
        } else {
            foreground = true;
            if (background) return 0;
        }
    }
    return background ? 1 : foreground ? 2 : 3;
}

/// The odd box size along an axis of spacing `axisSpacing` for strength `strength` and the mean
/// spacing `mean`: at least 3.
int boxSize(double mean, double axisSpacing, int strength) {
    // Halving and doubling makes the size odd, so the box has a centre pixel. With spacings 1, 1
    // and 4 the mean is 2; strength 3 gives q = 6 and size 7 along x, but q = 1 along z, which the
    // minimum lifts to 3.
    int const q = int((mean / axisSpacing) * strength);
    return std::max(2 * (q / 2) + 1, 3);
}

/// Box-filters `image` in place, with sizes that make the box about equally long in millimetres
/// along each axis (slices stay apart for 2D frames).
void smooth(Bytes& image, int strength) {
    // The filter reads from this copy while it writes into the image; reading its own output would
    // smear the values along the scan.
    auto const copy = image.cloneTyped();
    Eigen::Vector3d const s = image.spacing();
    if (image.slices() > 1) {
        double const mean = s.sum() / 3.0;
        Filters::boxFilter3d(*copy, image, boxSize(mean, s.x(), strength), boxSize(mean, s.y(), strength),
                             boxSize(mean, s.z(), strength));
    } else {
        double const mean = (s.x() + s.y()) * 0.5;
        Filters::boxFilter2d(*copy, image, boxSize(mean, s.x(), strength), boxSize(mean, s.y(), strength));
    }
}

/// Whether the block [offset, offset + extent) lies inside a frame of `size` and is not empty.
bool blockInside(Eigen::Vector3i const& size, Eigen::Vector3i const& extent, Eigen::Vector3i const& offset) {
    // An extent of zero fails too, so a frame of size zero has no valid block.
    return (offset.array() >= 0).all() && (extent.array() >= 1).all() &&
           ((offset + extent).array() <= size.array()).all();
}

}  // namespace

WatershedTool::WatershedTool(SharedImageSet const& image, SharedImageSet& labelMap,
                             DisplayWidgetMultiAdapter views)
    : m_image(&image),
      m_labelMap(&labelMap),
      m_previewSet(std::make_unique<SharedImageSet>()),
      m_guiContext(std::make_unique<QObject>()) {
    // Without valid views m_views stays empty and no overlay is made. The view code tests for
    // that, so the tool can compute and apply without a display.
    if (views.isValid()) m_views = views;

    findOrAdd<DisplayOptions3d>(*m_previewSet).setAlpha(m_previewOpacity);
    recomputePreviewColors();
    findOrAdd<LabelDataComponent>(*m_labelMap).changedSignal.connect(this, [this](LabelDataComponent*) {
        recomputePreviewColors();
    });
    if (m_views) m_overlay = std::make_unique<WatershedOverlay>(*this);
    // The number checkSeeds returns comes back as the code of a CheckFailed stop, and
    // onComputationStopped turns it into an outcome.
    m_computer.setCheckFunction(&checkSeeds);

    // The input functions hold the frame that was focused when they were built, so another
    // selection makes them out of date.
    m_image->selectionChangedSignal.connect(this, [this] { m_inputUpToDate = false; });
    // The image's display options are side records: adding one leaves its pixels alone.
    auto& image2d = findOrAdd<DisplayOptions2d>(const_cast<SharedImageSet&>(*m_image));
    // Window and level are baked into the quantised input. A change of the display matters just
    // when they are in use; otherwise the fixed values 1 and 0.5 apply.
    image2d.changedSignal.connect(this, [this](DisplayOptions2d*) {
        if (m_useWindowLevel) m_inputUpToDate = false;
    });

    m_computer.started.connect(this, [this] { computationStarted.emitSignal(); });
    m_computer.progress.connect(this,
                                [this](int step, int count) { progressChanged.emitSignal(step, count); });
    m_computer.stopped.connect(
        this, [this](WatershedComputer::StopReason reason, int code) { onComputationStopped(reason, code); });

    // The working block starts as the whole frame, which counts as no crop. Without a frame the
    // extent stays zero, and refreshInputOutput rejects that as a block.
    if (Image const* frame = m_image->img(-1)) m_cropExtent = frame->dimensions();
}

WatershedTool::~WatershedTool() {
    // The views are given a raw pointer to the overlay, so it has to be taken out of them before
    // m_overlay is destroyed.
    disable();
    // The computer is the last member, so it ends its worker before anything the worker uses goes.
}

void WatershedTool::enable() {
    if (m_enabled) return;
    attach(true);
    m_enabled = true;
}

void WatershedTool::disable() {
    if (!m_enabled) return;
    attach(false);
    m_enabled = false;
}

void WatershedTool::attach(bool add) {
    if (m_views && m_overlay) {
        auto attachTo = [&](GlView* view) {
            if (!view) return;
            if (add)
                view->addObject(m_overlay.get());
            else
                view->removeObject(m_overlay.get());
        };
        for (int i = 0; i < m_views->number2DViews(); ++i) attachTo(m_views->view2D(i).view());
        for (int i = 0; i < m_views->numberSliceViews(); ++i) attachTo(m_views->viewSlice(i).view());
    }
    // The preview set goes to the 3D views once it holds a result. If none is shown yet,
    // moveTempToResult adds it when one arrives.
    if (m_show3DPreview && m_result) addPreviewTo3DViews(add);
}

void WatershedTool::addPreviewTo3DViews(bool add) {
    if (!m_views) return;
    for (int i = 0; i < m_views->number3DViews(); ++i) {
        InteractiveViewAdapter const view = m_views->view3D(i);
        // The list is a local one: it is edited here and takes effect through setVisibleData. The
        // test for an existing entry keeps the preview from being listed twice when a new result
        // replaces a shown one.
        DataList visible = view.visibleData();
        if (add && !visible.contains(m_previewSet.get()))
            visible.add(m_previewSet.get());
        else if (!add)
            visible.remove(m_previewSet.get());
        view.setVisibleData(visible);
    }
}

void WatershedTool::setMask(ExplicitMask* mask) {
    // The old mask is dropped first, so a mask that does not fit leaves none rather than the
    // previous one.
    m_mask = nullptr;
    SharedImage const* frame = m_image->get(-1);
    if (mask && frame && mask->fits(*frame)) m_mask = mask;
}

void WatershedTool::setShow3DPreview(bool show) {
    if (show == m_show3DPreview) return;
    m_show3DPreview = show;
    if (m_enabled && m_result) addPreviewTo3DViews(show);
}

void WatershedTool::setLocking(unsigned char label, bool lock) {
    m_locked[label] = lock;
    // Flooded background comes back as 0, so the two values share a lock: with 0 locked, pixels of
    // 253 neither seed nor change. Unlocking 0 unlocks 253 as well, while a call for 253 alone
    // leaves 0 as it is.
    if (label == 0) m_locked[kBackgroundSeed] = lock;
}

void WatershedTool::setCropRegion(Eigen::Vector3i extent, Eigen::Vector3i offset) {
    // An unchanged block keeps the input functions already built. The block is not checked against
    // the frame here; refreshInputOutput does that at the next start.
    if (extent == m_cropExtent && offset == m_cropOffset) return;
    m_cropExtent = extent;
    m_cropOffset = offset;
    m_inputUpToDate = false;
}

void WatershedTool::setROI(Eigen::Vector3i const& min, Eigen::Vector3i const& max) {
    // The input functions do not depend on this box, so m_inputUpToDate stays as it is;
    // startComputation hands the corners over at each start.
    m_roiMin = min;
    m_roiMax = max;
}

void WatershedTool::setInputSmoothing(int strength) {
    if (strength == m_inputSmoothing) return;
    m_inputSmoothing = strength;
    m_inputUpToDate = false;
}

void WatershedTool::setUseWindowLevel(bool use) {
    if (use == m_useWindowLevel) return;
    m_useWindowLevel = use;
    m_inputUpToDate = false;
}

bool WatershedTool::isIdle() const {
    return m_computer.state() == 0;
}

bool WatershedTool::isComputing() const {
    return m_computer.isBusy();
}

bool WatershedTool::abortComputation(bool wait) {
    return m_computer.cancel(wait);
}

void WatershedTool::startComputation() {
    // The old preview goes first, along with a result still pending from the last run, so neither
    // can be applied as if it came from the new seeds.
    discardResult();
    // This asks a running computation to stop without blocking the GUI thread until it has.
    m_computer.cancel(false);
    refreshInputOutput();
    m_computer.setROI(m_roiMin, m_roiMax);
    m_computer.start(false);
}

void WatershedTool::refreshInputOutput() {
    SharedImage* imageFrame = m_image->get(-1);
    Eigen::Vector3i const frameSize =
        imageFrame ? imageFrame->descriptor().dimensions() : Eigen::Vector3i::Zero();
    // The margin behind the block on each axis, needed to pad the result back. A frame of 100 with
    // offset 10 and extent 60 leaves 30; the crop is active when any offset or margin is not zero.
    Eigen::Vector3i const upper = frameSize - m_cropExtent - m_cropOffset;
    bool const cropActive = !m_cropOffset.isZero() || !upper.isZero();
    // A missing image has size zero here, which no block fits. The branch that builds the input
    // can therefore use imageFrame without a test of its own.
    bool const cropValid = blockInside(frameSize, m_cropExtent, m_cropOffset);
    bool const anyLocked = std::any_of(m_locked.begin(), m_locked.end(), [](bool locked) { return locked; });

    if (!cropValid) {
        // A block outside the frame cannot be cut out, and its margins could not be padded back:
        // the computation gets no image and ends as failed.
        KALVENOR_LOG(Log::Error, "",
                     "The watershed crop region (offset " + std::to_string(m_cropOffset.x()) + " " +
                         std::to_string(m_cropOffset.y()) + " " + std::to_string(m_cropOffset.z()) +
                         ", extent " + std::to_string(m_cropExtent.x()) + " " +
                         std::to_string(m_cropExtent.y()) + " " + std::to_string(m_cropExtent.z()) +
                         ") does not lie inside the image frame");
        m_computer.setSourceFunc([](Progress*) { return std::unique_ptr<Bytes>(); });
        // The function just set yields no image, so it must be replaced at the next start that has
        // a valid block.
        m_inputUpToDate = false;
    } else if (!m_inputUpToDate) {
        // Raised before the display values are read: a signal that clears the flag from another
        // thread during the rebuild is then not overwritten, and the next start builds the input
        // again.
        m_inputUpToDate = true;
        double window = 1.0, level = 0.5;
        if (m_useWindowLevel) {
            auto const& display = findOrAdd<DisplayOptions2d>(const_cast<SharedImageSet&>(*m_image));
            window = display.window();
            level = display.level();
        }
        std::shared_ptr<MemImage const> frame = imageFrame->sharedMem();
        // Settings are captured by value, so setters called during a run do not reach the worker.
        // They clear the flag and take effect at the next start.
        m_computer.setSourceFunc([frame, window, level, smoothing = m_inputSmoothing, cropActive,
                                  extent = m_cropExtent,
                                  offset = m_cropOffset](Progress*) -> std::unique_ptr<Bytes> {
            if (!frame) return nullptr;
            // Cropping comes before smoothing, so the box filter works on the block alone and
            // pixels outside it have no influence on the flooding.
            auto source = Watershed::quantizeAndBakeWindowLevel(*frame, window, level);
            if (source && cropActive) source = ImageProcessing::createCropped(*source, extent, offset);
            if (source && smoothing >= 1) smooth(*source, smoothing);
            return source;
        });
        m_computer.setPostProcess([cropActive, offset = m_cropOffset, upper](std::unique_ptr<Bytes>& labels) {
            // The flooding needs a value other than 0 for background, since 0 means unseeded
            // there. Once it is done, 253 turns into the label map's own background.
            std::replace(labels->pointer(), labels->pointer() + labels->elementCount(), kBackgroundSeed,
                         static_cast<unsigned char>(0));
            if (cropActive)
                labels =
                    ImageProcessing::createPadded(*labels, ImageProcessing::PadWithZero, offset, upper, true);
            return labels != nullptr;
        });
    }

    // The seeds are a snapshot, so the label map may be edited while the computation runs.
    std::shared_ptr<SharedImage> const labelFrame = m_labelMap->getShared(-1);
    // A label frame that is missing or not made of 8-bit pixels gives a null snapshot, and then
    // the worker gets no seeds.
    auto const* labels = labelFrame ? dynamic_cast<Bytes const*>(labelFrame->mem()) : nullptr;
    std::shared_ptr<Bytes> snapshot(labels ? labels->cloneTyped() : nullptr);
    Bytes const* maskImage = nullptr;
    if (m_mask && labels) {
        maskImage = m_mask->maskImageTyped();  // made here, on the GUI thread; the worker only reads it
        if (maskImage && maskImage->dimensions() != labels->dimensions()) maskImage = nullptr;
    }
    Target target;
    // The target records where the result belongs at the time the seeds are copied. It holds the
    // frame weakly, so a waiting result does not keep a removed frame alive.
    target.frame = labelFrame;
    target.size = labels ? labels->dimensions() : Eigen::Vector3i::Zero();
    target.blockOffset = cropActive ? m_cropOffset : Eigen::Vector3i::Zero();
    target.blockExtent = cropActive ? m_cropExtent : target.size;
    // Set at each start, whatever m_inputUpToDate says, because seeds, locks and mask can change
    // between runs while the image input stays the same.
    m_computer.setSeedsFunc([this, snapshot, maskImage, cropActive, extent = m_cropExtent,
                             offset = m_cropOffset, anyLocked, locked = m_locked,
                             target](Progress*) -> std::unique_ptr<Bytes> {
        // Written on the worker and read there again by onComputationStopped, so it needs no lock.
        m_workerTarget = target;
        if (!snapshot || !snapshot->pointer()) return nullptr;
        auto seeds = std::make_unique<Bytes>(std::move(*snapshot));  // the snapshot serves one computation
        // The seeds are cut to the same block as the image, so both have the same size and pixel
        // positions.
        if (cropActive) seeds = ImageProcessing::createCropped(*seeds, extent, offset);
        if (!seeds) return nullptr;
        unsigned char* values = seeds->pointer();
        // A locked label becomes 0, that is unseeded, and neighbouring labels may flood over it in
        // the result. applyResult leaves those pixels alone in the label map.
        if (anyLocked)
            std::replace_if(
                values, values + seeds->elementCount(), [&](unsigned char v) { return locked[v]; },
                static_cast<unsigned char>(0));
        if (maskImage) {
            Eigen::Vector3i const size = seeds->dimensions();
            // The mask covers the whole frame but the seeds just the block, so the offset is
            // added: with offset 10 along x, block pixel 5 reads mask pixel 15.
            Eigen::Vector3i const shift = cropActive ? offset : Eigen::Vector3i::Zero();
            for (int z = 0; z < size.z(); ++z)
                for (int y = 0; y < size.y(); ++y)
                    for (int x = 0; x < size.x(); ++x)
                        if (maskImage->value(x + shift.x(), y + shift.y(), z + shift.z()) == 0)
                            seeds->setValue(0, x, y, z);
        }
        return seeds;
    });
}

void WatershedTool::onComputationStopped(WatershedComputer::StopReason reason, int code) {
    StopReason outcome = Failed;
    switch (reason) {
        case WatershedComputer::Finished:
            if (auto result = m_computer.getResult(false)) {
                {
                    // The lock covers labels and target together, so the GUI thread cannot take
                    // the labels of one run with the target of another.
                    std::lock_guard<std::mutex> lock(m_resultMutex);
                    m_tempResult = std::move(result);
                    m_tempTarget = m_workerTarget;
                }
                if (m_views) {
                    DisplayWidgetMultiAdapter const views = *m_views;
                    // This runs on the worker, so the repaint is queued for the GUI thread. Tied
                    // to m_guiContext, it lapses when the tool is destroyed.
                    QtHelpers::runOnMainThread([views] { views.update(); }, m_guiContext.get());
                }
            }
            outcome = Finished;
            break;
        case WatershedComputer::CheckFailed:
            // checkSeeds gives 1 for background only and 3 for no seeds at all, and in both cases
            // labels to flood from are missing. Code 2 means labels without background.
            outcome = (code == 1 || code == 3) ? NoForegroundSeeds : code == 2 ? NoBackgroundSeeds : Failed;
            break;
        case WatershedComputer::Canceled:
            outcome = Canceled;
            break;
        default:
            outcome = Failed;
            break;
    }
    // Emitted after the labels are stored, so a listener that hears Finished can have the GUI
    // thread fetch them.
    computationStopped.emitSignal(outcome);
}

void WatershedTool::moveTempToResult() {
    std::unique_ptr<Bytes> taken;
    Target target;
    {
        // Held just for the move; building the preview below needs no lock, and the worker is not
        // kept waiting for it.
        std::lock_guard<std::mutex> lock(m_resultMutex);
        taken = std::move(m_tempResult);
        target = m_tempTarget;
    }
    // With nothing pending, the result already shown stays.
    if (!taken) return;
    m_previewSet->clear();
    m_result = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(taken)));
    m_resultTarget = target;
    m_previewSet->add(m_result);
    m_previewSet->setModality(Data::LABEL);
    // The preview takes the label map's matrix so that it lies in the same place in space.
    m_previewSet->setMatrix(m_labelMap->matrix());
    if (m_enabled && m_show3DPreview) addPreviewTo3DViews(true);
}

std::shared_ptr<SharedImage> WatershedTool::resultImage() {
    moveTempToResult();
    return m_result;
}

void WatershedTool::discardResult() {
    moveTempToResult();
    if (!m_result) return;
    // The 3D views let go of the preview set before its image is removed.
    if (m_enabled && m_show3DPreview) addPreviewTo3DViews(false);
    m_result.reset();
    m_resultTarget = Target();
    m_previewSet->clear();
    if (m_views) m_views->update();
}

TypedImage<unsigned char>* WatershedTool::targetFrame() const {
    std::shared_ptr<SharedImage> const frame = m_resultTarget.frame.lock();
    bool inLabelMap = false;
    // A live frame is not enough: something else may still hold one that was taken out of the
    // label map, and writing there would not change the map. m_result must not be null when this
    // method is called.
    for (int i = 0; frame && i < m_labelMap->size(); ++i)
        inLabelMap = inLabelMap || m_labelMap->getShared(i) == frame;
    auto* labels = inLabelMap ? dynamic_cast<Bytes*>(frame->mem()) : nullptr;
    auto const* result = dynamic_cast<Bytes const*>(m_result->mem());
    if (!labels || !result || labels->dimensions() != m_resultTarget.size ||
        result->dimensions() != m_resultTarget.size || labels->channels() != 1 || result->channels() != 1) {
        KALVENOR_LOG(
            Log::Error, "",
            "The watershed result no longer fits its label-map frame (removed or resized); not applied");
        return nullptr;
    }
    return labels;
}

bool WatershedTool::applyResult() {
    moveTempToResult();
    if (!m_result) return false;
    Bytes* labels = targetFrame();
    if (!labels) return false;
    Bytes const& result = static_cast<Bytes const&>(*m_result->mem());
    // Mask and locks are read again here, so changes made since the start count for what is
    // written, though not for how the labels were flooded.
    Bytes const* maskImage = m_mask ? m_mask->maskImageTyped() : nullptr;
    if (maskImage && maskImage->dimensions() != labels->dimensions()) maskImage = nullptr;

    // Only the working block: the margins of a cropped result are padding, not labels.
    Eigen::Vector3i const from = m_resultTarget.blockOffset;
    Eigen::Vector3i const to = from + m_resultTarget.blockExtent;
    for (int z = from.z(); z < to.z(); ++z)
        for (int y = from.y(); y < to.y(); ++y)
            for (int x = from.x(); x < to.x(); ++x) {
                // One index serves the label map, the result and the mask: their dimensions were
                // found equal, and targetFrame has made sure that labels and result have one
                // channel.
                std::size_t const i = labels->index(x, y, z);
                unsigned char const current = labels->pointer()[i];
                // The lock is looked up for the label the pixel has now, not for the one the
                // result would give it. A locked label can therefore still grow into unlocked
                // pixels.
                bool const keep = m_locked[current] || (maskImage && maskImage->pointer()[i] == 0);
                if (!keep) labels->pointer()[i] = result.pointer()[i];
            }
    // Must come before discardResult, which resets m_resultTarget and with it the reference to the
    // frame.
    m_resultTarget.frame.lock()->setDirtyMem();
    discardResult();
    return true;
}

bool WatershedTool::setBackgroundSeeds(SharedImageSet& seeds, Progress* progress) {
    Image const* seedFrame = seeds.img(-1);
    Image const* labelFrame = m_labelMap->img(-1);
    if (!seedFrame || !labelFrame || seedFrame->descriptor() != labelFrame->descriptor() ||
        isCompatibleLabelMap(*m_image, seeds, false) != 0) {
        KALVENOR_LOG(Log::Error, "", "Cannot set background seeds from incompatible label map");
        return false;
    }
    // The loop below writes into the label map, so a run in progress makes the call fail, without
    // a log entry.
    if (!isIdle()) return false;
    std::unique_ptr<Progress::Task> busy =
        progress ? progress->addBusyIndicator("Converting Background Seeds...") : nullptr;
    auto const* from = dynamic_cast<Bytes const*>(seeds.mem(-1));
    auto* into = dynamic_cast<Bytes*>(m_labelMap->mem(-1));
    if (!from || !into) return false;
    for (std::uint64_t i = 0; i < into->elementCount(); ++i)
        if (from->pointer()[i] != 0) into->pointer()[i] = kBackgroundSeed;
    m_labelMap->get(-1)->setDirtyMem();
    return true;
}

bool WatershedTool::removeSeedsFromLabelMap(int frame) {
    if (frame < 0 || frame >= m_labelMap->size()) return false;
    auto* labels = dynamic_cast<Bytes*>(m_labelMap->mem(frame));
    if (!labels) return false;
    bool changed = false;
    for (std::uint64_t i = 0; i < labels->elementCount(); ++i)
        if (labels->pointer()[i] == kBackgroundSeed) {
            labels->pointer()[i] = 0;
            changed = true;
        }
    // The frame is marked as edited just when a pixel really changed.
    if (changed) m_labelMap->get(frame)->setDirtyMem();
    return changed;
}

LabelDataComponent& WatershedTool::previewColors() {
    return findOrAdd<LabelDataComponent>(*m_previewSet);
}

void WatershedTool::recomputePreviewColors() {
    auto& source = findOrAdd<LabelDataComponent>(*m_labelMap);
    auto& preview = previewColors();
    // The configurations are changed in this copy, so the label map keeps its own colours.
    std::map<int, LabelDataComponent::LabelConfig> configs = source.getLabelConfigs();
    double const shift = m_previewLightnessShift;
    for (auto& [value, config] : configs) {
        Eigen::Vector3d const hsv = Math::RGBtoHSV(config.color[0], config.color[1], config.color[2]);
        double const h = hsv[0], s = hsv[1], v = hsv[2];
        // HSV to HSL, lighten, and back.
        double const lightness = v - v * s / 2.0;
        // Pure red has s = 1 and v = 1, so lightness is 0.5, m is 0.5 and saturation 1. A shift of
        // 0.3 gives lightness 0.8, new value 1 and new saturation 0.4, a light red of (1, 0.6,
        // 0.6). For black and white m is 0, and the test avoids dividing by it.
        double const m = std::min(lightness, 1.0 - lightness);
        double const saturation = m != 0.0 ? (v - lightness) / m : 0.0;
        double const lighter = lightness + shift;
        // These defaults are white, the outcome when the shift takes the lightness to 1 or beyond.
        double newValue = 1.0, newSaturation = 0.0;
        if (lighter < 1.0) {
            newValue = lighter + saturation * std::min(lighter, 1.0 - lighter);
            newSaturation = newValue == 0.0 ? 0.0 : 2.0 - 2.0 * lighter / newValue;
        }
        Eigen::Vector3d const rgb = Math::HSVtoRGB(h, newSaturation, newValue);
        // Three components are replaced; anything the colour holds after them, such as its
        // opacity, stays as in the label map.
        config.color.head<3>() = rgb;
    }
    preview.setLabelConfigs(std::move(configs));
}

void WatershedTool::setPreviewLightnessShift(float shift) {
    m_previewLightnessShift = shift;
    recomputePreviewColors();
}

void WatershedTool::setPreviewOpacity(float opacity) {
    m_previewOpacity = opacity;
    // The 3D options carry their own alpha, so it is set along with m_previewOpacity to keep the
    // two equal.
    findOrAdd<DisplayOptions3d>(*m_previewSet).setAlpha(double(opacity));
    if (m_views) m_views->update();
}

}  // namespace Kalvenor::Seg
