#include <gtest/gtest.h>

#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/PointCloud.h"
#include "host/gui/drawables/GlFreeform.h"
#include "host/gui/drawables/GlLoop.h"
#include "host/gui/drawables/GlMesh.h"
#include "host/gui/drawables/GlPoint.h"
#include "host/gui/drawables/GlPointCloud.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/drawables/ViewPlane.h"
#include "host/gui/views/GlSliceView.h"
#include "host/testing/MeshBuilders.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;

// What the drawables keep and compute, without drawing (no GL context needed).

TEST(GlSpline, ItsSplineFollowsThePointsAndTheClosure) {
    GlSpline spline;
    Spline const* const curve = &spline.spline();
    spline.setPoints({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}});
    EXPECT_EQ(curve->points(), spline.points());
    EXPECT_FALSE(curve->isClosed());
    spline.setClosed(true);
    EXPECT_TRUE(spline.closed());
    EXPECT_TRUE(curve->isClosed());
    EXPECT_EQ(&spline.spline(), curve) << "callers keep a pointer to the spline";
    // The drawn curve closes on its start and its box holds the control points.
    EXPECT_LT((spline.curve().back() - spline.curve().front()).norm(), 1e-12);
    EXPECT_TRUE(spline.bounds().contains({4, 3, 0}));

    GlFreeform freeform;
    EXPECT_TRUE(freeform.closed());
    freeform.setPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    EXPECT_EQ(freeform.curve().size(), 4u);  // the points and the closing return, no smoothing
    EXPECT_EQ(freeform.spline().points().size(), 3u);
}

TEST(GlLoop, InternalPointsAreTheClosedOutlineEvenlySpaced) {
    std::vector<Eigen::Vector3d> const corners = {{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}};
    GlLoop loop(corners);
    std::vector<Eigen::Vector3d> const outline = loop.internalPoints();
    ASSERT_EQ(outline.size(), 40u);
    EXPECT_TRUE(outline.front().isApprox(corners.front()));
    double const step = loop.spline().getCurveLength() / 40.0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        Eigen::Vector3d const next = outline[(i + 1) % outline.size()];
        // Chords of evenly spaced arcs: a little shorter than the arc, never longer.
        EXPECT_LE((next - outline[i]).norm(), step + 1e-9) << i;
        EXPECT_GT((next - outline[i]).norm(), 0.95 * step) << i;
    }
    // A loop of two points has nothing to go round.
    EXPECT_EQ(GlLoop({{0, 0, 0}, {1, 1, 0}}).internalPoints().size(), 2u);
}

TEST(GlPoint, KeepsOnePoint) {
    GlPoint point;
    EXPECT_EQ(point.point(), Eigen::Vector3d::Zero());
    point.setPoints({{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(point.points(), (std::vector<Eigen::Vector3d>{{1, 2, 3}}));
    point.setPoints({});
    EXPECT_EQ(point.point(), Eigen::Vector3d(1, 2, 3));
}

TEST(GlMesh, CutOfACubeIsItsSquareOutline) {
    GlMesh mesh(std::shared_ptr<Mesh const>(Testing::makeCube({0, 0, 0}, 2.0)));
    ViewPlane plane;
    plane.point = {0, 0, 0.25};
    plane.normal = {0, 0, 1};
    std::vector<Eigen::Vector3d> const cut = mesh.cutSegments(plane);
    ASSERT_EQ(cut.size(), 16u);
    double length = 0.0;
    for (std::size_t i = 0; i < cut.size(); i += 2) length += (cut[i + 1] - cut[i]).norm();
    EXPECT_NEAR(length, 8.0, 1e-12);
    for (Eigen::Vector3d const& p : cut) {
        EXPECT_DOUBLE_EQ(p.z(), 0.25);
        EXPECT_NEAR(p.head<2>().cwiseAbs().maxCoeff(), 1.0, 1e-12);
    }
    // The object's matrix moves the mesh; a plane beside the mesh cuts nothing.
    Eigen::Matrix4d up = Eigen::Matrix4d::Identity();
    up(2, 3) = 5.0;
    mesh.setMatrix(up);
    EXPECT_TRUE(mesh.cutSegments(plane).empty());
    plane.point.z() = 5.5;
    EXPECT_EQ(mesh.cutSegments(plane).size(), 16u);
    EXPECT_TRUE(mesh.bounds().contains({0, 0, 5.9}));
}

TEST(GlMesh, ColoursAndMeshOwnership) {
    GlMesh mesh;
    mesh.setColor(Eigen::Vector4f(0.8f, 0.8f, 0.0f, 1.0f));
    EXPECT_EQ(mesh.lineColor(), Eigen::Vector4f(0.8f, 0.8f, 0.0f, 1.0f))
        << "cut lines take the surface colour";
    mesh.setLineColor(Eigen::Vector4f(1, 1, 0, 1));
    mesh.setAlpha(0.25f);
    mesh.setColor(Eigen::Vector3d(0, 0, 1));
    EXPECT_EQ(mesh.surfaceColor(), Eigen::Vector4f(0, 0, 1, 0.25f));
    EXPECT_EQ(mesh.lineColor(), Eigen::Vector4f(1, 1, 0, 1));
    EXPECT_EQ(mesh.color(), Eigen::Vector3d(0, 0, 1));

    // A mesh handed over as a unique pointer is kept alive by the drawable.
    std::weak_ptr<Mesh const> watch;
    {
        std::shared_ptr<Mesh const> shared = Testing::makeCube({0, 0, 0}, 1.0);
        watch = shared;
        mesh.setMesh(std::move(shared));
    }
    EXPECT_FALSE(watch.expired());
    auto borrowed = Testing::makeCube({0, 0, 0}, 1.0);
    mesh.setMesh(static_cast<Mesh const*>(borrowed.get()));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(mesh.mesh(), borrowed.get());
    mesh.setMesh(nullptr);
    EXPECT_EQ(mesh.mesh(), nullptr);
    // Deleting a mesh it no longer shows changes nothing.
    mesh.setMesh(std::shared_ptr<Mesh const>(Testing::makeCube({0, 0, 0}, 1.0)));
    borrowed.reset();
    EXPECT_NE(mesh.mesh(), nullptr);
}

TEST(GlPointCloud, SliceViewsShowOnlyThePointsOnTheirPlane) {
    auto image = Testing::makeGradientVolume();
    GlSliceView slices(GlSliceView::Axial);
    slices.setViewport(0, 0, 160, 120);
    slices.setVisibleData(DataList({image.get()}));
    auto const plane = ViewPlane::of(slices);
    ASSERT_TRUE(plane);
    // Half the image's z spacing (1.25) counts as on the plane.
    EXPECT_DOUBLE_EQ(plane->halfThickness, 0.625);
    PointCloud cloud({plane->point, plane->point + 0.6 * plane->normal, plane->point - 0.7 * plane->normal},
                     {}, 0, 0, "");
    GlPointCloud drawable(&cloud);
    EXPECT_EQ(drawable.visiblePoints(slices).size(), 2u);
    GlView overview;
    EXPECT_EQ(drawable.visiblePoints(overview).size(), 3u);
    EXPECT_FALSE(ViewPlane::of(overview));
}
