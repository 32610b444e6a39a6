#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "host/core/util/Container.h"
#include "host/data/model/DataList.h"
#include "host/gui/input/View.h"
#include "host/gui/views/OffscreenViewRenderer.h"

namespace Kalvenor {

class Data;
class GlView;
class InteractiveObject;

/// The widget that shows a `GlView` and feeds it input. Each Qt input event goes, in this order,
/// to the placed view objects (`GUI::View`), then to the interactive objects (newest first: their
/// `handleInputEvent`, then their manipulator's `sceneEvent` with the event's position in viewport
/// pixels), then to the GL view's own navigation, stopping at the first that consumes it. The
/// answers' cursor, status text and context menu are applied afterwards; the menu is shown
/// through `GUI::Dialogs`. Once the host's GL context exists, it is current while an event is
/// handled.
class InteractiveView : public QWidget, public GUI::View {
    Q_OBJECT
public:
    explicit InteractiveView(std::unique_ptr<GlView> view, QWidget* parent = nullptr);
    ~InteractiveView() override;

    GlView* glView() const override { return m_view.get(); }

    /// Places an interactive object (once; null is ignored); its GL object is drawn in the view.
    void addObject(InteractiveObject* object);
    void removeObject(InteractiveObject* object);
    std::vector<InteractiveObject*> const& interactions() const { return m_interactions.items(); }

    DataList const& visibleData() const;
    void setVisibleData(DataList const& data);
    /// Whether the view shows the data item.
    bool showsData(Data const* data) const;

    /// Hands a Qt input event to the view as the widget would; true when something consumed it.
    bool deliverEvent(QEvent* event);

    /// The view as currently drawn, at the widget's size in device pixels; null without GL.
    QImage renderImage();

    /// The GL viewport matching the widget's size in device pixels.
    void syncViewport();

signals:
    void visibleDataChanged();
    void statusTextChanged(QString text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    /// A copy of a mouse or wheel event with its position in viewport pixels; null for others.
    std::unique_ptr<QEvent> toViewportEvent(QEvent const& event) const;
    void applyResult(GUI::EventResult const& result, QEvent const& event);

    std::unique_ptr<GlView> m_view;
    Container::OrderedSet<InteractiveObject*> m_interactions;
    OffscreenViewRenderer m_renderer;
};

}  // namespace Kalvenor
