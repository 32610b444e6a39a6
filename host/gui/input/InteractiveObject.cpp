/*
 * Forwards a view's events to the manipulator and centres slice views on the paired object. Both
 * event paths tolerate missing parts, answering with an empty result or false.
 */
#include "host/gui/input/InteractiveObject.h"

#include "host/gui/input/Manipulator.h"
#include "host/gui/views/GlObject.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"

namespace Kalvenor {

InteractiveObject::InteractiveObject(GlObject* object, Manipulator* manipulator, bool takeOwnership)
    : m_object(object), m_manipulator(manipulator), m_owns(takeOwnership) {}

InteractiveObject::~InteractiveObject() {
    if (!m_owns) return;
    // The manipulator goes first, so the object still exists while the manipulator's destructor
    // runs. Either pointer may be null, which delete ignores.
    delete m_manipulator;
    delete m_object;
}

GUI::EventResult InteractiveObject::handleInputEvent(GUI::InputEvent const& event, GUI::View const& view) {
    return m_manipulator ? m_manipulator->handleInputEvent(event, view) : GUI::EventResult();
}

bool InteractiveObject::sceneEvent(QEvent* event, InteractiveView* view) {
    if (!m_manipulator || !view || !view->glView()) return false;
    return m_manipulator->sceneEvent(event, *view->glView());
}

bool InteractiveObject::goTo(DisplayWidgetMulti* display, Data*, int) {
    if (!display || !m_object) return false;
    Geometry::AlignedBox const bounds = m_object->bounds();
    if (bounds.isEmpty()) return false;
    // Every slice plane moves, keeping its orientation and zoom, so that it passes through the
    // object's centre (world coordinates) with the centre in the middle of the view.
    bool moved = false;
    for (InteractiveView* view : display->views(DisplayWidgetMulti::SliceViews)) {
        // The cast also yields null for a null GL view, so such views are skipped like those of
        // another class.
        auto* sliceView = dynamic_cast<GlSliceView*>(view->glView());
        if (!sliceView) continue;
        // This is a local copy: the new centre reaches the view only through setSlice.
        Slice slice = sliceView->glSlice().slice();
        slice.setCenter(bounds.center());
        sliceView->glSlice().setSlice(slice);
        moved = true;
    }
    // One repaint after the loop covers all the moved views.
    if (moved) display->update();
    return moved;
}

}  // namespace Kalvenor
