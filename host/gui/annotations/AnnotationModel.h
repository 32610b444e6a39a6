#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

#include "host/core/signals/SignalImpl.h"
#include "host/core/signals/SignalReceiver.h"

namespace Kalvenor {

class Data;
class DisplayWidgetMulti;
class GlObject;
class InteractiveObject;
class InteractiveView;
class Manipulator;

/// The annotations of the application: interactive objects owned by the model, each attached to
/// a data item (or to none) and, optionally, to one frame of it.
///
/// Views: given a display, the model places every annotation in each of its views that shows the
/// annotation's data (annotations without data in every view) and follows the views as their data
/// changes. An annotation removed from the model leaves every view and every view group of the
/// display, whoever placed it there. When a data item is destroyed, its annotations are removed
/// and destroyed with it.
///
/// `annotationRemovedSignal` is emitted while the annotation still exists, after it has left the
/// views: panels that keep pointers to annotations drop them there. GUI thread only.
class AnnotationModel : public QObject, public SignalReceiver {
public:
    explicit AnnotationModel(QObject* parent = nullptr);
    /// Removes and destroys every annotation (each announced).
    ~AnnotationModel() override;

    /// Takes the annotation over and attaches it to `data` (not owned; null: no data) and to
    /// `frame` of it (-1: the item as a whole, every frame). False, and nothing is taken, for null
    /// or for an annotation already in the model.
    bool add(InteractiveObject* annotation, Data* data = nullptr, int frame = -1);
    /// Takes the annotation out of the model and out of every view, announces it, then destroys it
    /// with `deleteIt`, or else hands it back to the caller. False for one not in the model; the
    /// pointer is then only compared, never used.
    bool remove(InteractiveObject* annotation, bool deleteIt = true);
    bool contains(InteractiveObject const* annotation) const;
    int size() const { return int(m_entries.size()); }

    /// Every annotation, in order of addition.
    std::vector<InteractiveObject*> getAll() const;
    /// The annotations attached to `data`, in order of addition. With `allFrames` those of every
    /// frame; without, only those of the whole item and of its focused frame.
    std::vector<InteractiveObject*> getAnnotations(Data const* data, bool allFrames = true) const;
    /// The data item an annotation is attached to; null for none or for an unknown annotation.
    Data* dataOf(InteractiveObject const* annotation) const;
    /// The frame an annotation is attached to; -1 for the whole item or an unknown annotation.
    int frameOf(InteractiveObject const* annotation) const;

    /// A new manipulator that edits the object, owned by the caller: a
    /// `PointBasedAnnotationManipulator` for point-based shapes, null for other objects.
    Manipulator* createDefaultManipulator(GlObject* object) const;

    /// The display whose views show the annotations (not owned; null: none). Annotations leave the
    /// views of an earlier display.
    void setDisplay(DisplayWidgetMulti* display);
    DisplayWidgetMulti* display() const { return m_display; }

    SignalImpl<false, InteractiveObject*> annotationAddedSignal;
    SignalImpl<false, InteractiveObject*> annotationRemovedSignal;

private:
    struct Entry {
        std::unique_ptr<InteractiveObject> annotation;
        Data* data = nullptr;
        int frame = -1;
    };

    Entry const* find(InteractiveObject const* annotation) const;
    std::vector<InteractiveView*> views() const;
    /// Places in (or takes out of) the view every annotation by whether the view shows its data.
    void syncView(InteractiveView* view);
    void syncViews();
    void takeOutOfViews(InteractiveObject* annotation);
    /// Follows the destruction of a data item that has annotations.
    void watch(Data* data);
    void onDataDeleted(Data const* data);

    std::vector<Entry> m_entries;
    QPointer<DisplayWidgetMulti> m_display;
    std::vector<QMetaObject::Connection> m_viewConnections;
    std::vector<std::pair<Data const*, std::shared_ptr<SignalConnection>>> m_watched;
};

}  // namespace Kalvenor
