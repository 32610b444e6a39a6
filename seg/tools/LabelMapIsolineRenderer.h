#pragma once

#include <memory>
#include <vector>

#include "host/core/signals/SignalReceiver.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/InteractiveViewAdapter.h"
#include "seg/tools/GlIsolineRenderer.h"

namespace Kalvenor {

class LabelDataComponent;
class SharedImageSet;

/// Shows an existing single-frame label map as coloured outlines in the 2D and slice views. A
/// display-only algorithm: it owns a `GlIsolineRenderer` on the label map's frame whose colours follow
/// the label colours of the map's `LabelDataComponent` (one is added when the map has none), and
/// `compute()` does nothing. Its panel (`LabelMapIsolineRendererController`) puts the renderer into the
/// views; the renderer leaves every view it was put into when the algorithm is destroyed.
///
/// GUI thread only, with the GL context current (the renderer makes GL objects when it is created and
/// when its colours change).
class LabelMapIsolineRenderer : public Algorithm, public SignalReceiver {
public:
    /// True for a list of exactly one image set of one unsigned 8-bit frame of modality LABEL; then,
    /// with `algorithm` given, a new algorithm on it (owned by the caller).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// The label map must outlive the algorithm; it gains a `LabelDataComponent` when it has none.
    explicit LabelMapIsolineRenderer(SharedImageSet const& labelMap);
    ~LabelMapIsolineRenderer() override;

    /// Nothing to compute; the status stays untouched.
    void compute() override {}

    SharedImageSet const* image() const { return m_labelMap; }
    GlIsolineRenderer& renderer() { return *m_renderer; }

    /// Outlines label L (1 and above) in entry L of the component's 2D colour map; label 0 stays
    /// transparent. A colour map that is not a float image, or has no entries, changes nothing.
    void getColormapFromLDC(LabelDataComponent const& component);

    /// Puts the renderer into the view's GL view and remembers the view, so that the renderer can
    /// leave it again when the algorithm goes.
    void addToView(InteractiveView* view);

private:
    std::unique_ptr<GlIsolineRenderer> m_renderer;
    SharedImageSet const* m_labelMap;
    std::vector<InteractiveViewAdapter> m_views;
};

}  // namespace Kalvenor
