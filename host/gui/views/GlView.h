#pragma once

#include <Eigen/Core>
#include <functional>
#include <vector>

#include "host/core/util/Container.h"
#include "host/data/geometry/AlignedBox.h"
#include "host/data/model/DataList.h"
#include "host/gui/views/ViewState.h"

namespace Kalvenor {

class GlObject;

namespace GUI {
class InputEvent;
}

/// A camera over a scene of `GlObject`s, drawn into the current GL framebuffer. The view does not
/// own its objects; it draws every one of them at each `render`, in the order they were added, on
/// the GUI thread with the GL context current. Camera maths (`viewState`) needs no context.
///
/// The base class keeps fixed matrices (`setMatrices`); slice and volume views derive theirs from
/// their camera.
class GlView {
public:
    GlView();
    virtual ~GlView();
    GlView(GlView const&) = delete;
    GlView& operator=(GlView const&) = delete;

    /// Adds an object (once; null is ignored).
    void addObject(GlObject* object);
    /// Removes an object (null or an absent one is ignored).
    void removeObject(GlObject* object);
    bool hasObject(GlObject const* object) const;
    std::vector<GlObject*> const& objects() const { return m_objects.items(); }

    virtual Eigen::Matrix4d projectionMatrix() const;
    virtual Eigen::Matrix4d viewMatrix() const;
    void setMatrices(Eigen::Matrix4d const& projection, Eigen::Matrix4d const& view);
    GL::ViewState viewState() const;

    /// The GL viewport in device pixels (x, y, width, height).
    void setViewport(int x, int y, int width, int height);
    Eigen::Vector4i const& viewport() const { return m_viewport; }
    int width() const { return m_viewport[2]; }
    int height() const { return m_viewport[3]; }

    /// The data the view shows (not owned).
    virtual void setVisibleData(DataList const& data);
    DataList const& visibleData() const { return m_visibleData; }

    /// Asks whoever shows the view for a repaint (nothing when nobody does).
    void update() const;
    void setUpdateRequest(std::function<void()> request) { m_updateRequest = std::move(request); }

    /// Clears the viewport and draws the view's own content, then every object.
    void render();

    /// The view's own reaction to input that no object consumed (scrolling, zooming, turning);
    /// false when it has none.
    virtual bool handleNavigation(GUI::InputEvent const& event);

    /// The union of the objects' bounds.
    Geometry::AlignedBox objectBounds() const;

    Eigen::Vector4f const& backgroundColor() const { return m_background; }
    void setBackgroundColor(Eigen::Vector4f const& color) { m_background = color; }

protected:
    /// Called after the viewport changed.
    virtual void viewportChanged() {}
    /// Draws what the view shows besides its objects (data); nothing by default.
    virtual void drawContent() {}

private:
    Container::OrderedSet<GlObject*> m_objects;
    Eigen::Matrix4d m_projection = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d m_view = Eigen::Matrix4d::Identity();
    Eigen::Vector4i m_viewport = Eigen::Vector4i::Zero();
    Eigen::Vector4f m_background = Eigen::Vector4f(0.f, 0.f, 0.f, 1.f);
    DataList m_visibleData;
    std::function<void()> m_updateRequest;
};

}  // namespace Kalvenor
