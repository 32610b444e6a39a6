#include "seg/tools/LabelPainter.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <string>

#include "host/core/log/Log.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/Mask.h"
#include "host/data/model/Data.h"
#include "host/gl/filter/GlAnisotropicDiffusionFilter.h"
#include "host/gl/filter/GlSmoothingFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/image/GlUtils.h"
#include "host/gl/mask/GlMask.h"
#include "host/gl/program/ImageProgram.h"
#include "host/gl/state/Framebuffer.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "LabelPainter";
constexpr char const* kMaskInclude = "mask";
// Descriptor comparison that tells a change of shape or pixel format, not of spacing.
constexpr int kShapeOnly = ImageDescriptor::IgnoreSpacingAndValueMapping;
// Filters and programs of the painter render through its own framebuffer.
constexpr int kTexelCentres = 0;

std::unique_ptr<GL::ImageProgram> makeProgram(char const* path, GL::Framebuffer* framebuffer) {
    auto program = std::make_unique<GL::ImageProgram>(path, "", true, kTexelCentres, GL::Program::CompileNow);
    program->setFBO(framebuffer);
    program->setClearOutputEnabled(false, Eigen::Vector4f::Zero());
    return program;
}

std::shared_ptr<GlImage> glImageOf(SharedImage& frame) {
    return std::dynamic_pointer_cast<GlImage>(frame.gl());
}

/// Makes `texture` a texture of `descriptor` unless it already is one (in shape and pixel format
/// when `exact` is false, in every field when it is true); true when it made a new one, whose
/// content is undefined.
bool ensureTexture(std::unique_ptr<GlImage>& texture, ImageDescriptor const& descriptor, bool exact) {
    bool const fits = texture && (exact ? texture->descriptor() == descriptor
                                        : texture->descriptor().isApprox(descriptor, kShapeOnly));
    if (!fits) texture = std::make_unique<GlImage>(descriptor);
    return !fits;
}

Eigen::AlignedBox3i wholeTexture(GlImage const& texture) {
    return {Eigen::Vector3i::Zero(), texture.textureSize() - Eigen::Vector3i::Ones()};
}

/// The texels of `texture` that a pass over the pixel-space box writes (as `ImageProgram::compute`
/// does: those the box overlaps, clamped to the texture); empty when none.
Eigen::AlignedBox3i texelBox(Eigen::AlignedBox3d const& box, GlImage const& texture) {
    Eigen::Vector3i const size = texture.textureSize();
    Eigen::Vector3i lower, upper;
    for (int axis = 0; axis < 3; ++axis) {
        lower[axis] = int(std::clamp(std::floor(box.min()[axis]), 0.0, double(size[axis])));
        upper[axis] = int(std::clamp(std::ceil(box.max()[axis]), 0.0, double(size[axis]))) - 1;
    }
    if (!texture.is3D()) lower.z() = upper.z() = 0;
    return {lower, upper};
}

/// Zeroes the texels of `region` and empties it.
void clearRegion(GlImage& texture, Eigen::AlignedBox3i& region) {
    if (region.isEmpty()) return;
    texture.clear<unsigned char>(Eigen::Matrix<unsigned char, 4, 1>::Zero(), region);
    region.setEmpty();
}

bool sameSpacing(Eigen::Vector3d const& a, Eigen::Vector3d const& b) {
    // Exact on purpose: a NaN component never matches.
    return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
}

}  // namespace

/// What one paint needs to know about the input's pixel grid.
struct LabelPainter::PixelGeometry {
    Eigen::Vector3i size = Eigen::Vector3i::Ones();
    Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
    float radius = 0.0f;
    /// Per axis min(radius, spacing / smallest spacing): the brush is round in millimetres but
    /// never thinner than one texel along an axis.
    Eigen::Vector3f spacingFactor = Eigen::Vector3f::Ones();
    /// The brush's reach in texels along each axis (0 for a brush without radius).
    Eigen::Vector3d halfExtent = Eigen::Vector3d::Zero();
};

