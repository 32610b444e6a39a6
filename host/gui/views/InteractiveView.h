#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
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
///
/// The view redraws by itself when a frame of the data it shows, or a frame one of its GL objects
/// draws (`GlObject::drawnFrames`), changes (an algorithm, a panel or a tool marked it changed, on
/// any thread): the check runs on the GUI thread once the marking thread's change has been posted
/// there. A view that carries view objects also redraws after each
/// mouse move and wheel event it hands them, since they may draw things that follow the cursor.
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

    /// Redraws when a frame of the shown data changed since the view was last drawn (the view does
    /// this by itself when frames change; see the class comment).
    void refreshIfDataChanged();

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
    /// Every frame of the shown image sets and of the objects' drawn frames with its change count.
    std::vector<std::pair<void const*, std::uint64_t>> shownFrameChanges() const;

    std::unique_ptr<GlView> m_view;
    Container::OrderedSet<InteractiveObject*> m_interactions;
    OffscreenViewRenderer m_renderer;
    /// The frames and change counts of the shown data when the view was last drawn.
    std::vector<std::pair<void const*, std::uint64_t>> m_drawnFrameChanges;
    std::uint64_t m_changeListener = 0;
    /// A check is posted to the GUI thread and has not run yet.
    std::atomic<bool> m_refreshPosted{false};
};

}  // namespace Kalvenor
