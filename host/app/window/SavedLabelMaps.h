#pragma once

#include <map>
#include <string>

#include "host/data/image/SetChangeMark.h"

namespace Kalvenor {

class Data;
class SharedImageSet;

/// What the window knows about its label maps' files: for each label map, its state when it was
/// opened or last saved, and the file it came from or went to. A label map changed since then (a
/// frame painted, written by an algorithm or taken back by an undo, a frame added, removed or
/// replaced) is one whose loss the user must be asked about; so is a label map that was never
/// marked, one an algorithm or a panel made during the run.
///
/// The state is a `SetChangeMark`: no pixel is read or copied. GUI thread only.
class SavedLabelMaps {
public:
    /// The label map `data` is, an image set of modality LABEL, or null.
    static SharedImageSet const* labelMapOf(Data const* data);

    /// Takes `labelMap` as it is now as its saved state, in `path` (empty: no file of its own).
    void markSaved(SharedImageSet const& labelMap, std::string path = {});
    /// Forgets a label map (it left the data model).
    void forget(Data const* labelMap);
    /// Whether the label map changed since it was marked, or was never marked.
    bool changed(SharedImageSet const& labelMap) const;
    /// The file a label map was opened from or last saved to; empty when it has none.
    std::string path(Data const* labelMap) const;

private:
    struct State {
        SetChangeMark mark;
        std::string path;
    };
    std::map<Data const*, State> m_states;
};

}  // namespace Kalvenor