LabelPainter::LabelPainter() : m_framebuffer(std::make_unique<GL::Framebuffer>()) {
    if (m_filterInput) createFilterInputProgram();
    m_brushProgram = makeProgram("KalvenorSeg/LabelPainter.frag", m_framebuffer.get());
    m_mergeProgram = makeProgram("KalvenorSeg/LabelPainterMerge.frag", m_framebuffer.get());
    m_drawLineProgram = makeProgram("KalvenorSeg/LabelPainterDrawLine.frag", m_framebuffer.get());
    m_thresholdProgram = makeProgram("KalvenorSeg/LabelPainterThreshold.frag", m_framebuffer.get());
    m_stencilFilter = std::make_unique<GlSmoothingFilter>(m_framebuffer.get());
    m_stencilFilter->setKernelSize(m_filterKernelSize, -1.0);
}

LabelPainter::~LabelPainter() {
    m_mergeProgram.reset();
    m_drawLineProgram.reset();
    m_thresholdProgram.reset();
    m_stencilFilter.reset();
    m_brushProgram.reset();
    m_inputFilter.reset();
    m_framebuffer.reset();
    m_pingTexture.reset();
    m_resultTexture.reset();
    m_stencil.reset();
    m_filterTexture.reset();
    m_filteredInput.reset();
}

// ---- settings -------------------------------------------------------------------------------

void LabelPainter::setLabel(int label) {
    m_label = label;
    settingsChanged.emitSignal();
}

float LabelPainter::smallestSpacing() const {
    Image const* frame = m_input ? m_input->img(-1) : nullptr;
    if (!frame) return 0.0f;
    ImageDescriptor const& descriptor = frame->descriptor();
    Eigen::Vector3d const& s = descriptor.spacing;
    double const smallest = descriptor.slices > 1 ? s.minCoeff() : std::min(s.x(), s.y());
    return float(smallest);
}

void LabelPainter::setRadiusPixels(float radius) {
    m_radiusPixels = radius > 0.0f ? radius : 0.0f;
    m_radiusMM.reset();
    settingsChanged.emitSignal();
}

float LabelPainter::radiusPixels() const {
    if (m_radiusPixels) return *m_radiusPixels;
    if (!m_input || !m_input->img(-1)) return 0.0f;
    return m_radiusMM.value_or(0.0f) / smallestSpacing();
}

void LabelPainter::setRadiusMM(float radius) {
    m_radiusMM = radius > 0.0f ? radius : 0.0f;
    m_radiusPixels.reset();
    settingsChanged.emitSignal();
}

float LabelPainter::radiusMM() const {
    if (m_radiusMM) return *m_radiusMM;
    if (!m_input || !m_input->img(-1)) return 0.0f;
    return m_radiusPixels.value_or(0.0f) * smallestSpacing();
}

void LabelPainter::setIgnoreMatrix(bool ignore) {
    if (ignore == m_ignoreMatrix) return;
    m_ignoreMatrix = ignore;
    settingsChanged.emitSignal();
}

void LabelPainter::setAdaptiveness(float adaptiveness) {
    if (!(adaptiveness < 1.0f))
        m_adaptiveness = 1.0f;
    else if (!(adaptiveness > 0.0f))
        m_adaptiveness = 0.0f;
    else
        m_adaptiveness = adaptiveness;
    settingsChanged.emitSignal();
}

void LabelPainter::setUseWindowLevel(bool use) {
    m_useWindowLevel = use;
    settingsChanged.emitSignal();
}

void LabelPainter::setSampleOnPath(bool sample) {
    m_sampleOnPath = sample;
    settingsChanged.emitSignal();
}

void LabelPainter::setFilter(bool filter) {
    if (filter == m_filter) return;
    m_filter = filter;
    if (!filter) m_filterTexture.reset();
    settingsChanged.emitSignal();
}

void LabelPainter::setFilterKernelSize(int size) {
    if (size == m_filterKernelSize) return;
    m_filterKernelSize = size;
    m_stencilFilter->setKernelSize(size, -1.0);
    settingsChanged.emitSignal();
}

void LabelPainter::setFilterInput(bool filter) {
    if (filter == m_filterInput) return;
    m_filterInput = filter;
    if (filter)
        createFilterInputProgram();
    else
        m_filteredInput.reset();
    settingsChanged.emitSignal();
}

void LabelPainter::setFilterInputIterations(int iterations) {
    if (iterations == m_filterInputIterations) return;
    m_filterInputIterations = iterations;
    createFilterInputProgram();
    m_inputFilter->setIterations(iterations);
    m_filteredInput.reset();
    settingsChanged.emitSignal();
}

