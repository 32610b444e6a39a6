#include "host/gui/widgets/InteractiveViewAdapter.h"

#include "host/gui/views/InteractiveView.h"

namespace Kalvenor {

InteractiveViewAdapter::InteractiveViewAdapter(InteractiveView* view) : m_view(view) {}

GUI::View* InteractiveViewAdapter::guiView() const {
    return m_view.data();
}

GlView* InteractiveViewAdapter::view() const {
    return m_view ? m_view->glView() : nullptr;
}

void InteractiveViewAdapter::addObject(InteractiveObject* object) const {
    if (m_view) m_view->addObject(object);
}

void InteractiveViewAdapter::removeObject(InteractiveObject* object) const {
    if (m_view) m_view->removeObject(object);
}

std::vector<InteractiveObject*> InteractiveViewAdapter::interactions() const {
    return m_view ? m_view->interactions() : std::vector<InteractiveObject*>();
}

DataList InteractiveViewAdapter::visibleData() const {
    return m_view ? m_view->visibleData() : DataList();
}

void InteractiveViewAdapter::setVisibleData(DataList const& data) const {
    if (m_view) m_view->setVisibleData(data);
}

}  // namespace Kalvenor
