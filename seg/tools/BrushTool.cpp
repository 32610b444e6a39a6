#include "seg/tools/BrushTool.h"

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"
#include "host/gl/context/Context.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/Brush.h"
#include "seg/tools/LabelPainter.h"
#include "seg/tools/Utils.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "Seg.BrushTool";

/// The host's GL context, current on this thread; null when there is none.
GL::Context* currentContext() {
    GL::Context* context = GL::Context::global();
    return context && context->makeCurrent() ? context : nullptr;
}

}  // namespace

BrushTool::BrushTool() = default;

BrushTool::~BrushTool() {
    deactivate();
}

std::optional<BrushTool::Targets> BrushTool::targetsOf(DataList const& data) {
    std::vector<SharedImageSet*> const images = data.getImages();
    if (data.size() != 2 || images.size() != 2) return std::nullopt;
    bool const firstIsLabelMap = images[0]->modality() == Data::LABEL;
    Targets targets{images[firstIsLabelMap ? 1 : 0], images[firstIsLabelMap ? 0 : 1]};
    if (targets.image->modality() == Data::LABEL) return std::nullopt;
    if (isCompatibleLabelMap(*targets.image, *targets.labelMap, false) != 0) return std::nullopt;
    return targets;
}

bool BrushTool::isCompatible(DataList const& data) const {
    return targetsOf(data).has_value();
}

bool BrushTool::activate(DataList const& data, DisplayWidgetMulti& display) {
    if (isActive()) return false;
    std::optional<Targets> const targets = targetsOf(data);
    if (!targets) return false;
    if (!currentContext()) {
        KALVENOR_LOG(Log::Error, kCategory, "The brush needs OpenGL: " + GL::Context::lastError());
        return false;
    }
    auto painter = std::make_unique<LabelPainter>();
    if (!painter->setCurrent(targets->image, targets->labelMap)) return false;
    m_painter = std::move(painter);
    m_brush = std::make_unique<Brush>(*m_painter, DisplayWidgetMultiAdapter(&display));
    // A stroke in a slice view changes the slice the user looks at, not a ball of slices around it.
    m_brush->setPaintIn2D(true);
    m_brush->enable();
    return true;
}

void BrushTool::deactivate() {
    if (!m_brush && !m_painter) return;
    // The painter's textures and programs go with the context current.
    currentContext();
    m_brush.reset();
    m_painter.reset();
}

}  // namespace Kalvenor::Seg
