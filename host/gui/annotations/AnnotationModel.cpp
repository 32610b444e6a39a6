/*
 * Owns the annotations and keeps the display's views in step with them. Adding an annotation,
 * changing the display and a view's `visibleDataChanged` all end in `syncView`, which compares
 * where each annotation should be with where it is and fixes the difference. Removal, whether
 * asked for, caused by a data item's destruction or by the model's own, goes through `remove`, so
 * views and listeners are told the same way each time. Data items are held as plain pointers, so
 * `watch` must follow their deletion.
 */
#include "host/gui/annotations/AnnotationModel.h"

#include <algorithm>

#include "host/data/model/Data.h"
#include "host/data/model/Selectable.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlPointBasedAnnotation.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/views/ViewGroup.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"

namespace Kalvenor {

namespace {

bool isPlacedIn(InteractiveView const* view, InteractiveObject const* annotation) {
    auto const& placed = view->interactions();
    return std::find(placed.begin(), placed.end(), annotation) != placed.end();
}

/// The focused frame of a data item with frames; -1 for other items.
int focusedFrame(Data const* data) {
    // The cast also yields null for null data, which then gives -1.
    auto const* selectable = dynamic_cast<Selectable const*>(data);
    return selectable ? selectable->selection().focus() : -1;
}

}  // namespace

AnnotationModel::AnnotationModel(QObject* parent) : QObject(parent) {}

// Removing from the back shifts no other entries, and each `remove` erases one, so the loop ends.
AnnotationModel::~AnnotationModel() {
    while (!m_entries.empty()) remove(m_entries.back().annotation.get(), true);
}

bool AnnotationModel::add(InteractiveObject* annotation, Data* data, int frame) {
    // A second entry for the same pointer would delete the annotation twice.
    if (!annotation || contains(annotation)) return false;
    // Any negative frame is stored as -1, so -5 also means the whole item.
    m_entries.push_back({std::unique_ptr<InteractiveObject>(annotation), data, frame < 0 ? -1 : frame});
    watch(data);
    for (InteractiveView* view : views()) syncView(view);
    annotationAddedSignal.emitSignal(annotation);
    return true;
}

bool AnnotationModel::remove(InteractiveObject* annotation, bool deleteIt) {
    auto const found = std::find_if(m_entries.begin(), m_entries.end(), [annotation](Entry const& entry) {
        return entry.annotation.get() == annotation;
    });
    if (!annotation || found == m_entries.end()) return false;
    // Ownership moves to a local before the entry is erased, so the object stays alive for the
    // views and the signal's receivers, while `contains` already answers false.
    std::unique_ptr<InteractiveObject> owned = std::move(found->annotation);
    m_entries.erase(found);
    takeOutOfViews(annotation);
    annotationRemovedSignal.emitSignal(annotation);
    if (!deleteIt) (void)owned.release();  // the caller owns it again
    return true;
}

bool AnnotationModel::contains(InteractiveObject const* annotation) const {
    return annotation && find(annotation);
}

std::vector<InteractiveObject*> AnnotationModel::getAll() const {
    std::vector<InteractiveObject*> all;
    for (Entry const& entry : m_entries) all.push_back(entry.annotation.get());
    return all;
}

std::vector<InteractiveObject*> AnnotationModel::getAnnotations(Data const* data, bool allFrames) const {
    std::vector<InteractiveObject*> attached;
    if (!data) return attached;
    int const focus = allFrames ? -1 : focusedFrame(data);
    // With focus on frame 2, entries of frame -1 and 2 match and those of frame 1 do not. Data
    // without frames has focus -1, leaving only whole-item entries.
    for (Entry const& entry : m_entries)
        if (entry.data == data && (allFrames || entry.frame < 0 || entry.frame == focus))
            attached.push_back(entry.annotation.get());
    return attached;
}

Data* AnnotationModel::dataOf(InteractiveObject const* annotation) const {
    Entry const* entry = find(annotation);
    return entry ? entry->data : nullptr;
}

int AnnotationModel::frameOf(InteractiveObject const* annotation) const {
    Entry const* entry = find(annotation);
    return entry ? entry->frame : -1;
}

Manipulator* AnnotationModel::createDefaultManipulator(GlObject* object) const {
    auto* shape = dynamic_cast<GlPointBasedAnnotation*>(object);
    return shape ? new PointBasedAnnotationManipulator(shape) : nullptr;
}

void AnnotationModel::setDisplay(DisplayWidgetMulti* display) {
    if (display == m_display) return;
    // This must precede the assignment to `m_display`, because `takeOutOfViews` finds the old
    // views through it.
    for (Entry const& entry : m_entries) takeOutOfViews(entry.annotation.get());
    // Otherwise views of the old display would go on placing annotations in themselves.
    for (QMetaObject::Connection const& connection : m_viewConnections) disconnect(connection);
    m_viewConnections.clear();
    m_display = display;
    for (InteractiveView* view : views()) {
        m_viewConnections.push_back(
            connect(view, &InteractiveView::visibleDataChanged, this, [this, view] { syncView(view); }));
        syncView(view);
    }
}

AnnotationModel::Entry const* AnnotationModel::find(InteractiveObject const* annotation) const {
    for (Entry const& entry : m_entries)
        if (entry.annotation.get() == annotation) return &entry;
    return nullptr;
}

std::vector<InteractiveView*> AnnotationModel::views() const {
    // The QPointer turns null when the display is destroyed, so the model then simply sees no
    // views.
    return m_display ? m_display->allViews() : std::vector<InteractiveView*>();
}

void AnnotationModel::syncView(InteractiveView* view) {
    bool changed = false;
    for (Entry const& entry : m_entries) {
        InteractiveObject* annotation = entry.annotation.get();
        bool const wanted = !entry.data || view->showsData(entry.data);
        // Acting only on a mismatch avoids placing an annotation twice and spares a repaint when
        // nothing changed.
        if (wanted == isPlacedIn(view, annotation)) continue;
        if (wanted)
            view->addObject(annotation);
        else
            view->removeObject(annotation);
        changed = true;
    }
    if (changed) view->update();
}

void AnnotationModel::takeOutOfViews(InteractiveObject* annotation) {
    // Panels may also have placed the annotation, or only its drawable, in views and view groups.
    for (InteractiveView* view : views()) {
        // Removal is requested without asking `isPlacedIn`, which would miss a drawable placed on
        // its own.
        view->removeObject(annotation);
        if (view->glView()) view->glView()->removeObject(annotation->object());
        view->update();
    }
    if (!m_display) return;
    for (int i = 0; i < m_display->numberViewGroups(); ++i) {
        ViewGroup* group = m_display->viewGroup(i);
        group->removeObject(annotation);
        group->removeObject(annotation->object());
    }
}

void AnnotationModel::watch(Data* data) {
    if (!data) return;
    // One connection per data item is enough, since `onDataDeleted` handles all its annotations
    // together.
    for (auto const& watched : m_watched)
        if (watched.first == data) return;
    m_watched.emplace_back(
        data, data->deletedSignal.connect(this, [this](Data const* deleted) { onDataDeleted(deleted); }));
}

void AnnotationModel::onDataDeleted(Data const* data) {
    // Pointers are collected first because `remove` erases from `m_entries`, which would
    // invalidate a loop over it.
    std::vector<InteractiveObject*> attached;
    for (Entry const& entry : m_entries)
        if (entry.data == data) attached.push_back(entry.annotation.get());
    for (InteractiveObject* annotation : attached) remove(annotation, true);
    auto const watched =
        std::find_if(m_watched.begin(), m_watched.end(), [data](auto const& w) { return w.first == data; });
    // Forgetting the address lets a later data item allocated at the same place be watched anew.
    if (watched != m_watched.end()) {
        watched->second->disconnect();
        m_watched.erase(watched);
    }
}

}  // namespace Kalvenor
