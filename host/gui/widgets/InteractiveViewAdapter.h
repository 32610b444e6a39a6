#pragma once

#include <QPointer>
#include <vector>

#include "host/data/model/DataList.h"

namespace Kalvenor {

class GlView;
class InteractiveObject;
class InteractiveView;

namespace GUI {
class View;
}

/// A copyable handle to an interactive view that becomes invalid when the view is destroyed; every
/// operation on an invalid handle does nothing and answers null or empty.
class InteractiveViewAdapter {
public:
    InteractiveViewAdapter() = default;
    explicit InteractiveViewAdapter(InteractiveView* view);

    bool isValid() const { return !m_view.isNull(); }
    InteractiveView* interactiveView() const { return m_view; }
    /// The view as the input layer sees it.
    GUI::View* guiView() const;
    /// The GL view behind it.
    GlView* view() const;

    void addObject(InteractiveObject* object) const;
    void removeObject(InteractiveObject* object) const;
    std::vector<InteractiveObject*> interactions() const;

    DataList visibleData() const;
    void setVisibleData(DataList const& data) const;

    bool operator==(InteractiveViewAdapter const& other) const { return m_view == other.m_view; }
    bool operator!=(InteractiveViewAdapter const& other) const { return !(*this == other); }

private:
    QPointer<InteractiveView> m_view;
};

}  // namespace Kalvenor
