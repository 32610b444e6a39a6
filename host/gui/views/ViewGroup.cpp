/*
 * Keeps a set of views and two sets of objects in step. A view that joins is handed the objects
 * collected so far, an added object goes to the current views, and removal undoes both. The sets
 * act as gates: a repeated add, or the removal of an unknown item, returns before a view is
 * touched.
 */
#include "host/gui/views/ViewGroup.h"

#include <algorithm>

#include "host/gui/views/GlView.h"
#include "host/gui/views/InteractiveView.h"

namespace Kalvenor {

namespace {

template <typename T>
bool addOnce(std::vector<T>& list, T const& value) {
    if (std::find(list.begin(), list.end(), value) != list.end()) return false;
    list.push_back(value);
    return true;
}

template <typename T>
bool removeAll(std::vector<T>& list, T const& value) {
    auto const end = std::remove(list.begin(), list.end(), value);
    // Must be read before `erase`, which invalidates the iterator that `std::remove` returned.
    bool const found = end != list.end();
    list.erase(end, list.end());
    return found;
}

}  // namespace

ViewGroup::ViewGroup(QObject* parent) : QObject(parent) {}
ViewGroup::~ViewGroup() = default;

void ViewGroup::addView(InteractiveView* view) {
    if (!view || !addOnce(m_views, QPointer<InteractiveView>(view))) return;
    // A `GlObject` goes through `glView()`, which is skipped when null; an `InteractiveObject`
    // goes to the view itself.
    for (GlObject* object : m_objects.items())
        if (view->glView()) view->glView()->addObject(object);
    for (InteractiveObject* object : m_interactiveObjects.items()) view->addObject(object);
}

void ViewGroup::removeView(InteractiveView* view) {
    if (!view || !removeAll(m_views, QPointer<InteractiveView>(view))) return;
    for (GlObject* object : m_objects.items())
        if (view->glView()) view->glView()->removeObject(object);
    for (InteractiveObject* object : m_interactiveObjects.items()) view->removeObject(object);
}

// A destroyed view leaves a null `QPointer` in `m_views`, which is skipped here. The result is a
// separate list, so a loop over it stays valid if a call on a view changes the group.
std::vector<InteractiveView*> ViewGroup::views() const {
    std::vector<InteractiveView*> views;
    for (auto const& view : m_views)
        if (view) views.push_back(view);
    return views;
}

void ViewGroup::addObject(GlObject* object) {
    if (!object || !m_objects.add(object)) return;
    for (InteractiveView* view : views())
        if (view->glView()) view->glView()->addObject(object);
}

void ViewGroup::removeObject(GlObject* object) {
    if (!object || !m_objects.remove(object)) return;
    for (InteractiveView* view : views())
        if (view->glView()) view->glView()->removeObject(object);
}

void ViewGroup::addObject(InteractiveObject* object) {
    if (!object || !m_interactiveObjects.add(object)) return;
    for (InteractiveView* view : views()) view->addObject(object);
}

void ViewGroup::removeObject(InteractiveObject* object) {
    if (!object || !m_interactiveObjects.remove(object)) return;
    for (InteractiveView* view : views()) view->removeObject(object);
}

void ViewGroup::update() {
    for (InteractiveView* view : views()) view->update();
}

}  // namespace Kalvenor
