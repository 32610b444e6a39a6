#include "host/gui/views/GlSlice.h"

#include <algorithm>
#include <cmath>

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gui/views/GlSliceRendererImage.h"
#include "host/gui/views/GlSliceView.h"

namespace Kalvenor {

GlSlice::GlSlice(GlSliceView* view) : m_view(view) {}

GlSlice::~GlSlice() = default;

void GlSlice::setSlice(Slice const& slice) {
    m_slice = slice;
    if (m_view) m_view->sliceChanged();
}

void GlSlice::setMatrix(Eigen::Matrix4d const& matrix) {
    Slice changed = m_slice;
    changed.setMatrix(matrix);
    setSlice(changed);
}

int GlSlice::currentSlice() const {
    SharedImageSet const* data = imageData();
    if (!data || !data->img(-1)) return 0;
    // The plane in the image's centred frame: the normal's largest share picks the axis, and the
    // origin's coordinate along it (through the absolute normal) gives the position on that axis.
    Eigen::Matrix4d const m = data->matrix() * matrix();
    int const axis = Slice(m, 0.0, 0.0).axisClosest();
    ImageDescriptor const& descriptor = data->img(-1)->descriptor();
    Eigen::Vector3i const size = descriptor.dimensions();
    double const position =
        std::abs(m(0, 2)) * m(0, 3) + std::abs(m(1, 2)) * m(1, 3) + std::abs(m(2, 2)) * m(2, 3);
    return int(std::floor(position / descriptor.spacing[axis] + 0.5 * size[axis] - 0.5 + 0.5));
}

std::vector<GlObject*> GlSlice::activeRenderers() const {
    std::vector<GlObject*> renderers;
    for (auto const& renderer : m_renderers) renderers.push_back(renderer.get());
    return renderers;
}

SharedImageSet* GlSlice::imageData() const {
    return m_renderers.empty() ? nullptr : m_renderers.front()->image();
}

void GlSlice::setImages(std::vector<SharedImageSet*> const& images) {
    std::vector<std::unique_ptr<GlSliceRendererImage>> renderers;
    for (SharedImageSet* image : images) {
        if (!image) continue;
        auto kept = std::find_if(m_renderers.begin(), m_renderers.end(), [image](auto const& renderer) {
            return renderer && renderer->image() == image;
        });
        renderers.push_back(kept != m_renderers.end() ? std::move(*kept)
                                                      : std::make_unique<GlSliceRendererImage>(image));
    }
    m_renderers = std::move(renderers);
}

void GlSlice::draw(GlView const& view) {
    if (!visible()) return;
    for (auto const& renderer : m_renderers) renderer->draw(view);
}

}  // namespace Kalvenor
