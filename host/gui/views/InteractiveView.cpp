/*
 * Shows a GL view in a widget by rendering it offscreen and painting the resulting image, and
 * passes Qt input along a chain of handlers until one consumes it. Redraws are requested by the
 * view itself, by input handling, and by changed image frames: `renderImage` records the change
 * counts of the frames it is about to draw, and `refreshIfDataChanged` compares them with the
 * current ones. The viewport is matched to the widget before data is set, input is converted or a
 * picture is drawn, since all three work in device pixels.
 */
#include "host/gui/views/InteractiveView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gl/context/Context.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/views/GlObject.h"
#include "host/gui/views/GlView.h"

namespace Kalvenor {

InteractiveView::InteractiveView(std::unique_ptr<GlView> view, QWidget* parent)
    : QWidget(parent), m_view(std::move(view)) {
    // Without tracking, Qt sends move events only while a button is held, and handlers that react
    // to hovering would see none.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(64, 64);
    if (m_view) m_view->setUpdateRequest([this] { QWidget::update(); });
    // Called on the thread that changed a frame; the check itself runs on the GUI thread. A posted
    // check of a view that is gone by then is dropped with the view.
    m_changeListener = SharedImage::addChangeListener([this] {
        // `exchange` returns the old value, so a burst of changes posts one check: the first finds
        // false and posts, the following ones find true and return.
        if (m_refreshPosted.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before comparing, so that a change arriving during the comparison posts
                // another check instead of being lost.
                m_refreshPosted = false;
                refreshIfDataChanged();
            },
            Qt::QueuedConnection);
    });
}

InteractiveView::~InteractiveView() {
    // Both callbacks capture `this`, so they are withdrawn before the members they use are
    // destroyed.
    SharedImage::removeChangeListener(m_changeListener);
    if (m_view) m_view->setUpdateRequest({});
}

// The order of the pairs is part of the result, so comparing two lists detects frames added,
// removed or reordered as well as changed ones: (A, 3), (B, 7) differs from (A, 4), (B, 7). The
// stored addresses serve as identities and are not dereferenced later, so a recorded frame may be
// gone by the next check.
std::vector<std::pair<void const*, std::uint64_t>> InteractiveView::shownFrameChanges() const {
    std::vector<std::pair<void const*, std::uint64_t>> changes;
    for (SharedImageSet const* image : visibleData().getImages())
        for (int i = 0; i < image->size(); ++i)
            if (SharedImage const* frame = image->get(i)) changes.emplace_back(frame, frame->changeCount());
    // Frames that objects placed by panels and tools draw themselves.
    if (m_view)
        for (GlObject const* object : m_view->objects())
            for (SharedImage const* frame : object->drawnFrames())
                if (frame) changes.emplace_back(frame, frame->changeCount());
    return changes;
}

void InteractiveView::refreshIfDataChanged() {
    // This schedules a repaint, which records the new counts; until then further checks still find
    // a difference, and Qt merges their update requests.
    if (shownFrameChanges() != m_drawnFrameChanges) QWidget::update();
}

void InteractiveView::addObject(InteractiveObject* object) {
    // An object already placed is refused here, which keeps its GL object from being added to the
    // view twice.
    if (!object || !m_interactions.add(object)) return;
    if (m_view) m_view->addObject(object->object());
}

void InteractiveView::removeObject(InteractiveObject* object) {
    if (!object || !m_interactions.remove(object)) return;
    if (m_view) m_view->removeObject(object->object());
}

DataList const& InteractiveView::visibleData() const {
    static DataList const empty;
    return m_view ? m_view->visibleData() : empty;
}

void InteractiveView::setVisibleData(DataList const& data) {
    if (!m_view) return;
    // Done first, so that a view which fits its camera to the new data finds the widget's current
    // size.
    syncViewport();
    m_view->setVisibleData(data);
    emit visibleDataChanged();
    QWidget::update();
}

bool InteractiveView::showsData(Data const* data) const {
    return data && visibleData().contains(data);
}

void InteractiveView::syncViewport() {
    if (!m_view) return;
    double const ratio = devicePixelRatioF();
    // Rounded to whole device pixels: a width of 333 at ratio 1.5 is 499.5 and becomes 500.
    m_view->setViewport(0, 0, int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
}

// Only the local position is converted. Window and screen positions stay as Qt gave them, so a
// handler can still place something on the screen from the copy.
std::unique_ptr<QEvent> InteractiveView::toViewportEvent(QEvent const& event) const {
    int const viewportHeight = m_view ? m_view->height() : height();
    double const ratio = devicePixelRatioF();
    switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto const& mouse = static_cast<QMouseEvent const&>(event);
            Eigen::Vector2d const p = GUI::InputEvent::toViewport(mouse.localPos().x(), mouse.localPos().y(),
                                                                  viewportHeight, ratio);
            return std::make_unique<QMouseEvent>(event.type(), QPointF(p.x(), p.y()), mouse.windowPos(),
                                                 mouse.screenPos(), mouse.button(), mouse.buttons(),
                                                 mouse.modifiers());
        }
        case QEvent::Wheel: {
            auto const& wheel = static_cast<QWheelEvent const&>(event);
            Eigen::Vector2d const p = GUI::InputEvent::toViewport(wheel.position().x(), wheel.position().y(),
                                                                  viewportHeight, ratio);
            return std::make_unique<QWheelEvent>(QPointF(p.x(), p.y()), wheel.globalPosition(),
                                                 wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(),
                                                 wheel.modifiers(), wheel.phase(), wheel.inverted());
        }
        default:
            return nullptr;
    }
}

