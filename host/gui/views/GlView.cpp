/*
 * Keeps a viewport, a pair of fixed matrices and an ordered set of objects, and turns them into a
 * frame at each `render`. Derived views join in through virtual calls: `viewState` asks them for
 * their matrices, `setViewport` tells them of a new size, and `render` runs their `drawContent`
 * after clearing and before the objects.
 */
#include "host/gui/views/GlView.h"

#include <QOpenGLFunctions_3_3_Core>
#include <algorithm>

#include "host/gl/context/Context.h"
#include "host/gui/views/GlObject.h"

namespace Kalvenor {

GlView::GlView() = default;
GlView::~GlView() = default;

void GlView::addObject(GlObject* object) {
    if (object) m_objects.add(object);
}

void GlView::removeObject(GlObject* object) {
    if (object) m_objects.remove(object);
}

bool GlView::hasObject(GlObject const* object) const {
    return m_objects.contains(const_cast<GlObject*>(object));
}

Eigen::Matrix4d GlView::projectionMatrix() const {
    return m_projection;
}
Eigen::Matrix4d GlView::viewMatrix() const {
    return m_view;
}

void GlView::setMatrices(Eigen::Matrix4d const& projection, Eigen::Matrix4d const& view) {
    m_projection = projection;
    m_view = view;
}

GL::ViewState GlView::viewState() const {
    return GL::ViewState(projectionMatrix(), viewMatrix(), m_viewport);
}

void GlView::setViewport(int x, int y, int width, int height) {
    // Clamped before the comparison, so a width of -5 counts as 0 and causes no `viewportChanged`
    // when the width was 0 already.
    Eigen::Vector4i const viewport(x, y, std::max(0, width), std::max(0, height));
    if (viewport == m_viewport) return;
    m_viewport = viewport;
    viewportChanged();
}

void GlView::setVisibleData(DataList const& data) {
    m_visibleData = data;
}

void GlView::update() const {
    if (m_updateRequest) m_updateRequest();
}

void GlView::render() {
    GL::Functions* gl = GL::Context::functions();
    if (!gl) return;
    gl->glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    gl->glClearColor(m_background[0], m_background[1], m_background[2], m_background[3]);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawContent();
    // Objects may add or remove objects while they draw; draw a snapshot, skipping removed ones.
    std::vector<GlObject*> const snapshot = m_objects.items();
    // The pointer is looked up before it is followed, so an object removed and deleted by an
    // earlier one is not touched. One added meanwhile waits for the next render.
    for (GlObject* object : snapshot)
        if (hasObject(object)) object->draw(*this);
}

bool GlView::handleNavigation(GUI::InputEvent const&) {
    return false;
}

Geometry::AlignedBox GlView::objectBounds() const {
    Geometry::AlignedBox box;
    for (GlObject const* object : m_objects.items()) box.extend(object->bounds());
    return box;
}

}  // namespace Kalvenor
