#pragma once

#include <QObject>
#include <QPointer>
#include <vector>

#include "host/core/util/Container.h"

namespace Kalvenor {

class GlObject;
class InteractiveObject;
class InteractiveView;

/// Views that show the same objects: an object added to the group is added to each of its views
/// (also to views that join later) and removed from all of them again. Nothing is owned; null
/// objects and views are ignored.
class ViewGroup : public QObject {
    Q_OBJECT
public:
    explicit ViewGroup(QObject* parent = nullptr);
    ~ViewGroup() override;

    void addView(InteractiveView* view);
    void removeView(InteractiveView* view);
    std::vector<InteractiveView*> views() const;

    void addObject(GlObject* object);
    void removeObject(GlObject* object);
    void addObject(InteractiveObject* object);
    void removeObject(InteractiveObject* object);

    /// Repaints every view.
    void update();

private:
    std::vector<QPointer<InteractiveView>> m_views;
    Container::OrderedSet<GlObject*> m_objects;
    Container::OrderedSet<InteractiveObject*> m_interactiveObjects;
};

}  // namespace Kalvenor
