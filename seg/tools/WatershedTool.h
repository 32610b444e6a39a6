#pragma once

#include <Eigen/Core>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "host/core/signals/SignalImpl.h"
#include "host/core/signals/SignalReceiver.h"
#include "host/data/image/TypedImage.h"
// The adapter keeps guarded pointers to the display and its views, which need the full classes.
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/WatershedComputer.h"

class QObject;

namespace Kalvenor {
class ExplicitMask;
class LabelDataComponent;
class Progress;
class SharedImage;
class SharedImageSet;
}  // namespace Kalvenor

namespace Kalvenor::Seg {

class WatershedOverlay;

/// Interactive seeded watershed on an image and its label map: the user paints seed labels (with the
/// other editing tools) and optionally background seeds (label 253), starts a computation, watches a
/// coloured preview of the flooded labels in the 2D and slice views (and, on request, as a label
/// volume in the 3D views), then applies the preview to the label map or discards it.
///
/// The computation runs on the worker thread of the tool's `WatershedComputer`. The tool hands it
/// functions that quantise (window and level), crop and smooth the image's focused frame, snapshot
/// the seeds (locked labels and pixels outside the mask removed), check that there are foreground
/// and background seeds, and turn background back into 0 (padding a cropped result to the frame).
///
/// Threads: everything here runs on the GUI thread, except that the three signals are emitted on the
/// worker; their listeners move GUI work to the GUI thread themselves. `computationStarted` is emitted
/// while the computer is locked: its slots must not call `isIdle`, `abortComputation`,
/// `startComputation` or `setBackgroundSeeds`. The image's focused frame must stay alive and
/// unchanged while a computation runs (`isIdle()` false); the label map may be edited meanwhile (the
/// seeds are a snapshot).
///
/// A result belongs to the label-map frame it was computed for: `applyResult` writes into that frame,
/// and only inside the working block (the crop region), and refuses when the frame is gone or has
/// changed size.
class WatershedTool : public SignalReceiver {
public:
    /// Outcome of a computation, passed by `computationStopped`.
    enum StopReason {
        Finished = 0,           ///< a result is pending (when the computer handed one over)
        NoBackgroundSeeds = 1,  ///< foreground labels but no background seed 253
        NoForegroundSeeds = 2,  ///< only background seeds, or none at all
        Canceled = 3,
        Failed = 4,  ///< no image, no seeds, frames that do not fit, a refused result or an error
    };
    /// The label value of background seeds; flooded background comes back as 0.
    static constexpr unsigned char kBackgroundSeed = 253;

    /// Adds a `LabelDataComponent` to the label map and a `DisplayOptions2d` to the image when they
    /// have none. With a valid `views` the tool creates its overlay and repaints the views on results.
    WatershedTool(SharedImageSet const& image, SharedImageSet& labelMap, DisplayWidgetMultiAdapter views);
    ~WatershedTool() override;
    WatershedTool(WatershedTool const&) = delete;
    WatershedTool& operator=(WatershedTool const&) = delete;

    SignalImpl<false> computationStarted;
    /// (current step, number of steps)
    SignalImpl<false, int, int> progressChanged;
    SignalImpl<false, StopReason> computationStopped;

    /// Attaches the overlay to every 2D and slice view (and the preview to the 3D views when due).
    void enable();
    void disable();
    bool isEnabled() const { return m_enabled; }

    /// Restricts seeds and result to the mask's inside; a mask that does not fit the image's focused
    /// frame, or null, leaves the tool without a mask. The mask must outlive its use here.
    void setMask(ExplicitMask* mask);
    void setShow3DPreview(bool show);
    /// Locked labels neither seed nor change at `applyResult`; locking 0 also locks 253.
    void setLocking(unsigned char label, bool lock);
    /// The working block [offset, offset + extent) of the image's focused frame, in pixels.
    void setCropRegion(Eigen::Vector3i extent, Eigen::Vector3i offset);
    /// The box the flooding is limited to, in working-block pixels (equal corners: the whole block).
    void setROI(Eigen::Vector3i const& min, Eigen::Vector3i const& max);
    /// Box-filter strength; below 1 no smoothing.
    void setInputSmoothing(int strength);
    /// Quantise with the image's display window and level (else window 1 and level 0.5).
    void setUseWindowLevel(bool use);

