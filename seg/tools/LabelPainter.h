#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/signals/SignalImpl.h"
#include "host/data/image/ImageDescriptor.h"
#include "seg/tools/LabelLock.h"

namespace Kalvenor {
class GlAnisotropicDiffusionFilter;
class GlImage;
class GlMask;
class GlSmoothingFilter;
class SharedImage;
class SharedImageSet;
namespace GL {
class AbstractInclude;
class Framebuffer;
class ImageProgram;
}  // namespace GL
}  // namespace Kalvenor

namespace Kalvenor::Seg {

/// The GPU brush engine: paints (or erases) one label value into the focused frame of a label map
/// along stroke segments given in world coordinates (millimetres).
///
/// The brush has a radius in pixels of the input image or in millimetres, an optional adaptiveness
/// to the input's intensities (normalised through its display window and level), an optional
/// smoothing of the footprint, an optional restriction to one slice plane, and a set of locked
/// label values that it never overwrites. Each paint runs these passes on the GPU: brush (once per
/// segment), footprint smoothing and centre line (only with adaptiveness and the filter on),
/// threshold with the slice restriction, and merge into the label map; the label map's frame is
/// then marked newer on the GPU side (`setDirtyGl`). A preview paint stops before the merge and
/// leaves the footprint in `stencil()`.
///
/// Pixel space: the texel grid of the input's focused frame, texel k covering [k, k + 1).
///
/// Threads: every operation that touches GL (the constructor, the destructor, `setCurrent`,
/// `clearStencil`, the filter setters and painting) runs on the thread that holds the host's GL
/// context, with the context current. No locks; not for concurrent use. Signals are emitted
/// synchronously on the calling thread.
class LabelPainter {
public:
    /// Two world points; a segment whose points coincide paints a single footprint.
    struct Segment {
        Eigen::Vector3d from;
        Eigen::Vector3d to;
    };

    /// Needs a current GL context: compiles the four programs.
    LabelPainter();
    ~LabelPainter();
    LabelPainter(LabelPainter const&) = delete;
    LabelPainter& operator=(LabelPainter const&) = delete;

    /// Emitted just before the stencil image is destroyed or replaced, and just after.
    SignalImpl<false> stencilAboutToReset;
    SignalImpl<false> stencilReset;
    /// Emitted by the setters (see each) and by `setCurrent`.
    SignalImpl<false> settingsChanged;

    /// The label value written by painting (not range-checked; stored as label / 255). Emits.
    void setLabel(int label);
    int label() const { return m_label; }

    /// Radius in pixels; values that are not positive (and NaN) give 0. Forgets the millimetre
    /// radius. Emits.
    void setRadiusPixels(float radius);
    /// The pixel radius, or the millimetre radius divided by the smallest spacing of the input's
    /// focused frame (z counts only for volumes); 0 without an input image.
    float radiusPixels() const;
    /// Radius in millimetres; like `setRadiusPixels` otherwise. Emits.
    void setRadiusMM(float radius);
    /// The millimetre radius, or the pixel radius times the smallest spacing; 0 without input.
    float radiusMM() const;

    /// Maps world points to pixels without the input's matrix (images drawn in their own centred
    /// frame). Emits only when it changes.
    void setIgnoreMatrix(bool ignore);
    bool isMatrixIgnored() const { return m_ignoreMatrix; }

    /// 0 to 1 (clamped; NaN gives 1): how much the footprint follows the image intensities. Emits.
    void setAdaptiveness(float adaptiveness);
    float adaptiveness() const { return m_adaptiveness; }

    /// Normalise intensities with the input's display window and level (`DisplayOptions2d`, added
    /// to the input when it has none) instead of taking them as they are. Emits.
    void setUseWindowLevel(bool use);
    bool useWindowLevel() const { return m_useWindowLevel; }
    /// Take the reference intensity along the whole segment instead of at its end. Emits.
    void setSampleOnPath(bool sample);
    bool sampleOnPath() const { return m_sampleOnPath; }

    /// Smooth the footprint (only while adaptiveness is above 0). Emits only when it changes.
    void setFilter(bool filter);
    bool filter() const { return m_filter; }
    /// Kernel size of the footprint smoothing. Emits only when it changes.
    void setFilterKernelSize(int size);
    int filterKernelSize() const { return m_filterKernelSize; }
    /// Feed the brush an edge-preserving filtered copy of the input. Emits only when it changes.
    void setFilterInput(bool filter);
    bool filterInput() const { return m_filterInput; }
    /// Iterations of that input filter; the filtered copy is recomputed. Emits only when it changes.
    void setFilterInputIterations(int iterations);
    int filterInputIterations() const { return m_filterInputIterations; }
    /// Creates the input filter when it does not exist yet.
    void createFilterInputProgram();

    /// Locks (or unlocks) a label value: painting leaves texels holding it untouched. Emits.
    void setPreserveLabel(unsigned char value, bool preserve);
    bool preserveLabel(unsigned char value) const { return m_preservedLabels.locked(value); }

    /// Aims the painter at an image and its label map (both or neither; not owned, kept alive by
    /// the caller while current). The focused frames must agree in dimensions and spacing, and the
    /// label map must be of modality LABEL, unsigned 8-bit and single-channel; otherwise the call
    /// is refused with a warning in "LabelPainter", returns false and changes nothing. Emits on
    /// success.
    bool setCurrent(SharedImageSet const* image, SharedImageSet* labelMap);
    SharedImageSet const* inputImage() const { return m_input; }
    SharedImageSet* labelMap() const { return m_labelMap; }

