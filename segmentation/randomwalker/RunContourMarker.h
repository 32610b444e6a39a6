#pragma once

#include <cstdint>
#include <vector>

namespace Kalvenor {

class SharedImageSet;

/// The contour marker (255) that the seeded segmentation runs draw into a label map the user gave,
/// and what it covers there.
///
/// The marker is the runs' drawing, not a label: the map keeps it while the panel works with it (a
/// later run sees the marker, not what lies under it), but every file of the map, and the map the
/// panel leaves behind, hold what the marker covers instead. The record keeps, per pixel of each
/// unsigned 8-bit frame, the value the pixel held before a run's contour pass marked it: a label of
/// the user's, a seed, 0, or a 255 of the map's own. Only the contour pass writes it (`mark`,
/// `unmark`), so that:
///  - a 255 without an entry is the map's own and is never taken out;
///  - a pixel written since by anything else (a stroke, an erasure, a clear, a burn-in) no longer
///    holds the marker and keeps what was written; should the marker come back there (an undo), so
///    does what it covers. Entries are therefore never dropped, only replaced by the next mark.
///
/// A frame's entries are made for its first run, before the run changes anything: two bytes per
/// pixel. Frames whose pixels were last painted on the GPU are read back through the shared GL
/// context. GUI thread, except that the threads of a contour pass may each write the entries of
/// their own pixels.
class RunContourMarker {
public:
    /// The value runs draw the contour with.
    static constexpr unsigned char value = 255;

    /// A pixel's entry: 0 where no contour pass has marked the pixel, else `kCovers` with the value
    /// the marker covers in the low byte.
    using Entry = std::uint16_t;
    static constexpr Entry kCovers = 0x100;

    /// The contour pass marks a pixel holding `label`, whose entry is `entry`: what the pixel holds
    /// is recorded, unless it is the marker of an earlier pass, which keeps what it covers.
    static void mark(unsigned char& label, Entry& entry) {
        if (label != value || entry == 0) entry = Entry(kCovers | label);
        label = value;
    }
    /// The contour pass takes the marker out of a pixel: what the marker covers comes back. A 255
    /// of the map's own, and any other value, stays.
    static void unmark(unsigned char& label, Entry const entry) {
        if (label == value && entry != 0) label = (unsigned char)(entry & 0xff);
    }

    /// The entries of frame `frame`, of `pixels` pixels, for a run's contour pass: made (all 0) for
    /// the frame's first run, and again when the frame's size changed. Null when the process has no
    /// memory for them (logged as an error).
    Entry* entries(int frame, std::uint64_t pixels);
    /// Whether entries were made for a run since the record began: the map may hold the marker.
    bool drawn() const;
    /// Whether a contour pass marked pixel `pixel` of frame `frame`: where the pixel holds 255, that
    /// is the marker, not a 255 of the map's own.
    bool marked(int frame, std::uint64_t pixel) const;
    /// Gives back what the marker covers in every unsigned 8-bit frame of `labels` (the label map or
    /// a copy of it); a 255 of the map's own stays. True when a pixel changed; changed frames are
    /// marked as changed on the processor side.
    bool removeFrom(SharedImageSet& labels) const;
    /// The same in frame `frame` of `labels` alone.
    bool removeFrom(SharedImageSet& labels, int frame) const;
    /// Starts the record over.
    void forget() { m_entries.clear(); }

private:
    /// Per frame, its entries; empty for a frame no run has worked on.
    std::vector<std::vector<Entry>> m_entries;
};

}  // namespace Kalvenor