    bool isIdle() const;
    /// Whether a computation was started and has not yet told its outcome (`computationStopped`), also
    /// while the start waits for the worker; once false, the last computation's result is pending.
    bool isComputing() const;
    /// Cancels a running computation; true when one was running.
    bool abortComputation(bool wait);
    /// Discards the shown result and starts a new computation (after a running one has stopped).
    void startComputation();
    /// Takes a pending result over, then returns the shown one (null when there is none).
    std::shared_ptr<SharedImage> resultImage();
    /// Writes the shown result into its label-map frame; false without a result or when that frame is
    /// gone or has changed size.
    bool applyResult();
    void discardResult();
    /// Turns a pending result into the shown one (and the preview set's image).
    void moveTempToResult();
    /// Hands the computer its input functions for the next start.
    void refreshInputOutput();
    /// Writes 253 into the label map's focused frame wherever the seeds set's focused frame is non-zero;
    /// false (logged) for a seeds set that does not fit, false while a computation runs.
    bool setBackgroundSeeds(SharedImageSet& seeds, Progress* progress);
    /// Turns every 253 of that label-map frame into 0; true when a pixel changed.
    bool removeSeedsFromLabelMap(int frame);
    /// The preview's label colours: the label map's, lighter by the lightness shift.
    void recomputePreviewColors();
    void setPreviewLightnessShift(float shift);
    void setPreviewOpacity(float opacity);

    // What the overlay and callers read.
    SharedImageSet const& image() const { return *m_image; }
    SharedImageSet& labelMap() const { return *m_labelMap; }
    ExplicitMask* mask() const { return m_mask; }
    /// The shown result, without taking a pending one over.
    std::shared_ptr<SharedImage> const& shownResult() const { return m_result; }
    SharedImageSet& previewSet() const { return *m_previewSet; }
    /// The preview set's label colours, added to the set when it has none.
    LabelDataComponent& previewColors();
    float previewOpacity() const { return m_previewOpacity; }
    float previewLightnessShift() const { return m_previewLightnessShift; }
    bool show3DPreview() const { return m_show3DPreview; }
    bool isLocked(unsigned char label) const { return m_locked[label]; }
    WatershedOverlay* overlay() const { return m_overlay.get(); }

private:
    /// The label-map frame a computation was made for, and the block of it the result covers.
    struct Target {
        std::weak_ptr<SharedImage> frame;
        Eigen::Vector3i size = Eigen::Vector3i::Zero();
        Eigen::Vector3i blockOffset = Eigen::Vector3i::Zero();
        Eigen::Vector3i blockExtent = Eigen::Vector3i::Zero();
    };

    void onComputationStopped(WatershedComputer::StopReason reason, int code);
    /// Adds the overlay to (or removes it from) the 2D and slice views, and the preview to the 3D views
    /// when it is shown there.
    void attach(bool add);
    void addPreviewTo3DViews(bool add);
    /// Whether `m_result` may be written into the frame of `m_resultTarget`; logs why not.
    TypedImage<unsigned char>* targetFrame() const;

    std::optional<DisplayWidgetMultiAdapter> m_views;
    bool m_enabled = false;
    std::unique_ptr<WatershedOverlay> m_overlay;
    float m_previewLightnessShift = 0.3f;
    float m_previewOpacity = 0.5f;
    bool m_show3DPreview = false;
    SharedImageSet const* m_image;
    SharedImageSet* m_labelMap;
    ExplicitMask* m_mask = nullptr;
    std::mutex m_resultMutex;
    std::unique_ptr<TypedImage<unsigned char>> m_tempResult;  ///< guarded by m_resultMutex
    Target m_tempTarget;                                      ///< guarded by m_resultMutex
    std::shared_ptr<SharedImage> m_result;
    Target m_resultTarget;
    std::unique_ptr<SharedImageSet> m_previewSet;
    std::array<bool, 256> m_locked{};
    bool m_useWindowLevel = true;
    Eigen::Vector3i m_cropExtent = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_cropOffset = Eigen::Vector3i::Zero();
    /// Cleared also by the image's selection signal, which may come from another thread.
    std::atomic<bool> m_inputUpToDate{false};
    int m_inputSmoothing = 0;
    Eigen::Vector3i m_roiMin = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_roiMax = Eigen::Vector3i::Zero();
    /// Worker only: the target of the run whose seeds were made last.
    Target m_workerTarget;
    /// Lives on the GUI thread; repaint requests queued by the worker die with it.
    std::unique_ptr<QObject> m_guiContext;
    WatershedComputer m_computer;
};

}  // namespace Kalvenor::Seg
