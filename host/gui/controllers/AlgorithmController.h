#pragma once

#include <memory>
#include <vector>

#include "host/core/signals/SignalReceiver.h"
#include "host/gui/controllers/Controller.h"

namespace Kalvenor {

class Algorithm;
class SharedImageSet;

/// A panel that drives one algorithm. It keeps the algorithm without owning it; the host destroys
/// the panel before the algorithm. The algorithm's `parametersChanged` and `outputChanged` signals
/// reach `onAlgorithmParametersChanged` and `onAlgorithmOutputChanged`.
class AlgorithmController : public Controller, public SignalReceiver {
public:
    explicit AlgorithmController(Algorithm* algorithm);
    ~AlgorithmController() override;

    Algorithm* algorithm() const { return m_algorithm; }

    /// Called by the host once the panel is placed (views exist); nothing by default.
    virtual void init() {}
    virtual void onAlgorithmParametersChanged() {}
    virtual void onAlgorithmOutputChanged() {}
    /// Asks the main window to close this panel and then its algorithm. With `immediately` false
    /// the close waits until control is back in the GUI event loop, so that a slot may ask for it
    /// from inside a signal it is handling; the request is dropped when the panel or the window is
    /// gone by then. Nothing happens without a main window. GUI thread.
    virtual void closeAlgorithm(bool immediately);

    /// Takes back the panel's last edit of its data that its views do not take back themselves
    /// (a run that changed its input in place, an accepted result, a stroke of a brush the panel
    /// took out of the views), restoring the data as it was before it. False when there is nothing
    /// to take back; the default keeps no history. The main window calls it for Edit > Undo
    /// (Ctrl+Z) when no tool is on. GUI thread.
    virtual bool undo() { return false; }
    /// Whether `undo` has an edit to take back (the window enables its Undo entry by it).
    virtual bool canUndo() const { return false; }

    /// The label maps the panel keeps outside the data model that hold the user's work (painted
    /// labels or seeds, an accepted result) not yet handed to the data model. Such work goes with
    /// the panel, so the main window names these maps, as it names the model's changed ones, when
    /// it closes, and offers to save them. None by default. GUI thread (the maps' processor copies
    /// may be brought up to date to tell).
    virtual std::vector<SharedImageSet*> unsavedLabelMaps() { return {}; }
    /// What a file of one of `unsavedLabelMaps` holds when the user saves it: a copy, so that the
    /// map itself stays as the panel keeps it. By default the map as it is; a panel whose map also
    /// holds values that are not labels (marks of its own work in progress) clears them in the copy.
    /// Null when the map's pixels cannot be read (logged). GUI thread.
    virtual std::unique_ptr<SharedImageSet> labelMapToSave(SharedImageSet const& labelMap);

    /// Whether the panel keeps values of its own in `labelMap`, a label map it works in that the
    /// data model holds: marks of its work in progress that are no labels of the map (a run's
    /// contour drawn into it). A panel takes such marks out of the data model's label maps when it
    /// lets go of them (it closes), giving back the values they covered; until then the map keeps
    /// them for the panel's work, and a file of it is written without them, the covered values in
    /// their place (`removeMarks`). False by default.
    /// GUI thread.
    virtual bool holdsMarksIn(SharedImageSet const& labelMap) const;
    /// Takes the marks the panel keeps in `labelMap` (see `holdsMarksIn`) out of `copy`, a copy of
    /// it about to be written to a file, as the panel takes them out of the map when it goes.
    /// Nothing by default. GUI thread (the copy's processor copies are read and changed).
    virtual void removeMarks(SharedImageSet const& labelMap, SharedImageSet& copy) const;

private:
    Algorithm* m_algorithm;
    /// Expires with the panel, so that a deferred close can tell it is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace Kalvenor
