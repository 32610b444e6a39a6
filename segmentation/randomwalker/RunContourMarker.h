#pragma once

#include "host/data/image/HeldLabelValue.h"

namespace Kalvenor {

class SharedImageSet;

/// The contour marker (255) that a panel's seeded segmentation runs draw into a label map of the
/// data list, told apart from 255s that are the map's own values.
///
/// The marker is the runs' drawing, not a label: the map keeps it while the panel works with it, but
/// files of the map and the map the panel leaves behind must not hold it. A 255 the map held before
/// the panel's first run is the user's and stays. The record is taken at the first run, per frame
/// (a frame that held no 255 costs nothing), and thinned at every later run: a recorded pixel that
/// holds another value since has lost its own 255, so a 255 there later is a run's.
///
/// Frames whose pixels were last painted on the GPU are read back through the shared GL context.
/// GUI thread only.
class RunContourMarker {
public:
    /// The value runs draw the contour with.
    static constexpr unsigned char value = 255;

    /// To be called before each run into `labelMap`: the first call records which pixels of each
    /// unsigned 8-bit frame hold 255, later calls forget recorded pixels that hold another value.
    void noteRun(SharedImageSet const& labelMap);
    /// Whether a run was noted since the record began: the map may hold the marker.
    bool drawn() const { return m_drawn; }
    /// Turns the marker of the runs into 0 in every unsigned 8-bit frame of `labels` (the label map
    /// or a copy of it), except where the map held 255 before the first run; true when a pixel
    /// changed. Changes nothing before a run.
    bool removeFrom(SharedImageSet& labels) const;
    /// Starts the record over, for a new label map.
    void forget();

private:
    bool m_drawn = false;
    /// The pixels that held 255 before the first run.
    HeldLabelValue m_held{value};
};

}  // namespace Kalvenor