    /// The footprint of the last paint: a single-channel unsigned 8-bit image (1 inside, 0
    /// outside) shaped like the label map's focused frame, placed like the input's focused frame.
    /// Null before the first paint and after `setCurrent(nullptr, nullptr)`.
    SharedImage* stencil() const { return m_stencil.get(); }
    /// Blanks the stencil (unless it is known to be blank already).
    void clearStencil();

    /// Paints the one segment from `from` to `to` (world coordinates); see `paintSegments`.
    bool paint(Eigen::Vector3d const& from, Eigen::Vector3d const& to, bool erase, bool preview,
               std::optional<Eigen::Vector3d> planeNormal = std::nullopt);
    /// Paints the segments into the label map's focused frame. `erase` writes 0 instead of the
    /// label; `preview` stops once the stencil holds the footprint and leaves the label map as it
    /// is; `planeNormal` (volumes only; ignored for inputs of one slice) restricts painting to the
    /// voxel layer of the plane through the first segment's `from`.
    ///
    /// True when at least one segment was in reach of the frame and painted. False without
    /// targets or segments (silently), when the focused frames differ in index or dimensions, or
    /// for a zero plane normal (logged as errors in "LabelPainter"), and when every segment lies
    /// out of reach (the label map is then unchanged and the stencil blank).
    ///
    /// A radius of 0 paints exactly the texels that each segment passes through.
    bool paintSegments(std::vector<Segment> const& segments, bool erase, bool preview,
                       std::optional<Eigen::Vector3d> planeNormal = std::nullopt);

private:
    struct PixelGeometry;
    /// The slab of a slice restriction: texels whose centre lies within `halfThickness` of the
    /// plane through `point` with unit `normal` (the frame of `textureToWorld`).
    struct Slab {
        Eigen::Matrix4d textureToWorld = Eigen::Matrix4d::Identity();
        Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
        Eigen::Vector3d point = Eigen::Vector3d::Zero();
        double halfThickness = 0.0;
    };

    float smallestSpacing() const;
    std::string programDefines() const;
    void releaseStencil();
    /// World point (millimetres) to the input's pixel space; z is 0 for inputs of one slice.
    Eigen::Vector3d toPixel(Eigen::Vector3d const& world) const;
    /// Whether the brush around the segment from p to q (pixel space) can reach the frame.
    static bool inReach(Eigen::Vector3d const& p, Eigen::Vector3d const& q, PixelGeometry const& geometry);
    /// The pixel-space box (whole numbers) holding the footprint of the segment from p to q.
    static Eigen::AlignedBox3d segmentBox(Eigen::Vector3d const& p, Eigen::Vector3d const& q,
                                          PixelGeometry const& geometry);
    void setWindowLevel(ImageDescriptor const& inputDescriptor);
    void prepareFilteredInput();
    void smoothFootprint(std::vector<Segment> const& segments, Eigen::AlignedBox3d const& box,
                         GlImage& stencilTexture);
    Slab sliceSlab(Eigen::Vector3d const& planeNormal, Eigen::Vector3d const& point) const;
    /// The part of a pixel-space box that can hold texels of the slab (with a texel of margin).
    static Eigen::AlignedBox3d clipToSlab(Eigen::AlignedBox3d box, Slab const& slab,
                                          Eigen::Vector3i const& size);
    void threshold(Eigen::AlignedBox3d const& box, std::optional<Slab> const& slab, GlImage& stencilTexture);
    void merge(Eigen::AlignedBox3d const& box, bool erase, GL::AbstractInclude const* maskInclude,
               GlImage const& inputTexture, GlImage& labelTexture, GlImage const& stencilTexture);

    SharedImageSet const* m_input = nullptr;
    SharedImageSet* m_labelMap = nullptr;
    GlMask* m_maskOverride = nullptr;
    int m_label = 1;
    std::optional<float> m_radiusPixels = 5.0f;
    std::optional<float> m_radiusMM;
    float m_adaptiveness = 0.0f;
    bool m_ignoreMatrix = false;
    bool m_filter = true;
    bool m_filterInput = false;
    int m_filterInputIterations = 50;
    int m_filterKernelSize = 9;
    bool m_useWindowLevel = true;
    bool m_sampleOnPath = true;
    LabelLock m_preservedLabels;
    std::unique_ptr<GlImage> m_filteredInput;
    std::unique_ptr<GlImage> m_filterTexture;
    std::unique_ptr<SharedImage> m_stencil;
    std::unique_ptr<GlImage> m_resultTexture;
    std::unique_ptr<GlImage> m_pingTexture;
    std::unique_ptr<GL::Framebuffer> m_framebuffer;
    bool m_stencilCleared = false;
    /// Texels of the stencil and of the filter texture that may differ from zero.
    Eigen::AlignedBox3i m_stencilWritten;
    Eigen::AlignedBox3i m_filterWritten;
    std::unique_ptr<GlAnisotropicDiffusionFilter> m_inputFilter;
    int m_filteredInputFrame = -1;
    std::unique_ptr<GL::ImageProgram> m_brushProgram;
    std::unique_ptr<GlSmoothingFilter> m_stencilFilter;
    std::unique_ptr<GL::ImageProgram> m_thresholdProgram;
    std::unique_ptr<GL::ImageProgram> m_drawLineProgram;
    std::unique_ptr<GL::ImageProgram> m_mergeProgram;
};

}  // namespace Kalvenor::Seg
