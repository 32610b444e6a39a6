#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace Kalvenor {

class ExplicitMask;
class SharedImage;
class SharedImageSet;
template <typename T>
class TypedImage;

namespace Seg {

/// Edits one label value L of an unsigned 8-bit label map in place: smoothing, hole filling,
/// component removal, dilation, erosion, or refinement of its border against the image with a
/// seeded watershed. Every operation works frame by frame on the chosen range (by default the
/// focused frame), turns L into a binary image, processes it and writes the result back: pixels
/// inside become L, pixels of L outside become 0 (never another label). Pixels whose current label
/// is locked, and pixels outside the mask when one is set, never change.
///
/// L must not be 0: the background is not a region these operations can shape (dilating it would
/// erode every label), so every operation refuses label 0 with a log line and changes nothing. A
/// mask that does not fit the label map is refused when set, and operations are then refused too
/// until a fitting mask or none is set, so that they never run unrestricted by mistake.
///
/// Runs on the calling thread; `smooth` with `Filter` uses the GPU and needs the OpenGL context
/// (the GUI thread). Nothing is undoable and no signal is emitted; callers snapshot first.
class LabelMapRefinement {
public:
    /// Fixed underlying type: a caller may pass any int, and values other than these are reported.
    enum SmoothingMode : int { Filter = 0, Median = 1 };

    /// `image` (may be null) is only read by `imageBasedRefinement`. Both must outlive the object.
    LabelMapRefinement(SharedImageSet const* image, SharedImageSet& labelMap);
    ~LabelMapRefinement();

    void setAffectedLabel(unsigned char label) { m_label = label; }
    void lockLabel(unsigned char label, bool locked) { m_locked[label] = locked; }
    /// Null clears the mask. A mask that does not fit the label map's focused frame is refused with
    /// a log line and blocks the operations until another mask (or none) is set.
    void setMask(ExplicitMask* mask);
    /// `firstFrame` -1 selects the focused frame alone; otherwise frames firstFrame to lastFrame - 1.
    /// False (logged) for a range outside the label map, leaving the previous one in force.
    bool setAffectedFrames(int firstFrame, int lastFrame);

    /// Majority smoothing: `Filter` blurs on the GPU with a Gaussian kernel of 2 size + 1 pixels and
    /// keeps values above half; `Median` takes the majority over a window of size pixels rounded up
    /// to an odd width of at least 3.
    void smooth(int size, SmoothingMode mode);
    /// Fills the pixels of any other value that the border of L's bounding box cannot reach without
    /// crossing L (4 neighbours in 2D, 12 in 3D: the in-plane edge neighbours of this and the two
    /// adjacent slices). Never clears a pixel.
    void fillHoles();
    /// Keeps the `maxComponents` largest components of L, and only those of `minSize` pixels or more.
    void removeSmallComponents(std::optional<int> maxComponents, std::optional<unsigned long> minSize);
    void keepNLargestComponents(int n) { removeSmallComponents(n, std::nullopt); }
    /// Dilates or erodes L by `size` pixels in passes of at most 5; nothing for size <= 0.
    void morphoOp(bool dilate, int size);
    void dilate(int size) { morphoOp(true, size); }
    void erode(int size) { morphoOp(false, size); }

    /// Re-decides a band of about `size` pixels on each side of L's border with a seeded watershed
    /// over the image frame of the same index: the eroded label seeds L, the background beyond the
    /// band seeds 253. Needs an image whose frames have the label frames' size, and L below 253 (the
    /// watershed's own seed values); otherwise it is refused with a log line and nothing changes.
    void imageBasedRefinement(int size);

    /// Majority over a (2 r + 1)-wide window along every axis the image extends in, of a binary
    /// image (0 or 255), in place.
    static void medianFilterBinaryLabelMap(SharedImage& image, int r);

private:
    /// Processes the binary work image of one frame in place; false leaves the frame unchanged.
    using Step = std::function<bool(SharedImageSet& work, int frame)>;

    /// Whether an operation may run at all (logged when not).
    bool mayRun() const;
    /// The frames to process: [first, last).
    std::pair<int, int> frameRange() const;
    /// The frame's pixels when it is a single-channel unsigned 8-bit frame the mask fits (logged
    /// otherwise); null to skip the frame.
    TypedImage<unsigned char>* editableFrame(int index) const;
    /// A scratch frame of `frame`'s geometry, reused while it stays compatible.
    static SharedImage& scratchFor(std::shared_ptr<SharedImage>& scratch, SharedImage const& frame);
    /// Visits the editable frames of the range with a scratch frame of their geometry; a visitor
    /// returns whether it changed the frame.
    using FrameVisitor = std::function<bool(int index, TypedImage<unsigned char>& frame,
                                            std::shared_ptr<SharedImage> const& scratch)>;
    void forEachFrame(FrameVisitor const& visit);
    /// Binarises L in the scratch frame, runs `step` on it and writes the result back.
    void runOnLabels(Step const& step);
    /// Writes `inside` (non-zero) back as L; with `clearOutside` pixels of L outside become 0.
    void writeBack(TypedImage<unsigned char>& frame, TypedImage<unsigned char> const& inside,
                   bool clearOutside) const;
    bool morphology(SharedImageSet& work, int mode, int size) const;
    /// Whether the image has a frame of the label frame's size for every frame of the range (logged).
    bool imageFramesFit() const;

    SharedImageSet const* m_image;
    SharedImageSet& m_labelMap;
    ExplicitMask* m_mask = nullptr;
    bool m_maskRefused = false;
    unsigned char m_label = 0;
    int m_firstFrame = -1;
    int m_lastFrame = -1;
    std::array<bool, 256> m_locked{};
};

}  // namespace Seg
}  // namespace Kalvenor
