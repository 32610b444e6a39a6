/*
 * Turns mouse and key events from the views into changes of an annotation's point list.
 * `handleInputEvent` sends each event to the handler of the current mode, and an empty result
 * leaves the event to others. Positions go from viewport to window pixels, are unprojected to
 * world at a chosen depth and then stored in the annotation's object frame. Editing takes that
 * depth from the grabbed point, placing from the slice plane. A drag relies on the index and depth
 * that its press stored.
 */
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Qt>
#include <limits>

#include "host/gui/drawables/GlPointBasedAnnotation.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/input/View.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/ViewState.h"

namespace Kalvenor {

namespace {

using GUI::InputEvent;

// Appends w = 1, multiplies, then divides by the resulting w. A matrix that only translates by
// (10, 0, 0) takes (1, 2, 3) to (11, 2, 3).
Eigen::Vector3d transformPoint(Eigen::Matrix4d const& matrix, Eigen::Vector3d const& point) {
    return (matrix * point.homogeneous()).hnormalized();
}

/// Window coordinates (GL: origin at the window's bottom-left) of a viewport position.
Eigen::Vector3d toWindow(Eigen::Vector2d const& position, GL::ViewState const& state, double depth) {
    // With a viewport whose corner is at (400, 0), position (30, 20) becomes window (430, 20).
    return {position.x() + state.x(), position.y() + state.y(), depth};
}

bool isFinishKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

GUI::EventResult consumed() {
    return GUI::EventResult::consumed();
}

}  // namespace

PointBasedAnnotationManipulator::PointBasedAnnotationManipulator(GlPointBasedAnnotation* annotation)
    : m_annotation(annotation) {}

PointBasedAnnotationManipulator::~PointBasedAnnotationManipulator() = default;

void PointBasedAnnotationManipulator::setInteractionMode(int mode, bool clearPoints) {
    // Any value other than `Place` falls back to `Edit`, so 7 gives `Edit`.
    m_mode = mode == Place ? Place : Edit;
    // A kept index could point past the end once the points are cleared.
    m_grabbed = -1;
    m_placing = false;
    if (clearPoints && m_annotation) m_annotation->setPoints({});
}

GUI::EventResult PointBasedAnnotationManipulator::handleInputEvent(InputEvent const& event,
                                                                   GUI::View const& view) {
    if (!m_annotation || !m_annotation->editable() || !view.glView()) return {};
    return m_mode == Place ? handlePlace(event, view) : handleEdit(event, view);
}

GUI::EventResult PointBasedAnnotationManipulator::handleEdit(InputEvent const& event, GUI::View const& view) {
    auto const mouse = event.asMouseEvent();
    if (!mouse) return {};
    GlView const& glView = *view.glView();
    switch (mouse->kind) {
        case InputEvent::Press: {
            if (mouse->button != InputEvent::LeftButton) return {};
            m_grabbed = pick(mouse->position, glView);
            if (m_grabbed < 0) return {};
            Eigen::Vector3d const world =
                transformPoint(m_annotation->matrix(), m_annotation->points()[m_grabbed]);
            // The depth is taken once, at the press. Moves reuse it, since a mouse position alone
            // does not fix a point in space.
            m_grabbedDepth = glView.viewState().project(world).z();
            return consumed();
        }
        case InputEvent::Move: {
            if (m_grabbed < 0) return {};
            bool ok = false;
            GL::ViewState const state = glView.viewState();
            Eigen::Vector3d const world =
                state.unproject(toWindow(mouse->position, state, m_grabbedDepth), &ok);
            // When unprojecting fails the point stays where it is, but the drag goes on and the
            // event is still consumed.
            if (ok) movePoint(m_grabbed, world);
            return consumed();
        }
        case InputEvent::Release: {
            if (m_grabbed < 0 || mouse->button != InputEvent::LeftButton) return {};
            m_grabbed = -1;
            return consumed();
        }
        default:
            return {};
    }
}

GUI::EventResult PointBasedAnnotationManipulator::handlePlace(InputEvent const& event,
                                                              GUI::View const& view) {
    // Keys are handled before the slice view check, so placing can also be finished from a view
    // without a plane.
    if (auto const key = event.asKeyEvent()) {
        if (key->kind != InputEvent::KeyPress || !isFinishKey(key->key)) return {};
        finishPlacing();
        return consumed();
    }
    auto const mouse = event.asMouseEvent();
    if (!mouse) return {};
    // Points are placed on a view's plane; views without one (3D) leave the event to others.
    auto const* sliceView = dynamic_cast<GlSliceView const*>(view.glView());
    if (!sliceView) return {};
    switch (mouse->kind) {
        case InputEvent::DoubleClick:
            finishPlacing();
            return consumed();
        case InputEvent::Press: {
            if (mouse->button == InputEvent::RightButton) {
                finishPlacing();
                return consumed();
            }
            if (mouse->button != InputEvent::LeftButton) return {};
            GL::ViewState const state = sliceView->viewState();
            // The translation column of the slice's matrix is a point on its plane. Its window
            // depth serves for every click position, which relies on the plane lying parallel to
            // the screen.
            Eigen::Vector3d const planeCenter = sliceView->glSlice().slice().matrix().block<3, 1>(0, 3);
            bool ok = false;
            double const planeDepth = state.project(planeCenter, &ok).z();
            Eigen::Vector3d const world = state.unproject(toWindow(mouse->position, state, planeDepth), &ok);
            if (!ok) return {};
            // Zero or less means no limit. With a maximum of 2, the second press finishes; if
            // placing is switched on again without clearing, the next press empties the list and
            // leaves one point.
            int const maximum = m_annotation->maximumPoints();
            std::vector<Eigen::Vector3d> points = m_annotation->points();
            // A shape that already has all its points is placed anew.
            if (maximum > 0 && int(points.size()) >= maximum) points.clear();
            points.push_back(transformPoint(m_annotation->matrix().inverse(), world));
            m_annotation->setPoints(points);
            m_placing = true;
            // Comes after `m_placing` is set, because `finishPlacing` clears it again.
            if (maximum > 0 && int(points.size()) >= maximum) finishPlacing();
            return consumed();
        }
        case InputEvent::Release:
            if (!m_placing) return {};
            m_placing = false;
            return consumed();
        default:
            return {};
    }
}

// Compares distances on the screen only, so depth plays no part. With a radius of 8, points 5 and
// 3 pixels away yield the second, and one exactly 8 away still counts. On a tie the lower index
// wins.
int PointBasedAnnotationManipulator::pick(Eigen::Vector2d const& position, GlView const& view) const {
    GL::ViewState const state = view.viewState();
    Eigen::Matrix4d const toWorld = m_annotation->matrix();
    std::vector<Eigen::Vector3d> const& points = m_annotation->points();
    int nearest = -1;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < points.size(); ++i) {
        bool ok = false;
        Eigen::Vector3d const window = state.project(transformPoint(toWorld, points[i]), &ok);
        // A point that cannot be projected has no usable window position and cannot be grabbed.
        if (!ok) continue;
        double const distance = (window.head<2>() - toWindow(position, state, 0.0).head<2>()).norm();
        if (distance <= m_pickRadius && distance < nearestDistance) {
            nearest = int(i);
            nearestDistance = distance;
        }
    }
    return nearest;
}

void PointBasedAnnotationManipulator::movePoint(int index, Eigen::Vector3d const& world) {
    std::vector<Eigen::Vector3d> points = m_annotation->points();
    // The index dates from the press, and the list may have become shorter since then.
    if (index < 0 || index >= int(points.size())) return;
    points[std::size_t(index)] = transformPoint(m_annotation->matrix().inverse(), world);
    m_annotation->setPoints(points);
}

// Keeps the points placed so far, however few. `m_grabbed` needs no reset, as it is -1 throughout
// `Place` mode.
void PointBasedAnnotationManipulator::finishPlacing() {
    m_placing = false;
    m_mode = Edit;
}

}  // namespace Kalvenor
