#pragma once

#include <Eigen/Core>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "host/core/signals/SignalImpl.h"
#include "host/core/signals/SignalReceiver.h"
#include "host/gui/input/EventResult.h"
#include "host/gui/input/ViewObject.h"
#include "seg/tools/LabelPainter.h"

namespace Kalvenor {

class GlCircle;
class GlView;
class MemImage;
class SharedImage;
class SharedImageSet;

/// Turns mouse and key input of the 2D and slice views into edits of one label map: strokes of the
/// primary button paint the current label segment by segment through the GPU label painter (the
/// erase button, or label 0, paints 0), or, in flood-fill mode, the primary button fills the
/// connected region under the cursor. A circle indicator follows the cursor; every stroke start
/// takes a snapshot of the focused label frame for a one-level undo (also Ctrl+Z).
///
/// Input codes are the host's: mouse kinds 0 press, 1 release, 2 move, 3 wheel; buttons 1 (paint)
/// and 4 (erase); modifier flags are compared for equality, 2 being Control.
///
/// Threads: everything runs on the GUI thread with the GL context, except the flood fill of a
/// click, which runs on the host's background runner on the memory copy of the label frame it
/// was started on (held until it ends). Its result is published on the GUI thread once it has
/// ended: the frame is marked changed and `labelsChanged` is emitted there. Fills never overlap:
/// a fill asked for while one runs waits, and only the latest such request is kept. A fill that
/// ends while a modal window is up (a panel's run on the GUI thread, which lets the events through
/// its progress dialog, or a question) is published, and the waiting one started, only once no
/// modal window is up. Undo, the snapshot and `clear` first wait for fills under way; destruction
/// waits for the running fill (marking its frame changed, without signals) and drops a queued one.
class LabelingManipulator : public GUI::ViewObject::EventHandler, public SignalReceiver {
public:
    enum Mode : int {
        Draw = 0,       ///< the primary button paints brush strokes
        FloodFill = 1,  ///< the primary button fills the region under the cursor (any non-zero value)
    };
    using WheelHandler = std::function<GUI::EventResult(bool up, int modifiers)>;

    /// Binds a painter to the image and label map (not owned; they must outlive the manipulator)
    /// and moves the indicator (not owned; may be null) with the cursor. Needs the GL context.
    LabelingManipulator(SharedImageSet& image, SharedImageSet& labels, GlCircle* indicator, Mode mode);
    ~LabelingManipulator() override;

    /// True with a snapshot to undo to, false once it is used or dropped.
    SignalImpl<false, bool> undoAvailableChanged;
    /// The label map was changed by a stroke, a fill or `clear`.
    SignalImpl<false> labelsChanged;
    /// A press started a stroke: the current label when the press paints, else 0.
    SignalImpl<false, int> strokeStarted;
    /// The stroke ended: the current label after a plain primary-button release, else 0.
    SignalImpl<false, int> strokeEnded;

    SharedImageSet& image;
    SharedImageSet& labels;
    /// The value painting and filling write (its low 8 bits); 0 erases.
    int label = 1;
    Seg::LabelPainter painter;
    /// Set whenever input changed the label map; cleared and read by panels.
    bool labelsModified = false;
    /// Called for every wheel event with the direction and the modifier flags; by default it lets
    /// the event pass on.
    WheelHandler wheelHandler;

    GUI::EventResult handleInputEvent(GUI::InputEvent const& event, GUI::View const& view) override;
    /// Ctrl+Z takes a stroke back only while the snapshot is there.
    bool canUndo() const override { return m_undoAvailable; }

    void setLabel(int value);
    int currentLabel() const { return label; }
    Mode mode() const { return m_mode; }
    GlCircle* indicator() const { return m_indicator; }
    bool strokeActive() const { return m_strokeActive; }

    /// Shapes the indicator for the view: in draw mode one screen pixel per axis scaled to the
    /// brush radius in millimetres; in flood-fill mode only its point colour, after the label.
    void updateIndicator(GlView const& glView);
    /// Paints the segment from the previous point of the stroke (or a dot) to `point`; `value` 0
    /// erases. True when the label map changed.
    bool sceneEventDraw(Eigen::Vector3d const& point, int value);
    /// Starts a flood fill at the world point in the background (or queues it behind the one that
    /// runs); always true.
    bool sceneEventFloodFill(Eigen::Vector3d const& point);
    /// Fills the region under the world point in the focused label frame at once, on the calling
    /// thread (the GUI thread), and publishes the change. Nothing happens outside the frame, on a
    /// pixel holding the label already, or when the label frame does not match the image frame.
    void performFloodFill(Eigen::Vector3d const& point);
    /// Waits for a fill under way and runs the one queued behind it, publishing both.
    void finishFloodFills();

    /// Copies the focused label frame into the snapshot.
    void recordUndo();
    /// Writes the snapshot back into its frame and focuses the image on that frame; false without
    /// a snapshot.
    bool undo();
    /// Drops the snapshot; returns whether there was one.
    bool clearUndo();
    bool undoAvailable() const { return m_undoAvailable; }
    int undoFrame() const { return m_undoFrame; }
    /// Takes the snapshot, then sets the focused label frame to 0.
    void clear();

private:
    struct FillRequest;
    struct FillState;

    /// What a fill at the world point would do, or nothing when it would change nothing.
    std::optional<FillRequest> prepareFill(Eigen::Vector3d const& point);
    void startFill(FillRequest request);
    /// Marks the filled frame changed and tells the listeners, on the GUI thread.
    void publishFill(FillRequest const& request);
    /// The background fill has ended: publishes it and starts the queued one.
    void onFillFinished(std::uint64_t generation);
    void moveIndicator(Eigen::Vector3d const& point, GlView const* glView);

    std::unique_ptr<SharedImage> m_undoSnapshot;
    int m_undoFrame = 0;
    bool m_undoAvailable = false;
    bool m_strokeActive = false;
    GlCircle* m_indicator;
    Mode m_mode;
    std::optional<Eigen::Vector3d> m_lastPoint;
    std::shared_ptr<FillState> m_fill;
};

}  // namespace Kalvenor
