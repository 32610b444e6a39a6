#pragma once

#include <memory>
#include <vector>

namespace Kalvenor {

class SharedImage;

/// A coarse-to-fine stack of one image frame: level 0 at full resolution, every further level with
/// half the pixels along each axis (odd sizes round up, axes of extent 1 stay). Level i + 1 keeps the
/// type, channels, shift and scale of level i, doubles its spacing and is posed so that its pixel k
/// covers the pixels 2k and 2k + 1 of level i: its centre lies where their mean would be.
///
/// Two ways down (`labelMode`):
/// - averaging (false): a level pixel is the mean of the two to eight pixels it covers (integer
///   types round to nearest);
/// - label subsampling (true): a level pixel takes the value of the first pixel it covers, (2k, 2j,
///   2i), so values are never mixed; strokes one pixel thin may vanish on coarse levels.
///
/// `propagateUp(i)` goes the other way: it enlarges level i into level i - 1, interpolating linearly
/// between level-i pixel centres (nearest level-i pixel in label mode) and clamping at the border.
///
/// The pyramid reads and writes its levels on the calling thread (loops inside run on OpenMP
/// threads). With `shareFirstLevel` level 0 is the given frame itself, so that results written into
/// it or propagated up to it reach the caller; otherwise it is a copy. The given frame must outlive
/// the pyramid.
class ImagePyramid {
public:
    /// `halveSlices`: volumes also halve their slice count (otherwise only width and height shrink).
    ImagePyramid(SharedImage* image, bool labelMode, bool shareFirstLevel, bool halveSlices);
    ~ImagePyramid();
    ImagePyramid(ImagePyramid const&) = delete;
    ImagePyramid& operator=(ImagePyramid const&) = delete;

    /// Builds up to `count` levels (at least level 0) and returns how many exist: building stops
    /// early once a level cannot shrink along any axis. Rebuilds from level 0 on every call. 0 for a
    /// null frame or one without a processor copy.
    int createLevels(int count);
    int numberOfLevels() const { return int(m_levels.size()); }

    /// The level, or null for an index outside 0 .. numberOfLevels() - 1.
    SharedImage* level(int index) const;

    /// Writes level `index`, enlarged, into level `index - 1` (see the class comment) and marks it
    /// changed. Does nothing for an index outside 1 .. numberOfLevels() - 1.
    void propagateUp(int index);

private:
    SharedImage* m_image;
    bool m_labelMode;
    bool m_shareFirstLevel;
    bool m_halveSlices;
    std::vector<std::shared_ptr<SharedImage>> m_owned;  ///< levels this pyramid made
    std::vector<SharedImage*> m_levels;
};

}  // namespace Kalvenor
