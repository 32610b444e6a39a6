#pragma once

#include <vector>

namespace Kalvenor {

class SharedImageSet;

/// Which pixels of a label map held one label value at a moment, told apart from the pixels that take
/// that value later. A tool that paints a value of its own into a user's label map (a seed of the
/// background) records the map's own pixels of that value before it starts, and takes only its own
/// out again, from the map or from a copy about to be written.
///
/// Only unsigned 8-bit frames are recorded and changed; other frames are left as they are. The pixels
/// are read through the frames' processor copies: a caller whose frames may be newer on the GPU makes
/// the GL context current first. Not thread-safe.
class HeldLabelValue {
public:
    explicit HeldLabelValue(unsigned char value) : m_value(value) {}

    unsigned char value() const { return m_value; }
    /// Records, per frame of `labelMap`, the pixels that hold the value now.
    void record(SharedImageSet const& labelMap);
    /// Turns the value into 0 in every frame of `labels` (the recorded label map or a copy of it),
    /// except at the recorded pixels; true when a pixel changed. Changed frames are marked as changed
    /// on the processor side.
    bool removeOthers(SharedImageSet& labels) const;
    /// Forgets the record.
    void clear() { m_held.clear(); }

private:
    unsigned char m_value;
    /// Per frame, its pixels that held the value; empty for a frame that held none.
    std::vector<std::vector<bool>> m_held;
};

}  // namespace Kalvenor
