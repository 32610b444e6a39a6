#include "seg/tools/LabelMapOverlay.h"

#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImageSet.h"

namespace Kalvenor::Seg {

LabelMapOverlay::LabelMapOverlay(SharedImageSet& labelMap) : m_labelMap(labelMap) {
    m_renderer.setOpacity(defaultOpacity);
}

LabelMapOverlay::~LabelMapOverlay() = default;

void LabelMapOverlay::draw(GlView const& view) {
    if (!visible()) return;
    // Only a changed frame is handed over: the renderer recompiles when the frame's dimension does.
    if (SharedImage const* frame = m_labelMap.get(-1); frame != m_renderer.labelMap())
        m_renderer.setLabelMap(frame);
    m_renderer.setLabelDataComponent(m_labelMap.components().get<LabelDataComponent>());
    m_renderer.draw(view);
}

Geometry::AlignedBox LabelMapOverlay::bounds() const {
    return {};
}

}  // namespace Kalvenor::Seg