void LabelPainter::createFilterInputProgram() {
    if (m_inputFilter) return;
    m_inputFilter = std::make_unique<GlAnisotropicDiffusionFilter>(m_framebuffer.get());
    m_inputFilter->setSmoothingKernelSize(32);
    m_inputFilter->setIterations(m_filterInputIterations);
    m_inputFilter->setContrast(0.6);
    m_inputFilter->setSharpenKernelSize(3, 0.5);
}

void LabelPainter::setPreserveLabel(unsigned char value, bool preserve) {
    m_preservedLabels.setLocked(value, preserve);
    settingsChanged.emitSignal();
}

// ---- targets ---------------------------------------------------------------------------------

void LabelPainter::releaseStencil() {
    stencilAboutToReset.emitSignal();
    m_stencil.reset();
    stencilReset.emitSignal();
}

std::string LabelPainter::programDefines() const {
    // Our GL layer makes 2D textures for every frame of one slice, so the samplers follow the
    // slice count alone (a single-row image is a 2D texture as well).
    Image const* frame = m_input ? m_input->img(-1) : nullptr;
    return frame && frame->descriptor().slices <= 1 ? "#define USE_2D\n" : "";
}

bool LabelPainter::setCurrent(SharedImageSet const* image, SharedImageSet* labelMap) {
    auto refuse = [](char const* reason) {
        KALVENOR_LOG(Log::Warning, kCategory, reason);
        return false;
    };
    if ((image == nullptr) != (labelMap == nullptr))
        return refuse("Only both or neither the input image and label map may be specified");

    if (!image) {
        releaseStencil();
        m_filterTexture.reset();
        m_input = nullptr;
        m_filteredInput.reset();
        m_labelMap = nullptr;
        settingsChanged.emitSignal();
        return true;
    }

    Image const* imageFrame = image->img(-1);
    Image const* labelFrame = labelMap->img(-1);
    if (!imageFrame || !labelFrame ||
        imageFrame->descriptor().dimensions() != labelFrame->descriptor().dimensions())
        return refuse("Label map and input image do not have the same dimensions");
    ImageDescriptor const& labelDescriptor = labelFrame->descriptor();
    if (!sameSpacing(imageFrame->descriptor().spacing, labelDescriptor.spacing))
        return refuse("Label map and input image do not have the same spacing");
    if (labelMap->modality() != Data::LABEL) return refuse("Label map must be of modality LABEL");
    if (labelDescriptor.pixelType != UnsignedByte) return refuse("Label map must be of format U8");
    if (labelDescriptor.channels != 1) return refuse("Label map must have 1 channel");

    if (m_stencil && !m_stencil->descriptor().isApprox(labelDescriptor, kShapeOnly)) releaseStencil();
    if (m_filterTexture && !m_filterTexture->descriptor().isApprox(labelDescriptor, kShapeOnly))
        m_filterTexture.reset();

    m_input = image;
    m_filteredInput.reset();
    m_labelMap = labelMap;

    std::string const defines = programDefines();
    m_brushProgram->setDefines(defines, GL::Program::CompileNow);
    m_mergeProgram->setDefines(defines, GL::Program::CompileNow);
    m_thresholdProgram->setDefines(defines, GL::Program::CompileNow);
    settingsChanged.emitSignal();
    return true;
}

void LabelPainter::clearStencil() {
    if (!m_stencil || m_stencilCleared) return;
    std::shared_ptr<GlImage> const texture = glImageOf(*m_stencil);
    if (!texture) return;
    bool const bindHere = !m_framebuffer->isBound();
    if (bindHere) m_framebuffer->bind();
    // Paints write the stencil only inside their box, so only that part can hold a footprint.
    clearRegion(*texture, m_stencilWritten);
    m_stencilCleared = true;
    m_stencil->setDirtyGl();
    if (bindHere) m_framebuffer->unbind();
}

// ---- painting --------------------------------------------------------------------------------

bool LabelPainter::paint(Eigen::Vector3d const& from, Eigen::Vector3d const& to, bool erase, bool preview,
                         std::optional<Eigen::Vector3d> planeNormal) {
    return paintSegments({Segment{from, to}}, erase, preview, std::move(planeNormal));
}

