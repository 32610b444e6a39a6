#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "host/data/geometry/Slice.h"
#include "host/data/image/VoxelSlice.h"
#include "host/gui/views/GlObject.h"
#include "host/gui/views/LabelMapRendererFactory.h"

namespace Kalvenor {

class GlSliceRendererImage;
class GlSliceView;
class SharedImageSet;

/// The plane a slice view shows and the renderers that draw data on it. Its `matrix()` is the
/// slice's frame (columns: in-plane x, in-plane y, normal, centre; slice to world).
///
/// Image sets are drawn in grey values (`GlSliceRendererImage`), in the order given. With a label
/// map renderer factory, label maps (modality LABEL) are drawn by the objects it makes instead,
/// after all images, so that labels lie over whatever image they are shown with.
class GlSlice : public GlObject {
public:
    explicit GlSlice(GlSliceView* view = nullptr);
    ~GlSlice() override;

    Slice const& slice() const { return m_slice; }
    /// Takes a changed slice; the view keeps it fitted to its viewport and repaints.
    void setSlice(Slice const& slice);

    void setMatrix(Eigen::Matrix4d const& matrix) override;
    Eigen::Matrix4d matrix() const override { return m_slice.matrix(); }

    /// The slice of voxels of the image data (its focused frame) that the plane shows, by the rule
    /// of `VoxelSlice`: the image's renderers, the label maps' and the editing tools all go by it.
    /// Without image data there is none.
    std::optional<VoxelSlice> voxelSlice() const { return voxelSlice(m_slice); }
    /// The same for another plane through the same image data.
    std::optional<VoxelSlice> voxelSlice(Slice const& plane) const;
    /// Index of the image slice the plane shows (see `voxelSlice`; it lies outside the image when
    /// the plane does); 0 without image data.
    int currentSlice() const;
    /// The plane as drawn: moved along its normal onto the centre of the slice it shows, so that
    /// a plane between two layers of voxels shows one of them whole and not a blend of both. The
    /// plane itself without image data.
    Slice shownSlice() const;

    /// Renderers that draw on the plane, in drawing order: images, then label maps.
    std::vector<GlObject*> activeRenderers() const;
    /// The image set of the first image renderer, else the first label map drawn by a label map
    /// renderer; null without either.
    SharedImageSet* imageData() const;
    /// One renderer per image set, in order; renderers of sets still listed are kept.
    void setImages(std::vector<SharedImageSet*> const& images);

    /// Label maps are drawn by objects of this factory from now on (an empty one: in grey); the
    /// renderers of the shown sets are made anew.
    void setLabelMapRendererFactory(LabelMapRendererFactory factory);

    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlSlice"; }

private:
    friend class GlSliceView;
    /// Stores the slice without telling the view (the view's own fitting).
    void storeSlice(Slice const& slice) { m_slice = slice; }

    struct LabelMapRenderer {
        SharedImageSet* labelMap;
        std::unique_ptr<GlObject> renderer;
    };

    GlSliceView* m_view;
    Slice m_slice;
    /// The sets last given to `setImages`, in order.
    std::vector<SharedImageSet*> m_images;
    std::vector<std::unique_ptr<GlSliceRendererImage>> m_renderers;
    LabelMapRendererFactory m_labelMapFactory;
    std::vector<LabelMapRenderer> m_labelMapRenderers;
};

}  // namespace Kalvenor
