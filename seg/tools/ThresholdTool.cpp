/*
 * Holds the threshold settings and turns them into a live preview and a GPU write. The range and
 * label setters store their values and repaint if the tool is on; the overlay then reads the
 * settings back during its draw. Preview and `apply` share `normalizedRange` and `maskOf`, so both
 * work from the same limits. `apply` renders a new label texture from the image and the old labels
 * and swaps it in. The tool owns the overlay and hands the views a plain pointer, so the overlay
 * must leave them before it is destroyed.
 */
#include "seg/tools/ThresholdTool.h"

#include <string>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/Mask.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/image/GlUtils.h"
#include "host/gl/mask/GlMask.h"
#include "host/gl/program/ImageProgram.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "seg/tools/ThresholdOverlay.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "ThresholdTool";
// The one shader path of the plug-in without its repository's name: any repository serving the
// name answers, and only the plug-in's does.
constexpr char const* kApplyShader = "ThresholdToolApply.frag";
constexpr char const* kMaskInclude = "mask";
constexpr int kTexelCentres = 0;

void logError(std::string const& text) {
    KALVENOR_LOG(Log::Error, kCategory, text);
}

}  // namespace

ThresholdTool::ThresholdTool(DisplayWidgetMultiAdapter display) : m_display(std::move(display)) {
    if (m_display.isValid()) m_overlay = std::make_unique<ThresholdOverlay>(*this);
}

ThresholdTool::~ThresholdTool() {
    disable();
    // Enabled without targets, `disable` changes nothing; no view may keep the overlay regardless.
    if (m_enabled) placeOverlay(false);
    m_overlay.reset();
}

void ThresholdTool::placeOverlay(bool add) {
    if (!m_overlay || !m_display.isValid()) return;
    auto place = [this, add](GlView* view) {
        if (!view) return;
        if (add)
            view->addObject(m_overlay.get());
        else
            view->removeObject(m_overlay.get());
    };
    for (int i = 0; i < m_display.number2DViews(); ++i) place(m_display.view2D(i).view());
    for (int i = 0; i < m_display.numberSliceViews(); ++i) place(m_display.viewSlice(i).view());
}

void ThresholdTool::updatePreview() {
    if (m_enabled && m_display.isValid()) m_display.update();
}

void ThresholdTool::setActiveLabel(unsigned char label) {
    m_activeLabel = label;
    updatePreview();
}

void ThresholdTool::setPreserveLabel(unsigned char label, bool preserve) {
    m_labelLock.setLocked(label, preserve);
    updatePreview();
}

// The values are kept as given, with only a flag for their unit; `normalizedRange` converts them
// on use, since shift and scale come from the descriptor of the frame at hand.
void ThresholdTool::setRangeStorage(double low, double high) {
    m_low = low;
    m_high = high;
    m_rangeOriginal = false;
    updatePreview();
}

void ThresholdTool::setRangeOriginal(double low, double high) {
    m_low = low;
    m_high = high;
    m_rangeOriginal = true;
    updatePreview();
}

// Targets are not required: the overlay's `draw` returns early until both are set.
void ThresholdTool::enable() {
    if (m_enabled) return;
    placeOverlay(true);
    m_enabled = true;
}

void ThresholdTool::disable() {
    if (!m_enabled || !m_image || !m_labelMap) return;
    placeOverlay(false);
    if (m_overlay) m_overlay->release();
    m_enabled = false;
}

void ThresholdTool::setTargetLabelMap(SharedImageSet const* image, SharedImageSet* labelMap) {
    // True when exactly one of the two is null; the old targets then stay in place.
    if ((image == nullptr) != (labelMap == nullptr)) {
        logError("Both or none of 'image' and 'labelMap' must be set");
        return;
    }
    if (!m_enabled) {
        m_image = image;
        m_labelMap = labelMap;
        return;
    }
    // Must precede the assignments, because `disable` checks the old targets. It also drops the
    // overlay's program, which was built for the old image's 2D or 3D textures.
    disable();
    m_image = image;
    m_labelMap = labelMap;
    if (image) enable();
}