bool InteractiveView::deliverEvent(QEvent* event) {
    if (!event || !m_view) return false;
    // The conversions below use the viewport height, which must match the widget's current size.
    syncViewport();
    // Handlers may edit images on the GPU (label-map tools paint there); they find the host's
    // context current, as drawing does.
    if (GL::Context::hasGlobal()) GL::Context::global()->makeCurrent();
    auto const input = GUI::InputEvent::fromQt(*event, m_view->height(), devicePixelRatioF());
    if (!input) return false;

    GUI::EventResult result = dispatchInputEvent(*input);
    if (!result.isConsumed()) {
        // The copy is made once for all objects and must outlive the loop, which holds a bare
        // pointer to it. Key events have no position to convert, so the original is passed on.
        std::unique_ptr<QEvent> const viewportEvent = toViewportEvent(*event);
        QEvent* raw = viewportEvent ? viewportEvent.get() : event;
        // Objects may be added or removed by a handler; walk a copy and skip the removed ones.
        std::vector<InteractiveObject*> const objects = m_interactions.items();
        for (auto it = objects.rbegin(); it != objects.rend() && !result.isConsumed(); ++it) {
            // Tested by address before the pointer is used, because an object removed by an
            // earlier handler may no longer exist.
            if (!m_interactions.contains(*it)) continue;
            result.combine((*it)->handleInputEvent(*input, *this));
            if (!result.isConsumed() && (*it)->sceneEvent(raw, this))
                result.propagation = GUI::EventResult::Consumed;
        }
    }
    if (!result.isConsumed() && m_view->handleNavigation(*input))
        result.propagation = GUI::EventResult::Consumed;
    // Applied even when nothing consumed the event, so a handler can set the cursor or status text
    // while hovering and still leave the event to others.
    applyResult(result, *event);
    // View objects may move what they draw with the cursor (a brush outline) without consuming.
    bool const cursorFollowers =
        !viewObjects().empty() && (event->type() == QEvent::MouseMove || event->type() == QEvent::Wheel);
    if (result.isConsumed() || cursorFollowers) QWidget::update();
    return result.isConsumed();
}

void InteractiveView::applyResult(GUI::EventResult const& result, QEvent const& event) {
    if (result.cursor) setCursor(*result.cursor);
    if (result.text) emit statusTextChanged(QString::fromStdString(*result.text));
    if (result.menu && !result.menu->isEmpty()) {
        // Mouse presses and releases carry the position where they happened, which the cursor may
        // have left by now; other events fall back to the present cursor position.
        QPoint position = QCursor::pos();
        if (event.type() == QEvent::MouseButtonPress || event.type() == QEvent::MouseButtonRelease)
            position = static_cast<QMouseEvent const&>(event).globalPos();
        GUI::Dialogs::instance().execMenu(*result.menu, position, this);
    }
}

QImage InteractiveView::renderImage() {
    if (!m_view) return {};
    // Read before drawing: a change made while the view draws leads to one more redraw.
    m_drawnFrameChanges = shownFrameChanges();
    syncViewport();
    QImage image = m_renderer.render(*m_view, m_view->width(), m_view->height());
    // The picture is in device pixels; with the ratio set, 800 x 600 pixels at ratio 2 cover 400 x
    // 300 widget units. A null image stays null.
    image.setDevicePixelRatio(devicePixelRatioF());
    return image;
}

void InteractiveView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QImage const image = renderImage();
    // Null means there is no view or the render failed, so a placeholder is painted instead.
    if (image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        painter.setPen(Qt::gray);
        painter.drawText(rect(), Qt::AlignCenter, tr("No OpenGL"));
        return;
    }
    painter.drawImage(QPointF(0, 0), image);
}

void InteractiveView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the viewport right for code that reads it between the resize and the next paint.
    syncViewport();
}

// The result is dropped here and in the other mouse and wheel handlers: the event stays accepted,
// so Qt does not pass it on to the parent widget.
void InteractiveView::mousePressEvent(QMouseEvent* event) {
    deliverEvent(event);
}
void InteractiveView::mouseReleaseEvent(QMouseEvent* event) {
    deliverEvent(event);
}
void InteractiveView::mouseDoubleClickEvent(QMouseEvent* event) {
    deliverEvent(event);
}
void InteractiveView::mouseMoveEvent(QMouseEvent* event) {
    deliverEvent(event);
}
void InteractiveView::wheelEvent(QWheelEvent* event) {
    deliverEvent(event);
}

void InteractiveView::keyPressEvent(QKeyEvent* event) {
    // The base class ignores a key it does not use, which lets Qt offer it to the parent widget.
    if (!deliverEvent(event)) QWidget::keyPressEvent(event);
}

void InteractiveView::keyReleaseEvent(QKeyEvent* event) {
    if (!deliverEvent(event)) QWidget::keyReleaseEvent(event);
}

}  // namespace Kalvenor
