#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/core/signals/SignalReceiver.h"
#include "host/gui/drawables/GlAnnotation.h"

namespace Kalvenor {

class Mesh;
struct ViewPlane;

namespace GL {
class Program;
}

/// Draws a triangle mesh: in 3D views as a lit surface, in slice views as the line where the
/// surface cuts the shown plane. Vertices are placed by the mesh's `matrixToWorld()` and then this
/// object's `matrix()`.
///
/// Appearance: the surface colour (`setColor`, RGBA; `setAlpha` sets its opacity) lights the
/// surface until materials are enabled (`setMaterialsEnabled`); then the front material shades the
/// side facing the viewer and the back material the inside. Cut lines take the line colour (the
/// surface colour until one is set) and `lineWidth()`. Setters only store; the next repaint uses
/// them.
///
/// The mesh is either shared (`setMesh(std::shared_ptr)`, which also takes a `std::unique_ptr`) or
/// borrowed (`setMesh(Mesh const*)`): a borrowed mesh must outlive this object or be deleted
/// through the data model, which this object notices (it then draws nothing). A mesh whose
/// geometry changes is uploaded again at the next draw. GL resources are made at the first draw.
class GlMesh : public GlAnnotation, public SignalReceiver {
public:
    struct Material {
        Eigen::Vector3f ambient = Eigen::Vector3f::Constant(0.8f);
        Eigen::Vector3f diffuse = Eigen::Vector3f::Constant(0.8f);
        Eigen::Vector3f specular = Eigen::Vector3f::Constant(0.3f);
        float shininess = 20.0f;
    };

    GlMesh();
    explicit GlMesh(std::shared_ptr<Mesh const> mesh);
    ~GlMesh() override;

    Mesh const* mesh() const { return m_mesh; }
    void setMesh(std::shared_ptr<Mesh const> mesh);
    void setMesh(Mesh const* mesh);
    void setMesh(std::nullptr_t);

    Material const& frontMaterial() const { return m_front; }
    Material const& backMaterial() const { return m_back; }
    void setFrontMaterial(Eigen::Vector3f const& ambient, Eigen::Vector3f const& diffuse,
                          Eigen::Vector3f const& specular, float shininess);
    void setBackMaterial(Eigen::Vector3f const& ambient, Eigen::Vector3f const& diffuse,
                         Eigen::Vector3f const& specular, float shininess);
    bool materialsEnabled() const { return m_materialsEnabled; }
    void setMaterialsEnabled(bool enabled) { m_materialsEnabled = enabled; }

    Eigen::Vector4f const& surfaceColor() const { return m_surfaceColor; }
    void setColor(Eigen::Vector4f const& rgba);
    /// Sets the surface colour's red, green and blue; keeps its opacity.
    void setColor(Eigen::Vector3d const& color) override;
    float alpha() const { return m_surfaceColor[3]; }
    void setAlpha(float alpha);
    Eigen::Vector4f lineColor() const;
    void setLineColor(Eigen::Vector4f const& rgba);

    /// The pieces of the cut with a plane: pairs of world points, one pair per crossed face.
    std::vector<Eigen::Vector3d> cutSegments(ViewPlane const& plane) const;

    void draw(GlView const& view) override;
    /// The box of the mesh in world coordinates.
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlMesh"; }

private:
    /// The materials the surface is drawn with now.
    std::pair<Material, Material> effectiveMaterials() const;
    void drawSurface(GlView const& view);
    void drawCut(GlView const& view, ViewPlane const& plane);
    /// Uploads the triangles (each with its three corners and normals) when the mesh changed.
    bool uploadTriangles();
    Eigen::Matrix4d objectToWorld() const;

    Mesh const* m_mesh = nullptr;
    std::shared_ptr<Mesh const> m_shared;

    Material m_front;
    Material m_back;
    bool m_materialsEnabled = false;
    Eigen::Vector4f m_surfaceColor = Eigen::Vector4f(0.8f, 0.8f, 0.8f, 1.0f);
    std::optional<Eigen::Vector4f> m_lineColor;

    std::unique_ptr<GL::Program> m_program;
    std::unique_ptr<GL::VertexBuffer> m_triangles;
    /// What the buffer holds: the mesh and its revision (0: nothing).
    Mesh const* m_uploadedMesh = nullptr;
    std::uint64_t m_uploadedRevision = 0;
    int m_uploadedVertices = 0;
};

}  // namespace Kalvenor
