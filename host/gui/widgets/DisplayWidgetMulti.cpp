/*
 * Builds the fixed set of views, arranges them in a grid and passes data and settings on to them.
 * The constructor fills one list per kind of view, and `views` joins those lists according to a
 * filter. The other operations loop over that result, so they share its order. Views and group are
 * children of this widget, which deletes them.
 */
#include "host/gui/widgets/DisplayWidgetMulti.h"

#include <QGridLayout>

#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/GlVolumeView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/views/ViewGroup.h"

namespace Kalvenor {

namespace {

// Checks the sign first, because a negative index cast to `std::size_t` would become huge. With
// three slice views, index 2 gives the last one and index 3 gives null.
template <typename T>
T* at(std::vector<T*> const& list, int index) {
    return index >= 0 && index < int(list.size()) ? list[std::size_t(index)] : nullptr;
}

}  // namespace

DisplayWidgetMulti::DisplayWidgetMulti(QWidget* parent) : DisplayWidget(parent) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    m_views2D.push_back(new ImageView2D(this));
    // This order fixes both the `viewSlice` indices and the grid columns below.
    for (auto orientation : {GlSliceView::Axial, GlSliceView::Coronal, GlSliceView::Sagittal})
        m_slice.push_back(new InteractiveView(std::make_unique<GlSliceView>(orientation), this));
    m_views3D.push_back(new InteractiveView(std::make_unique<GlVolumeView>(), this));

    // The 2D view stays outside the group, so objects added to the group do not reach it.
    auto* group = new ViewGroup(this);
    for (InteractiveView* view : m_slice) group->addView(view);
    for (InteractiveView* view : m_views3D) group->addView(view);
    m_groups.push_back(group);

    // Slice views on top, the 2D view and the wider 3D view below.
    for (int i = 0; i < 3; ++i) layout->addWidget(m_slice[std::size_t(i)], 0, i);
    layout->addWidget(m_views2D.front(), 1, 0);
    // Spans one row and two columns, filling the space beside the 2D view.
    layout->addWidget(m_views3D.front(), 1, 1, 1, 2);
}

DisplayWidgetMulti::~DisplayWidgetMulti() = default;

ImageView2D* DisplayWidgetMulti::view2D(int index) const {
    return at(m_views2D, index);
}
InteractiveView* DisplayWidgetMulti::viewSlice(int index) const {
    return at(m_slice, index);
}
InteractiveView* DisplayWidgetMulti::view3D(int index) const {
    return at(m_views3D, index);
}
ViewGroup* DisplayWidgetMulti::viewGroup(int index) const {
    return at(m_groups, index);
}

std::vector<InteractiveView*> DisplayWidgetMulti::views(int filter) const {
    std::vector<InteractiveView*> result;
    // `AllViews` is 0 and has no bit to test, hence the separate comparison. A filter of 5 (1 + 4)
    // gives the 2D view followed by the 3D view; a filter with none of the known bits gives an
    // empty list.
    if (filter == AllViews || (filter & Views2D))
        result.insert(result.end(), m_views2D.begin(), m_views2D.end());
    if (filter == AllViews || (filter & SliceViews))
        result.insert(result.end(), m_slice.begin(), m_slice.end());
    if (filter == AllViews || (filter & Views3D))
        result.insert(result.end(), m_views3D.begin(), m_views3D.end());
    return result;
}

std::vector<InteractiveView*> DisplayWidgetMulti::dataViews(Data const* data, int filter) const {
    std::vector<InteractiveView*> result;
    for (InteractiveView* view : views(filter))
        if (view->showsData(data)) result.push_back(view);
    return result;
}

bool DisplayWidgetMulti::showsData(Data const* data) const {
    return !dataViews(data).empty();
}

void DisplayWidgetMulti::setLabelMapRendererFactory(LabelMapRendererFactory const& factory) {
    for (InteractiveView* view : allViews())
        if (auto* sliceView = dynamic_cast<GlSliceView*>(view->glView()))
            sliceView->setLabelMapRendererFactory(factory);
    update();
}

void DisplayWidgetMulti::setVisibleData(DataList const& data) {
    // The copy serves `visibleData()`; the views receive the list separately and are repainted
    // once all of them have it.
    m_visibleData = data;
    for (InteractiveView* view : allViews()) view->setVisibleData(data);
    update();
}

}  // namespace Kalvenor
