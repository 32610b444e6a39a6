#pragma once

#include <memory>
#include <utility>

#include "host/core/signals/SignalReceiver.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/LabelLock.h"

namespace Kalvenor {
class GlMask;
class GlView;
class ImageDescriptor;
class SharedImageSet;
}  // namespace Kalvenor

namespace Kalvenor::Seg {

class ThresholdOverlay;

/// Labels an intensity range of an image: while enabled, the overlay shows in every 2D and slice
/// view of the display, in the active label's colour, the pixels whose intensity lies in the range;
/// `apply` writes the active label into those pixels of one frame of the label map, on the GPU.
/// Locked labels are never overwritten, and a GPU mask (the tool's, else the image frame's own)
/// limits both the preview and the writing.
///
/// The range is inclusive at both ends; a range whose low end lies above its high end selects
/// nothing, and an empty one (low equal to high) is not applied. Given in original intensities, it
/// is converted with the shift and scale of the frame in use (stored = (original + shift) * scale).
///
/// The label map must be compatible with the image (one frame per image frame, same geometry).
/// GUI thread only, with the GL context current for `apply` and drawing.
class ThresholdTool : public SignalReceiver {
public:
    /// Without a display (an invalid adapter) the tool has no overlay and never repaints.
    explicit ThresholdTool(DisplayWidgetMultiAdapter display);
    /// Takes the overlay out of every view it was put in, with or without targets.
    ~ThresholdTool() override;
    ThresholdTool(ThresholdTool const&) = delete;
    ThresholdTool& operator=(ThresholdTool const&) = delete;

    /// A GPU mask used instead of the image's own; null returns to the image's. No repaint.
    void setMask(GlMask* mask) { m_mask = mask; }
    GlMask* mask() const { return m_mask; }

    /// Repaints the display while the tool is enabled.
    void updatePreview();

    void setActiveLabel(unsigned char label);
    unsigned char activeLabel() const { return m_activeLabel; }
    void setPreserveLabel(unsigned char label, bool preserve);
    LabelLock const& labelLock() const { return m_labelLock; }

    /// The range in stored values, or in original intensities.
    void setRangeStorage(double low, double high);
    void setRangeOriginal(double low, double high);
    double low() const { return m_low; }
    double high() const { return m_high; }
    bool isRangeOriginal() const { return m_rangeOriginal; }

    /// Puts the overlay into the display's 2D and slice views. No repaint.
    void enable();
    /// Takes the overlay out of the views and drops its GL objects; acts only when the tool is
    /// enabled and has both targets. No repaint.
    void disable();
    bool isEnabled() const { return m_enabled; }

    /// Both or neither; one alone is refused with an error. An enabled tool moves to the new
    /// targets (and stays enabled only when they are set).
    void setTargetLabelMap(SharedImageSet const* image, SharedImageSet* labelMap);
    SharedImageSet const* image() const { return m_image; }
    SharedImageSet* labelMap() const { return m_labelMap; }

    /// Writes the active label into frame `frame` of the label map where the image's frame lies in
    /// the range. -1 means the image's focused frame, and the label map's frame of the same index
    /// is written (the label map follows its image). Nothing happens without targets, with frame
    /// counts that differ, with an empty range, or for an index outside the frames (logged).
    void apply(int frame);

    /// The preview in the views; null without a display.
    ThresholdOverlay* overlay() const { return m_overlay.get(); }

    /// The range on the normalised texture scale of a frame with this descriptor, as (low, high).
    /// For integer pixel types the ends are widened by a quarter of a stored step, so that
    /// single-precision shaders keep the integer ends inclusive.
    std::pair<double, double> normalizedRange(ImageDescriptor const& descriptor) const;
    /// The GPU mask of the image's frame `frame` (-1: focused): the tool's, else the frame's own
    /// mask when it has a GPU form, else none.
    GlMask* maskOf(int frame) const;

private:
    /// Adds the overlay to (or removes it from) the GL view of every 2D and slice view.
    void placeOverlay(bool add);

    DisplayWidgetMultiAdapter m_display;
    SharedImageSet const* m_image = nullptr;
    SharedImageSet* m_labelMap = nullptr;
    GlMask* m_mask = nullptr;
    bool m_enabled = false;
    bool m_rangeOriginal = true;
    double m_low = 0.0;
    double m_high = 0.0;
    unsigned char m_activeLabel = 1;
    LabelLock m_labelLock;
    std::unique_ptr<ThresholdOverlay> m_overlay;
};

}  // namespace Kalvenor::Seg
