#pragma once

#include <vector>

#include "host/data/model/DataList.h"
#include "host/gui/views/LabelMapRendererFactory.h"
#include "host/gui/widgets/DisplayWidget.h"

namespace Kalvenor {

class Data;
class ImageView2D;
class ViewGroup;

/// The host's display: one 2D view, three slice views (axial, coronal, sagittal: `viewSlice(0..2)`)
/// and one 3D view, with one view group that holds the slice and 3D views. All views show the same
/// data.
///
/// View filters (`views`, `dataViews`): 0 every view; otherwise a combination of 1 (2D views),
/// 2 (slice views) and 4 (3D views). Views are listed 2D first, then slice, then 3D views.
class DisplayWidgetMulti : public DisplayWidget {
    Q_OBJECT
public:
    enum ViewFilter : int { AllViews = 0, Views2D = 1, SliceViews = 2, Views3D = 4 };

    explicit DisplayWidgetMulti(QWidget* parent = nullptr);
    ~DisplayWidgetMulti() override;

    int number2DViews() const { return int(m_views2D.size()); }
    /// Null for an index out of range (also for the other view getters).
    ImageView2D* view2D(int index) const;
    int numberSliceViews() const { return int(m_slice.size()); }
    InteractiveView* viewSlice(int index) const;
    int number3DViews() const { return int(m_views3D.size()); }
    InteractiveView* view3D(int index) const;
    int numberViewGroups() const { return int(m_groups.size()); }
    ViewGroup* viewGroup(int index) const;

    std::vector<InteractiveView*> views(int filter = AllViews) const;
    /// The views (of the filter) that show the data item.
    std::vector<InteractiveView*> dataViews(Data const* data, int filter = AllViews) const;
    /// Whether any view shows the data item.
    bool showsData(Data const* data) const;

    /// Shows the data in every view.
    void setVisibleData(DataList const& data);
    /// The 2D and slice views draw label maps through objects of this factory (see `GlSlice`); an
    /// empty one returns to grey drawing.
    void setLabelMapRendererFactory(LabelMapRendererFactory const& factory);
    DataList const& visibleData() const { return m_visibleData; }

    std::vector<InteractiveView*> allViews() const override { return views(AllViews); }

private:
    std::vector<ImageView2D*> m_views2D;
    std::vector<InteractiveView*> m_slice;
    std::vector<InteractiveView*> m_views3D;
    std::vector<ViewGroup*> m_groups;
    DataList m_visibleData;
};

}  // namespace Kalvenor
