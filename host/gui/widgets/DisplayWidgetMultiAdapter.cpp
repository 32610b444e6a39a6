/*
 * Forwards calls to a display held by `QPointer`, which turns null when the display is destroyed.
 * Each forwarding method tests the pointer first, so a handle may outlive its display. Returned
 * views are wrapped in adapters too, so callers receive handles instead of raw pointers.
 */
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"

#include "host/gui/views/ImageView2D.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"

namespace Kalvenor {

namespace {

std::vector<InteractiveViewAdapter> adapt(std::vector<InteractiveView*> const& views) {
    // The iterator-range constructor builds one adapter from each view pointer and keeps the order
    // of the list.
    return std::vector<InteractiveViewAdapter>(views.begin(), views.end());
}

}  // namespace

DisplayWidgetMultiAdapter::DisplayWidgetMultiAdapter(DisplayWidgetMulti* display) : m_display(display) {}

std::vector<InteractiveViewAdapter> DisplayWidgetMultiAdapter::views(int filter) const {
    return m_display ? adapt(m_display->views(filter)) : std::vector<InteractiveViewAdapter>();
}

std::vector<InteractiveViewAdapter> DisplayWidgetMultiAdapter::dataViews(Data const* data, int filter) const {
    return m_display ? adapt(m_display->dataViews(data, filter)) : std::vector<InteractiveViewAdapter>();
}

int DisplayWidgetMultiAdapter::number2DViews() const {
    return m_display ? m_display->number2DViews() : 0;
}
int DisplayWidgetMultiAdapter::numberSliceViews() const {
    return m_display ? m_display->numberSliceViews() : 0;
}
int DisplayWidgetMultiAdapter::number3DViews() const {
    return m_display ? m_display->number3DViews() : 0;
}

ImageView2DAdapter DisplayWidgetMultiAdapter::view2D(int index) const {
    // A vanished display and an index out of range end the same way, as an adapter built from
    // null. `viewSlice` and `view3D` follow this pattern.
    return ImageView2DAdapter(m_display ? m_display->view2D(index) : nullptr);
}

InteractiveViewAdapter DisplayWidgetMultiAdapter::viewSlice(int index) const {
    return InteractiveViewAdapter(m_display ? m_display->viewSlice(index) : nullptr);
}

InteractiveViewAdapter DisplayWidgetMultiAdapter::view3D(int index) const {
    return InteractiveViewAdapter(m_display ? m_display->view3D(index) : nullptr);
}

void DisplayWidgetMultiAdapter::update() const {
    if (m_display) m_display->update();
}

}  // namespace Kalvenor