Eigen::Vector3d LabelPainter::toPixel(Eigen::Vector3d const& world) const {
    SharedImage const* frame = m_input->get(-1);
    ImageDescriptor const& descriptor = frame->descriptor();
    Eigen::Vector3d pixel;
    if (m_ignoreMatrix)
        pixel = world.cwiseQuotient(descriptor.spacing) + 0.5 * descriptor.dimensions().cast<double>();
    else
        pixel = frame->worldToPixel(world) + Eigen::Vector3d::Constant(0.5);
    if (descriptor.slices == 1) pixel.z() = 0.0;
    return pixel;
}

bool LabelPainter::paintSegments(std::vector<Segment> const& segments, bool erase, bool preview,
                                 std::optional<Eigen::Vector3d> planeNormal) {
    // 1-4: checks that change nothing.
    if (!m_input || !m_labelMap || segments.empty()) return false;
    if (m_input->focusedIndex() != m_labelMap->focusedIndex()) {
        KALVENOR_LOG(Log::Error, kCategory, "Input image and label map do not have the same focus");
        return false;
    }
    SharedImage* inputFrame = m_input->get(-1);
    SharedImage* labelFrame = m_labelMap->get(-1);
    if (!inputFrame || !labelFrame ||
        inputFrame->descriptor().dimensions() != labelFrame->descriptor().dimensions()) {
        KALVENOR_LOG(Log::Error, kCategory, "Label Map does not have the same dimensions as input");
        return false;
    }
    ImageDescriptor const inputDescriptor = inputFrame->descriptor();
    ImageDescriptor const labelDescriptor = labelFrame->descriptor();
    if (inputDescriptor.slices == 1) {
        planeNormal.reset();
    } else if (planeNormal && (planeNormal->array().abs() <= 1e-12).all()) {
        KALVENOR_LOG(Log::Error, kCategory, "Invalid plane normal");
        return false;
    }

    // 5: the pixel grid.
    PixelGeometry geometry;
    geometry.size = inputDescriptor.dimensions();
    geometry.spacing = inputDescriptor.spacing;
    if (!(geometry.spacing.array() > 0.0).all() || !geometry.spacing.allFinite()) {
        KALVENOR_LOG(Log::Error, kCategory, "Input image has an invalid spacing");
        return false;
    }
    Eigen::Vector3d const& s = geometry.spacing;
    bool const flatImage = geometry.size.z() == 1 && geometry.size.y() > 1;
    double const smallest = flatImage ? std::min(s.x(), s.y()) : s.minCoeff();
    Eigen::Vector3f const factor = (s / smallest).cast<float>();
    geometry.radius = radiusPixels();
    geometry.spacingFactor = factor.cwiseMin(geometry.radius);
    if (geometry.radius > 0.0f)
        for (int axis = 0; axis < 3; ++axis)
            geometry.halfExtent[axis] = double(geometry.radius / geometry.spacingFactor[axis]);

    // 6: the input's GPU mask restricts the merge.
    GlMask* glMask = m_maskOverride;
    if (!glMask)
        if (std::shared_ptr<Mask> const mask = inputFrame->mask()) glMask = mask->glMask();
    std::shared_ptr<GL::AbstractInclude const> maskInclude;
    if (glMask) {
        maskInclude = glMask->createMultiInclude(kMaskInclude);
        m_mergeProgram->addAbstractIncludeDefinition(maskInclude, GL::Program::CompileAtFirstUse);
    } else {
        m_mergeProgram->removeAbstractIncludeDefinition(GlMask::multiIncludeDefine(kMaskInclude),
                                                        GL::Program::CompileAtFirstUse);
    }

    // 7-8
    bool const smooth = m_filter && m_adaptiveness > 0.0f;
    bool const multipass = segments.size() > 1;
    GL::StateGuard const binding = m_framebuffer->guardedBind();

    // 9-10: the stencil, shaped like the label map's frame and placed like the input's.
    if (!m_stencil || !m_stencil->descriptor().isApprox(labelDescriptor, kShapeOnly)) {
        stencilAboutToReset.emitSignal();
        auto texture = std::make_shared<GlImage>(labelDescriptor);
        m_stencilWritten = wholeTexture(*texture);
        m_stencil = std::make_unique<SharedImage>(std::shared_ptr<Image>(std::move(texture)));
        stencilReset.emitSignal();
        m_stencilCleared = false;
    }
    m_stencil->setSpacing(inputDescriptor.spacing);
    m_stencil->setMatrix(m_ignoreMatrix ? Eigen::Matrix4d::Identity() : inputFrame->matrix());
    clearStencil();
    std::shared_ptr<GlImage> const stencilTexture = glImageOf(*m_stencil);
    std::shared_ptr<GlImage> const labelTexture = glImageOf(*labelFrame);
    std::shared_ptr<GlImage> const inputTexture = glImageOf(*inputFrame);
    if (!stencilTexture || !labelTexture || !inputTexture) {
        KALVENOR_LOG(Log::Error, kCategory, "The input image or label map has no GPU copy");
        return false;
    }

    // 11-13: scratch textures and the filtered input. Passes write the scratch textures only
    // inside the boxes they then copy out, so the scratch textures need no clearing; the filter
    // texture (the brush's target when smoothing) must be zero wherever the smoothing reads.
    ensureTexture(m_resultTexture, labelDescriptor, false);
    if (smooth) {
        if (ensureTexture(m_filterTexture, labelDescriptor, true))
            m_filterWritten = wholeTexture(*m_filterTexture);
        clearRegion(*m_filterTexture, m_filterWritten);
    }
    if (m_filterInput) prepareFilteredInput();
    ensureTexture(m_pingTexture, labelDescriptor, false);

    // 14: the brush program reads the union of the footprints so far from the target.
    GlImage& target = smooth ? *m_filterTexture : *stencilTexture;
    Eigen::AlignedBox3i& targetWritten = smooth ? m_filterWritten : m_stencilWritten;
    GlImage const& brushInput = m_filterInput && m_filteredInput ? *m_filteredInput : *inputTexture;
    GL::ImageProgram& brush = *m_brushProgram;
    brush.enable();
    brush.setArgument("u_radius", geometry.radius);
    brush.setArgument("u_adaptiveness", m_adaptiveness);
    brush.setArgument("u_sampleOnPath", m_sampleOnPath);
    setWindowLevel(inputDescriptor);
    brush.setArgument("u_inputImage", brushInput);
    brush.setArgument("u_spacingFactor", geometry.spacingFactor);
    brush.setArgument("u_output", target);
    brush.setArgument("u_multipass", multipass);

    // 15-16: one brush pass per segment in reach. A pass renders the footprint, joined with the
    // union so far, into the ping texture over the segment's box and the box is copied back into
    // the target, so no pass reads the texture it writes (undefined in OpenGL). Without smoothing,
    // only the slab of a slice restriction can end up painted, so the passes skip the rest of
    // the box (each pass costs per slice on the GPU).
    std::optional<Slab> const slab =
        planeNormal ? std::optional<Slab>(sliceSlab(*planeNormal, segments.front().from)) : std::nullopt;
    Eigen::AlignedBox3d workBox;
    bool painted = false;
    for (Segment const& segment : segments) {
        Eigen::Vector3d const p = toPixel(segment.from);
        Eigen::Vector3d const q = toPixel(segment.to);
        if (!inReach(p, q, geometry)) continue;
        painted = true;
        Eigen::AlignedBox3d box = segmentBox(p, q, geometry);
        if (slab && !smooth) box = clipToSlab(box, *slab, geometry.size);
        if (box.isEmpty()) continue;
        workBox.extend(box);
        brush.setArgument("u_from", p);
        brush.setArgument("u_to", q);
        brush.compute(*m_pingTexture, box);
        Eigen::AlignedBox3i const texels = texelBox(box, target);
        target.update(*m_pingTexture, &texels);
        targetWritten.extend(texels);
    }
    brush.unbindImages(true);
    brush.disable();

    // 17-18: the stencil is blank outside the work box, and stays so when nothing reached the slab.
    if (!painted) return false;
    if (workBox.isEmpty()) return true;

    // 19-21
    if (smooth) smoothFootprint(segments, workBox, *stencilTexture);
    threshold(workBox, slab, *stencilTexture);
    if (preview) return true;

    // 22-23
    merge(workBox, erase, maskInclude.get(), *inputTexture, *labelTexture, *stencilTexture);
    labelFrame->setDirtyGl();
    return true;
}

