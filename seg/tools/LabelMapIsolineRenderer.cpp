/*
 * Checks whether a data list can be outlined, then ties an isoline renderer to the label map's
 * colour component and to the views that draw it. Colours are read once at construction and again
 * on each change signal. Views get only a raw pointer to the renderer, so the list of remembered
 * views drives the clean-up.
 */
#include "seg/tools/LabelMapIsolineRenderer.h"

#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/InteractiveView.h"

namespace Kalvenor {

bool LabelMapIsolineRenderer::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    std::vector<SharedImageSet*> const images = data.getImages(0, 0);
    // The image set must be the list's own entry, not merely an image reachable through it.
    if (images.size() != 1 || static_cast<Data*>(images.front()) != data[0]) return false;
    SharedImageSet const& labelMap = *images.front();
    if (labelMap.size() != 1 || labelMap.modality() != Data::LABEL) return false;
    Image const* frame = labelMap.img(-1);
    if (!frame || frame->pixelType() != UnsignedByte) return false;
    if (algorithm) *algorithm = new LabelMapIsolineRenderer(labelMap);
    return true;
}

LabelMapIsolineRenderer::LabelMapIsolineRenderer(SharedImageSet const& labelMap)
    : Algorithm(DataList({const_cast<SharedImageSet*>(&labelMap)})),
      m_renderer(std::make_unique<GlIsolineRenderer>(labelMap.get(-1))),
      m_labelMap(&labelMap) {
    // The label map is taken as const, but the colours need a component to follow.
    auto& components = const_cast<SharedImageSet&>(labelMap).components();
    LabelDataComponent* component = components.get<LabelDataComponent>();
    if (!component) component = components.add(std::make_unique<LabelDataComponent>(labelMap));
    component->changedSignal.connect(this, [this](LabelDataComponent* changed) {
        if (changed) getColormapFromLDC(*changed);
    });
    // The signal reports later changes only, so the present colours are fetched here.
    getColormapFromLDC(*component);
}

LabelMapIsolineRenderer::~LabelMapIsolineRenderer() {
    // No view may keep drawing a renderer that is gone, whoever closed the panel (or did not).
    for (InteractiveViewAdapter const& view : m_views)
        if (GlView* glView = view.view()) glView->removeObject(m_renderer.get());
    // Freed only after the loop, while no remembered view still holds the pointer.
    m_renderer.reset();
}

void LabelMapIsolineRenderer::getColormapFromLDC(LabelDataComponent const& component) {
    SharedImage const* colormap = component.colormap2d();
    auto const* table = colormap ? dynamic_cast<TypedImage<float> const*>(colormap->mem()) : nullptr;
    if (!table || table->width() < 1 || table->channels() < 4) return;
    std::vector<Eigen::Vector4f> colors;
    // Entry 0 is skipped, so label L ends up at index L - 1: a table of width 4 gives three
    // colours, for labels 1 to 3.
    for (int label = 1; label < table->width(); ++label)
        colors.emplace_back(table->value(label, 0, 0, 0), table->value(label, 0, 0, 1),
                            table->value(label, 0, 0, 2), table->value(label, 0, 0, 3));
    m_renderer->setColors(std::move(colors));
}

void LabelMapIsolineRenderer::addToView(InteractiveView* view) {
    if (!view || !view->glView()) return;
    view->glView()->addObject(m_renderer.get());
    InteractiveViewAdapter const adapter(view);
    // A view added again is remembered once, so the destructor visits it once.
    if (std::find(m_views.begin(), m_views.end(), adapter) == m_views.end()) m_views.push_back(adapter);
}

}  // namespace Kalvenor
