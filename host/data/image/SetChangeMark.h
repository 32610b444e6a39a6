#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

/// An image set's frames as they were at one moment: each frame's identity and change count
/// (`SharedImage::changeCount`, which every write to either copy raises), so that no pixel is read
/// or copied. The set changed since when a frame was written, added, removed or replaced.
///
/// Frames are held weakly: a frame that went and one made later at the same address are told
/// apart. A mark made of no set (default) counts every set as changed.
class SetChangeMark {
public:
    SetChangeMark() = default;
    explicit SetChangeMark(SharedImageSet const& set);

    /// Whether the mark was made of a set.
    bool isSet() const { return m_set; }
    /// Whether `set` differs from the set marked: another frame count, a frame replaced, or a frame
    /// changed since. True for a mark made of no set.
    bool changed(SharedImageSet const& set) const;

private:
    std::vector<std::pair<std::weak_ptr<SharedImage>, std::uint64_t>> m_frames;
    bool m_set = false;
};

}  // namespace Kalvenor