// ---- passes ----------------------------------------------------------------------------------

bool LabelPainter::inReach(Eigen::Vector3d const& p, Eigen::Vector3d const& q,
                           PixelGeometry const& geometry) {
    // Points that are not finite (a failed mapping) never reach the frame.
    if (!p.allFinite() || !q.allFinite()) return false;
    for (int axis = 0; axis < 3; ++axis) {
        double const n = geometry.size[axis];
        double const e = geometry.halfExtent[axis];
        if ((p[axis] - n > e && q[axis] - n > e) || (p[axis] < -e && q[axis] < -e)) return false;
    }
    return true;
}

Eigen::AlignedBox3d LabelPainter::segmentBox(Eigen::Vector3d const& p, Eigen::Vector3d const& q,
                                             PixelGeometry const& geometry) {
    Eigen::Vector3d const low = p.cwiseMin(q);
    Eigen::Vector3d const high = p.cwiseMax(q);
    if (geometry.radius <= 0.0f)  // the texels the segment passes through
        return {low.array().floor().matrix(), (high.array().floor() + 1.0).matrix()};
    return {(low - geometry.halfExtent).array().floor().matrix(),
            (high + geometry.halfExtent).array().ceil().matrix()};
}

void LabelPainter::setWindowLevel(ImageDescriptor const& inputDescriptor) {
    if (!m_useWindowLevel) {
        m_brushProgram->setArgument("u_window", 1.0f);
        m_brushProgram->setArgument("u_level", 0.5f);
        return;
    }
    // The painter gives its input default display options when it has none, as the views do.
    auto& input = const_cast<SharedImageSet&>(*m_input);
    DisplayOptions2d* options = input.components().get<DisplayOptions2d>();
    if (!options) options = input.components().add(std::make_unique<DisplayOptions2d>(&input));
    auto const [window, level] =
        GlUtils::windowLevelOriginalToNormalized(inputDescriptor, options->window(), options->level());
    m_brushProgram->setArgument("u_window", window);
    m_brushProgram->setArgument("u_level", level);
}

