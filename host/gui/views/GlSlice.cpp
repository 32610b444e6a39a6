/*
 * Holds the plane of a slice view and owns the renderers that draw on it. A changed plane is
 * stored and then reported to the view, which writes back a fitted version without a second
 * report. The first image renderer, or else the first label map, decides which voxel grid the
 * plane is matched against, and drawing, slice index and scrolling share that match. Image sets
 * are referred to by plain pointers and are not owned here.
 */
#include "host/gui/views/GlSlice.h"

#include <algorithm>

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gui/views/GlSliceRendererImage.h"
#include "host/gui/views/GlSliceView.h"

namespace Kalvenor {

GlSlice::GlSlice(GlSliceView* view) : m_view(view) {}

// Members are destroyed in reverse order of declaration, so the label map renderers go before the
// factory that made them.
GlSlice::~GlSlice() = default;

void GlSlice::setSlice(Slice const& slice) {
    m_slice = slice;
    // The slice must be stored before this call, because the view reads it back from here. Without
    // a view it simply stays as given.
    if (m_view) m_view->sliceChanged();
}

void GlSlice::setMatrix(Eigen::Matrix4d const& matrix) {
    // Working on a copy sends the change through setSlice, so the view hears of it.
    Slice changed = m_slice;
    changed.setMatrix(matrix);
    setSlice(changed);
}

std::optional<VoxelSlice> GlSlice::voxelSlice(Slice const& plane) const {
    SharedImageSet const* data = imageData();
    SharedImage const* frame = data ? data->get(-1) : nullptr;
    if (!frame) return std::nullopt;
    // An image drawn in its own centred frame (its matrix ignored) is placed there for the rule too.
    bool const ignoreMatrix = !m_renderers.empty() && m_renderers.front()->ignoreMatrix();
    return VoxelSlice(frame->descriptor(), ignoreMatrix ? Eigen::Matrix4d::Identity() : frame->matrix(),
                      plane.matrix());
}

int GlSlice::currentSlice() const {
    std::optional<VoxelSlice> const shown = voxelSlice();
    return shown ? shown->index() : 0;
}

Slice GlSlice::shownSlice() const {
    Slice shown = m_slice;
    // Only the returned copy is moved. The stored plane keeps its exact position, so scroll steps
    // smaller than a slice can add up.
    if (std::optional<VoxelSlice> const voxels = voxelSlice(); voxels && voxels->valid())
        shown.setCenter(voxels->centreOnSlice(voxels->index()));
    return shown;
}

// The pointers stay owned by this object; they end when their set is no longer listed or the
// factory is replaced.
std::vector<GlObject*> GlSlice::activeRenderers() const {
    std::vector<GlObject*> renderers;
    for (auto const& renderer : m_renderers) renderers.push_back(renderer.get());
    for (auto const& labels : m_labelMapRenderers) renderers.push_back(labels.renderer.get());
    return renderers;
}

SharedImageSet* GlSlice::imageData() const {
    if (!m_renderers.empty()) return m_renderers.front()->image();
    return m_labelMapRenderers.empty() ? nullptr : m_labelMapRenderers.front().labelMap;
}

void GlSlice::setImages(std::vector<SharedImageSet*> const& images) {
    m_images = images;
    std::vector<std::unique_ptr<GlSliceRendererImage>> renderers;
    std::vector<LabelMapRenderer> labelMapRenderers;
    for (SharedImageSet* image : images) {
        if (!image) continue;
        // Label maps reach the grey renderers below when there is no factory or when it returns
        // null for them.
        if (m_labelMapFactory && image->modality() == Data::LABEL) {
            auto kept =
                std::find_if(m_labelMapRenderers.begin(), m_labelMapRenderers.end(),
                             [image](LabelMapRenderer const& labels) { return labels.labelMap == image; });
            if (kept != m_labelMapRenderers.end()) {
                labelMapRenderers.push_back(std::move(*kept));
                continue;
            }
            if (std::unique_ptr<GlObject> renderer = m_labelMapFactory(*image)) {
                labelMapRenderers.push_back({image, std::move(renderer)});
                continue;
            }
        }
        // A renderer already moved to the new list leaves a null behind, so the check lets a set
        // listed twice get a second renderer instead of dereferencing that null.
        auto kept = std::find_if(m_renderers.begin(), m_renderers.end(), [image](auto const& renderer) {
            return renderer && renderer->image() == image;
        });
        renderers.push_back(kept != m_renderers.end() ? std::move(*kept)
                                                      : std::make_unique<GlSliceRendererImage>(image));
    }
    // Replacing the lists destroys the renderers of sets that are no longer shown.
    m_renderers = std::move(renderers);
    m_labelMapRenderers = std::move(labelMapRenderers);
}

void GlSlice::setLabelMapRendererFactory(LabelMapRendererFactory factory) {
    // The old factory's objects go before the factory that made them.
    m_renderers.clear();
    m_labelMapRenderers.clear();
    m_labelMapFactory = std::move(factory);
    // Passes a copy because setImages assigns to m_images while its argument is a reference. The
    // image renderers are new too, so an ignoreMatrix flag set on an old one is not carried over.
    setImages(std::vector<SharedImageSet*>(m_images));
}

void GlSlice::draw(GlView const& view) {
    if (!visible()) return;
    for (auto const& renderer : m_renderers) renderer->draw(view);
    for (auto const& labels : m_labelMapRenderers) labels.renderer->draw(view);
}

}  // namespace Kalvenor