std::pair<double, double> ThresholdTool::normalizedRange(ImageDescriptor const& descriptor) const {
    double low = m_rangeOriginal ? descriptor.originalToStorage(m_low) : m_low;
    double high = m_rangeOriginal ? descriptor.originalToStorage(m_high) : m_high;
    // With shift 1000 and scale 1, original -100 to 200 is stored as 900 to 1200 and widened to
    // 899.75 to 1200.25, which stays clear of 899 and 1201. A reversed range is left alone: 5.2 to
    // 5.0 would otherwise widen to 4.95 to 5.25 and select 5.
    if (GlUtils::normalizationFactor(descriptor.pixelType) > 1.0 && low <= high) {
        low -= 0.25;
        high += 0.25;
    }
    return {GlUtils::storageToNormalized(descriptor, low), GlUtils::storageToNormalized(descriptor, high)};
}

GlMask* ThresholdTool::maskOf(int frame) const {
    if (m_mask) return m_mask;
    SharedImage const* imageFrame = m_image ? m_image->get(frame) : nullptr;
    std::shared_ptr<Mask> const mask = imageFrame ? imageFrame->mask() : nullptr;
    return mask ? mask->glMask() : nullptr;
}

void ThresholdTool::apply(int frame) {
    if (!m_image || !m_labelMap || m_image->size() < 1 || m_image->size() != m_labelMap->size()) return;
    if (m_low == m_high) return;
    // One index for both sets: the label map's own focus may lag behind its image's.
    int const index = frame == -1 ? m_image->focusedIndex() : frame;
    // Runs after -1 is resolved, so a focused index of -1 is refused here as well.
    if (index < 0 || index >= m_image->size()) {
        logError("Cannot apply the threshold to frame " + std::to_string(frame) + " of " +
                 std::to_string(m_image->size()));
        return;
    }
    SharedImage* imageFrame = m_image->get(index);
    SharedImage* labelFrame = m_labelMap->get(index);
    auto const imageTexture = std::dynamic_pointer_cast<GlImage>(imageFrame->gl());
    auto const labelTexture = std::dynamic_pointer_cast<GlImage>(labelFrame->gl());
    if (!imageTexture || !labelTexture) {
        logError("The image or the label map has no GPU copy; nothing applied");
        return;
    }
    ImageDescriptor const& descriptor = imageFrame->descriptor();
    auto const [low, high] = normalizedRange(descriptor);

    // Built anew for each call, so the sampler define matches this frame and no include of an
    // earlier mask can linger.
    GL::ImageProgram program(kApplyShader, GL::ImageProgram::genericSamplerDefine(descriptor.slices > 1),
                             true, kTexelCentres, GL::Program::CompileNow);
    program.setClearOutputEnabled(false);
    std::shared_ptr<GL::AbstractInclude const> maskInclude;
    if (GlMask* mask = maskOf(index)) {
        maskInclude = mask->createMultiInclude(kMaskInclude);
        program.addAbstractIncludeDefinition(maskInclude, GL::Program::CompileAtFirstUse);
    } else {
        program.removeAbstractIncludeDefinition(GlMask::multiIncludeDefine(kMaskInclude),
                                                GL::Program::CompileAtFirstUse);
    }
    if (!program.enable()) {
        logError("The threshold program is not available; nothing applied");
        return;
    }
    if (maskInclude) maskInclude->setIncludeArguments(program);
    program.setArgument("u_low", low);
    program.setArgument("u_high", high);
    // The label on the 0 to 1 scale of an 8-bit normalised texture: 51 becomes 0.2 and 255 becomes
    // 1.0.
    program.setArgument("u_label", float(m_activeLabel / 255.0));
    program.setArgument("u_preserveLabels", m_labelLock.flags());
    program.setArgument("u_image", *imageTexture);
    program.setArgument("u_labelMap", *labelTexture);

    // Reading and writing one texture in the same pass is undefined in OpenGL: the pass writes every
    // texel of a new texture, which then takes the label texture's place.
    GlImage result(labelTexture->descriptor());
    bool const computed = program.compute(result);
    program.unbindImages(true);
    program.disable();
    // A failed pass has written only to `result`, so the old labels are still in place. On success
    // `labelTexture` remains the same object with the new texture behind it, so holders of that
    // pointer see the new labels.
    if (!computed || !labelTexture->swapTexID(result)) {
        logError("The threshold could not be applied");
        return;
    }
    // Marks the GPU copy as changed, so that the labels in main memory are not taken for current.
    labelFrame->setDirtyGl();
    if (m_display.isValid()) m_display.update();
}

}  // namespace Kalvenor::Seg