void LabelPainter::prepareFilteredInput() {
    int const focus = m_input->focusedIndex();
    if (m_filteredInput && m_filteredInputFrame == focus) return;
    m_filteredInput.reset();
    SharedImage* frame = m_input->get(-1);
    std::shared_ptr<GlImage> const source = glImageOf(*frame);
    if (!source) return;
    createFilterInputProgram();
    auto filtered = std::make_unique<GlImage>(frame->descriptor());
    if (!m_inputFilter->apply(*source, *filtered)) return;
    m_filteredInput = std::move(filtered);
    m_filteredInputFrame = focus;
}

void LabelPainter::smoothFootprint(std::vector<Segment> const& segments, Eigen::AlignedBox3d const& box,
                                   GlImage& stencilTexture) {
    m_stencilFilter->setSubVolume(box);
    m_stencilFilter->apply(*m_filterTexture, stencilTexture);
    m_stencilWritten.extend(texelBox(box, stencilTexture));

    // The centre line survives smoothing and threshold even where the smoothed footprint falls
    // below one half. Lines of segments out of reach lie outside the frame, so the union box
    // holds every texel a line can mark.
    GL::ImageProgram& line = *m_drawLineProgram;
    line.enable();
    line.setArgument("u_textureSize", Eigen::Vector3i(m_input->img(-1)->descriptor().dimensions()));
    line.setArgument("u_value", 1.0);
    for (Segment const& segment : segments) {
        line.setArgument("u_from", toPixel(segment.from));
        line.setArgument("u_to", toPixel(segment.to));
        line.compute(stencilTexture, box);
    }
    line.disable();
    m_stencil->setDirtyGl();
}

LabelPainter::Slab LabelPainter::sliceSlab(Eigen::Vector3d const& planeNormal,
                                           Eigen::Vector3d const& point) const {
    SharedImage const* labelFrame = m_labelMap->get(-1);
    Slab slab;
    // Stroke points live in the frame the views draw the image in: the world, or the image's own
    // centred frame when its matrix is ignored; texel centres are placed in the same one.
    Eigen::Matrix4d const toWorld =
        m_ignoreMatrix ? Eigen::Matrix4d::Identity() : m_labelMap->matrixToWorld();
    slab.textureToWorld = m_ignoreMatrix ? Eigen::Matrix4d(labelFrame->imageToTextureMatrix().inverse())
                                         : labelFrame->textureToWorldMatrix();
    slab.normal = planeNormal;
    if (slab.normal.squaredNorm() > 0.0) slab.normal.normalize();
    slab.point = point;
    // Half a voxel along the normal, measured along the image's own axes: a step of one voxel
    // along image axis k moves (M^T n)_k * spacing_k millimetres along the normal, so a plane that
    // follows the image's slices keeps exactly that slice's layer however the image is turned in
    // the world.
    Eigen::Vector3d const alongNormal = (toWorld.topLeftCorner<3, 3>().transpose() * slab.normal)
                                            .cwiseAbs()
                                            .cwiseProduct(labelFrame->descriptor().spacing);
    slab.halfThickness = std::max(0.5 * alongNormal.maxCoeff(), 0.0);
    return slab;
}

