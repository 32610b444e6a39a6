#pragma once

#include <QPointer>
#include <memory>
#include <string>

#include "host/core/signals/SignalReceiver.h"
#include "host/data/image/HeldLabelValue.h"
#include "host/gui/window/ViewTool.h"

class QLabel;
class QObject;
class QTimer;

namespace Kalvenor::Seg {

class Brush;
class LabelPainter;
class ToolUndoHistory;
class WatershedTool;

/// The interactive seeded watershed as a tool of the application's views. It works on a selection of
/// exactly one image and one label map compatible with it (like the brush). Switched on, it places a
/// `WatershedTool` on the two, with its preview overlay in the 2D and slice views, and a `Brush` for
/// the seeds in the slice views that show the image:
///   - the left button paints the current seed label, the right button erases, each stroke kept to
///     the slice of the view it is drawn in;
///   - keys 1 to 9 choose the seed label, B the background seed (253);
///   - every finished stroke starts a new computation on the seeds as they are then; its preview
///     shows in the views when it finishes;
///   - Return (or Enter) applies the shown preview to the label map; pressed while the flooding of the
///     last stroke is still under way, it applies that flooding's result once it is there and no
///     modal window (a run's progress, a question) is up (a new stroke, Escape or an undo first
///     withdraws this). Escape cancels a running computation and discards the preview.
/// The keys act wherever the focus is in the window of the views, except in a field that takes text;
/// the status bar shows the seed label the left button paints.
///
/// Background seeds are the tool's own marks, not labels of the map: whenever the tool lets go of the
/// label map (switched off), none of the 253s it painted since it was switched on stays, and a map
/// saved while it is on is written without them (`copyToSave`), the tool keeping them for its work.
/// Seed labels stay, and so does a label 253 the map held before the tool came.
///
/// Switching on needs the host's GL context (made current here); switching off cancels a running
/// computation, drops a preview that was not applied, takes out the background seeds and releases
/// the brush, the painter and the watershed tool with the context current. GUI thread only.
class WatershedViewTool : public ViewTool, public SignalReceiver {
public:
    WatershedViewTool();
    ~WatershedViewTool() override;

    std::string name() const override { return "Watershed"; }
    bool isCompatible(DataList const& data) const override;
    bool activate(DataList const& data, DisplayWidgetMulti& display) override;
    void deactivate() override;
    bool isActive() const override { return m_watershed != nullptr; }
    /// Takes back the last seed stroke or applied result, back to the label map as it was when the
    /// tool was switched on; the history ends when it is switched off.
    bool undo() override;
    bool canUndo() const override;
    /// For the tool's label map, a copy without the background seeds painted since the tool was
    /// switched on; null for other data.
    std::unique_ptr<SharedImageSet> copyToSave(SharedImageSet const& data) const override;

    /// The watershed tool, the seed brush and its painter while the tool is on, else null.
    WatershedTool* watershed() const { return m_watershed.get(); }
    Brush* brush() const { return m_brush.get(); }
    LabelPainter* painter() const { return m_painter.get(); }

    /// What a key press does (see the class comment); false for keys without a meaning.
    bool handleKey(int key);

private:
    /// The label the left button paints from now on, shown in the status bar.
    void setSeedLabel(int label);
    /// Return: the shown result, or else the one the flooding under way will give.
    void applyResult();
    /// Applies the awaited result once the flooding has told its outcome.
    void applyWhenFlooded();
    /// Turns every 253 of the frames of `labelMap` (the tool's label map, or a copy of it) into 0,
    /// except where the label map held 253 when the tool was switched on; true when a pixel changed.
    /// Reads the frames' processor copies: the context is current.
    bool removePaintedBackground(SharedImageSet& labelMap) const;

    std::unique_ptr<LabelPainter> m_painter;
    std::unique_ptr<WatershedTool> m_watershed;
    std::unique_ptr<Brush> m_brush;
    std::unique_ptr<ToolUndoHistory> m_history;
    SharedImageSet* m_labelMap = nullptr;
    /// The pixels of the label map that held 253 when the tool was switched on (labels of the map's
    /// own, which the tool leaves).
    HeldLabelValue m_heldBackground;
    DisplayWidgetMulti* m_display = nullptr;
    /// Hands the window's keys to `handleKey` while the tool is on.
    std::unique_ptr<QObject> m_keys;
    /// The seed label in the window's status bar, which owns it.
    QPointer<QLabel> m_seedLabel;
    /// Runs while a Return waits for the flooding under way; stopped when that wait is withdrawn.
    std::unique_ptr<QTimer> m_awaitedResult;
};

}  // namespace Kalvenor::Seg
