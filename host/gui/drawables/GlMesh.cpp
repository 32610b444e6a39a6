/*
 * Draws a mesh as a lit surface or, when the view yields a ViewPlane, as the lines where the plane
 * cuts it. draw() chooses the path: the surface goes through a triangle buffer kept until the mesh
 * or its revision changes, while the cut is computed anew at each draw and passed to the base
 * class's drawVertices(). The private helpers follow m_mesh unchecked, so their callers must test
 * it first.
 */
#include "host/gui/drawables/GlMesh.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <QOpenGLFunctions_3_3_Core>

#include "host/data/geometry/Mesh.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/context/Context.h"
#include "host/gl/program/Program.h"
#include "host/gl/state/StateGuard.h"
#include "host/gui/drawables/ViewPlane.h"
#include "host/gui/views/GlView.h"

namespace Kalvenor {

GlMesh::GlMesh() = default;

GlMesh::GlMesh(std::shared_ptr<Mesh const> mesh) {
    setMesh(std::move(mesh));
}

GlMesh::~GlMesh() = default;

void GlMesh::setMesh(std::shared_ptr<Mesh const> mesh) {
    // Reads the pointer before the move empties the argument.
    m_mesh = mesh.get();
    m_shared = std::move(mesh);
}

void GlMesh::setMesh(Mesh const* mesh) {
    m_shared.reset();
    m_mesh = mesh;
    if (!mesh) return;
    // A mesh set earlier can still report its deletion here, so the handler clears the pointer
    // only if the deleted mesh is the current one and is borrowed.
    mesh->deletedSignal.connect(this, [this](Data const* deleted) {
        if (deleted == m_mesh && !m_shared) m_mesh = nullptr;
    });
}

void GlMesh::setMesh(std::nullptr_t) {
    setMesh(static_cast<Mesh const*>(nullptr));
}

void GlMesh::setFrontMaterial(Eigen::Vector3f const& ambient, Eigen::Vector3f const& diffuse,
                              Eigen::Vector3f const& specular, float shininess) {
    m_front = Material{ambient, diffuse, specular, shininess};
}

void GlMesh::setBackMaterial(Eigen::Vector3f const& ambient, Eigen::Vector3f const& diffuse,
                             Eigen::Vector3f const& specular, float shininess) {
    m_back = Material{ambient, diffuse, specular, shininess};
}

void GlMesh::setColor(Eigen::Vector4f const& rgba) {
    m_surfaceColor = rgba;
    // Keeps the base class's color() in step. The call names the base because the override of the
    // Vector3d version comes back to this method and would recurse.
    GlAnnotation::setColor(rgba.head<3>().cast<double>());
}

void GlMesh::setColor(Eigen::Vector3d const& color) {
    setColor(Eigen::Vector4f(float(color.x()), float(color.y()), float(color.z()), m_surfaceColor[3]));
}

void GlMesh::setAlpha(float alpha) {
    m_surfaceColor[3] = alpha;
}

// The fallback is opaque whatever the surface's alpha, so the cut of a see-through mesh does not
// fade.
Eigen::Vector4f GlMesh::lineColor() const {
    return m_lineColor.value_or(
        Eigen::Vector4f(m_surfaceColor.x(), m_surfaceColor.y(), m_surfaceColor.z(), 1.0f));
}

void GlMesh::setLineColor(Eigen::Vector4f const& rgba) {
    m_lineColor = rgba;
}

// Enabled materials replace the surface colour but not its opacity, which drawSurface() passes on
// separately. Otherwise a surface grey of 0.8 gives 0.8 in front and 0.48 behind, with no
// highlight there.
std::pair<GlMesh::Material, GlMesh::Material> GlMesh::effectiveMaterials() const {
    if (m_materialsEnabled) return {m_front, m_back};
    // Lit in the surface colour; the inside of an open surface a little darker.
    Eigen::Vector3f const colour = m_surfaceColor.head<3>();
    Material front{colour, colour, Eigen::Vector3f::Constant(0.3f), 20.0f};
    Material back{0.6f * colour, 0.6f * colour, Eigen::Vector3f::Zero(), 1.0f};
    return {front, back};
}

Eigen::Matrix4d GlMesh::objectToWorld() const {
    // Applies the mesh's own matrix first, then this object's. Needs a mesh.
    return matrix() * m_mesh->matrixToWorld();
}

std::vector<Eigen::Vector3d> GlMesh::cutSegments(ViewPlane const& plane) const {
    std::vector<Eigen::Vector3d> segments;
    if (!m_mesh) return segments;
    Eigen::Matrix4d const toWorld = objectToWorld();
    std::vector<Eigen::Vector3d> world;
    std::vector<double> distance;
    world.reserve(m_mesh->vertices().size());
    distance.reserve(m_mesh->vertices().size());
    // Vertices are transformed once here, as several faces usually share each of them.
    for (Eigen::Vector3d const& v : m_mesh->vertices()) {
        world.push_back((toWorld * v.homogeneous()).hnormalized());
        distance.push_back(plane.distance(world.back()));
    }
    for (Eigen::Vector3i const& face : m_mesh->faces()) {
        // A corner on the plane counts as above it, so that an edge is crossed once, not twice.
        Eigen::Vector3d crossing[2];
        int found = 0;
        for (int edge = 0; edge < 3 && found < 2; ++edge) {
            std::size_t const a = std::size_t(face[edge]), b = std::size_t(face[(edge + 1) % 3]);
            // Going round a triangle the side changes either twice or not at all, so a face gives
            // one segment or none. A face lying wholly in the plane counts as above it and gives
            // none.
            if ((distance[a] >= 0.0) == (distance[b] >= 0.0)) continue;
            // One distance is negative and the other is not, so the divisor is never zero.
            // Distances 3 and -1 give t = 3 / 4, three quarters of the way from a to b.
            double const t = distance[a] / (distance[a] - distance[b]);
            crossing[found++] = world[a] + t * (world[b] - world[a]);
        }
        if (found == 2) {
            segments.push_back(crossing[0]);
            segments.push_back(crossing[1]);
        }
    }
    return segments;
}

bool GlMesh::uploadTriangles() {
    // Both the mesh pointer and the revision must match: the first notices another mesh, the
    // second a change within the same one.
    if (m_triangles && m_uploadedMesh == m_mesh && m_uploadedRevision == m_mesh->revision()) return true;
    std::vector<Eigen::Vector3f> positions, normals;
    positions.reserve(m_mesh->faces().size() * 3);
    normals.reserve(m_mesh->faces().size() * 3);
    bool const smooth = m_mesh->hasNormals();
    for (int f = 0; f < m_mesh->numberOfFaces(); ++f) {
        Eigen::Vector3i const face = m_mesh->face(f);
        Eigen::Vector3f const flat = m_mesh->faceNormal(f).cast<float>();
        // Corners are written out per face, not shared, so that a mesh without normals can give
        // all three corners the face's normal and look flat-shaded.
        for (int corner = 0; corner < 3; ++corner) {
            positions.push_back(m_mesh->vertex(face[corner]).cast<float>());
            normals.push_back(smooth ? m_mesh->normals()[std::size_t(face[corner])].cast<float>() : flat);
        }
    }
    if (!m_triangles) m_triangles = std::make_unique<GL::VertexBuffer>();
    if (!m_triangles->setData(positions, normals)) return false;
    // Recorded only after the upload succeeded, so a failed upload of a new mesh or revision is
    // tried again at the next draw.
    m_uploadedMesh = m_mesh;
    m_uploadedRevision = m_mesh->revision();
    m_uploadedVertices = int(positions.size());
    return true;
}

void GlMesh::drawSurface(GlView const& view) {
    if (!m_program)
        m_program = GL::Program::createVertexFragment("KalvenorGL/Mesh.vert", "KalvenorGL/Mesh.frag", "",
                                                      GL::Program::CompileNow);
    // A program that could not be created leaves the pointer null, so the next draw tries again.
    if (!m_program || !uploadTriangles() || m_uploadedVertices == 0) return;
    GL::Functions* gl = GL::Context::functions();
    if (!gl) return;

    GL::StateGuard guard(GL::StateGuard::Program | GL::StateGuard::Depth | GL::StateGuard::Blend |
                         GL::StateGuard::Raster);
    if (!m_program->enable()) return;
    Eigen::Matrix4d const model = objectToWorld();
    // The inverse transpose keeps normals perpendicular to the surface under uneven scaling: where
    // x is stretched by 2, the x part of a normal is halved. The view matrix is included, so the
    // normals end up in eye space.
    Eigen::Matrix3d const normalMatrix =
        (view.viewMatrix() * model).topLeftCorner<3, 3>().inverse().transpose();
    Eigen::Matrix4d const projection = view.projectionMatrix();
    auto const [front, back] = effectiveMaterials();
    m_program->setArgument("u_projectionMatrix", projection);
    m_program->setArgument("u_viewMatrix", view.viewMatrix());
    m_program->setArgument("u_modelMatrix", model);
    m_program->setArgument("u_normalMatrix", normalMatrix);
    // An affine projection has (0, 0, 0, 1) as its last row.
    m_program->setArgument("u_orthographic", projection.row(3).isApprox(Eigen::RowVector4d(0, 0, 0, 1)));
    for (auto const& [prefix, material] : {std::pair{"u_front", front}, std::pair{"u_back", back}}) {
        m_program->setArgument(std::string(prefix) + "Ambient", material.ambient);
        m_program->setArgument(std::string(prefix) + "Diffuse", material.diffuse);
        m_program->setArgument(std::string(prefix) + "Specular", material.specular);
        m_program->setArgument(std::string(prefix) + "Shininess", material.shininess);
    }
    m_program->setArgument("u_alpha", alpha());

    gl->glEnable(GL_DEPTH_TEST);
    gl->glDepthFunc(GL_LESS);
    // Both sides must be drawn, or the back material of an open surface would never show.
    gl->glDisable(GL_CULL_FACE);
    bool const opaque = alpha() >= 1.0f;
    // A see-through surface blends over what is behind it and hides nothing drawn later.
    gl->glDepthMask(opaque ? GL_TRUE : GL_FALSE);
    if (opaque) {
        gl->glDisable(GL_BLEND);
    } else {
        gl->glEnable(GL_BLEND);
        gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    m_triangles->draw(GL::Primitive::Triangles);
    m_program->disable();
}

void GlMesh::drawCut(GlView const& view, ViewPlane const& plane) {
    Eigen::Vector4f const colour = lineColor();
    // The segments are already in world coordinates, hence the identity. Only the colour's red,
    // green and blue are used; drawVertices() draws opaque.
    drawVertices(view, cutSegments(plane), GL::Primitive::Lines, colour.head<3>().cast<double>(), lineWidth(),
                 Eigen::Matrix4d::Identity());
}

void GlMesh::draw(GlView const& view) {
    // Recorded before the checks, so a hidden or empty mesh still knows its view.
    setView(&view);
    if (!visible() || !m_mesh) return;
    if (std::optional<ViewPlane> const plane = ViewPlane::of(view))
        drawCut(view, *plane);
    else
        drawSurface(view);
}

Geometry::AlignedBox GlMesh::bounds() const {
    return m_mesh ? m_mesh->bounds().transformed(matrix()) : Geometry::AlignedBox();
}

}  // namespace Kalvenor
