#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>
#include <vector>

#include "host/gui/views/GlObject.h"

namespace Kalvenor {

namespace GL {
class FixedFunctionPipeline;
class VertexBuffer;
enum class Primitive : int;
}  // namespace GL

/// Base of the drawn annotation shapes: a name, a colour, a line width and a label. Setters only
/// store; the shape is drawn with the new values at the next repaint. GL resources are created at
/// the first draw.
class GlAnnotation : public GlObject {
public:
    GlAnnotation();
    ~GlAnnotation() override;

    /// The view the annotation was last drawn in (or was given), null before; not owned.
    virtual GlView const* view() const { return m_view; }
    void setView(GlView const* view) { m_view = view; }

    std::string const& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    Eigen::Vector3d const& color() const { return m_color; }
    virtual void setColor(Eigen::Vector3d const& color) { m_color = color; }

    bool labelVisible() const { return m_labelVisible; }
    virtual void setLabelVisible(bool visible) { m_labelVisible = visible; }
    std::string const& labelText() const { return m_labelText; }
    virtual void setLabelText(std::string text) { m_labelText = std::move(text); }
    Eigen::Vector3d const& labelColor() const { return m_labelColor; }
    virtual void setLabelColor(Eigen::Vector3d const& color) { m_labelColor = color; }

    /// Line width in screen pixels.
    float lineWidth() const { return m_lineWidth; }
    virtual void setLineWidth(float width) { m_lineWidth = width; }

protected:
    /// Draws a line strip (a loop when `closed`) through world points in one colour, remembering
    /// the view.
    void drawPolyline(GlView const& view, std::vector<Eigen::Vector3d> const& points, bool closed,
                      Eigen::Vector3d const& color);
    /// Draws vertices (points under `model`, object to world) as one primitive kind in one colour,
    /// remembering the view; `size` is the line width, or for points the point size, in pixels.
    void drawVertices(GlView const& view, std::vector<Eigen::Vector3d> const& vertices,
                      GL::Primitive primitive, Eigen::Vector3d const& color, float size,
                      Eigen::Matrix4d const& model);

private:
    GlView const* m_view = nullptr;
    std::string m_name;
    Eigen::Vector3d m_color = Eigen::Vector3d(1.0, 1.0, 0.0);
    bool m_labelVisible = true;
    std::string m_labelText;
    Eigen::Vector3d m_labelColor = Eigen::Vector3d::Ones();
    float m_lineWidth = 1.0f;
    std::unique_ptr<GL::FixedFunctionPipeline> m_pipeline;
    std::unique_ptr<GL::VertexBuffer> m_vertices;
};

}  // namespace Kalvenor