Eigen::AlignedBox3d LabelPainter::clipToSlab(Eigen::AlignedBox3d box, Slab const& slab,
                                             Eigen::Vector3i const& size) {
    // The signed distance from the plane is affine in pixel space: d(c) = g . c + d0, with texture
    // coordinates c / size. Per axis, bound c_k by the slab while the other axes range over the
    // box; a texel of margin on each side covers the shader's single precision.
    Eigen::Vector3d const g = (slab.normal.transpose() * slab.textureToWorld.topLeftCorner<3, 3>())
                                  .transpose()
                                  .cwiseQuotient(size.cast<double>());
    double const d0 = slab.normal.dot(slab.textureToWorld.block<3, 1>(0, 3) - slab.point);
    Eigen::AlignedBox3d const original = box;
    for (int k = 0; k < 3; ++k) {
        if (std::abs(g[k]) < 1e-12) continue;
        double othersLow = 0.0, othersHigh = 0.0;
        for (int j = 0; j < 3; ++j) {
            if (j == k) continue;
            othersLow += std::min(g[j] * original.min()[j], g[j] * original.max()[j]);
            othersHigh += std::max(g[j] * original.min()[j], g[j] * original.max()[j]);
        }
        double a = (-slab.halfThickness - d0 - othersHigh) / g[k];
        double b = (slab.halfThickness - d0 - othersLow) / g[k];
        if (a > b) std::swap(a, b);
        box.min()[k] = std::max(box.min()[k], std::floor(a) - 1.0);
        box.max()[k] = std::min(box.max()[k], std::ceil(b) + 1.0);
    }
    return box;
}

void LabelPainter::threshold(Eigen::AlignedBox3d const& box, std::optional<Slab> const& slab,
                             GlImage& stencilTexture) {
    GL::ImageProgram& program = *m_thresholdProgram;
    program.enable();
    program.setArgument("u_threshold", 0.5f);
    program.setArgument("u_stencil", stencilTexture);
    if (slab) {
        program.setArgument("u_sliceOnly", true);
        program.setArgument("u_textureToWorld", slab->textureToWorld);
        program.setArgument("u_sliceNormal", slab->normal);
        program.setArgument("u_slicePoint", slab->point);
        program.setArgument("u_halfThickness", float(slab->halfThickness));
    } else {
        program.setArgument("u_sliceOnly", false);
        program.setArgument("u_halfThickness", 0.0f);
    }
    program.compute(*m_resultTexture, box);
    program.unbindImages(true);
    program.disable();

    // The stencil now holds the final footprint inside the box and 0 outside it.
    Eigen::AlignedBox3i const texels = texelBox(box, stencilTexture);
    stencilTexture.update(*m_resultTexture, &texels);
    m_stencilWritten = texels;
    m_stencil->setDirtyGl();
    m_stencilCleared = false;
}

void LabelPainter::merge(Eigen::AlignedBox3d const& box, bool erase, GL::AbstractInclude const* maskInclude,
                         GlImage const& inputTexture, GlImage& labelTexture, GlImage const& stencilTexture) {
    GL::ImageProgram& program = *m_mergeProgram;
    program.enable();
    if (maskInclude) {
        maskInclude->setIncludeArguments(program);
        program.setArgument("u_inputImage", inputTexture);
    }
    // The merge reads the label map and writes a copy of the box, which then goes back into the
    // label map; texels outside the box are not touched.
    Eigen::AlignedBox3i const texels = texelBox(box, labelTexture);
    program.setArgument("u_label", float(m_label / 255.0));
    program.setArgument("u_erase", erase);
    program.setArgument("u_preserveLabels", m_preservedLabels.flags());
    program.setArgument("u_labelMap", labelTexture);
    program.setArgument("u_stencil", stencilTexture);
    program.compute(*m_resultTexture, box);
    program.unbindImages(true);
    program.disable();
    labelTexture.update(*m_resultTexture, &texels);
}

}  // namespace Kalvenor::Seg
