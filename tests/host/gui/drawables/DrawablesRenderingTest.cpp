#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <QColor>

#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/PointCloud.h"
#include "host/gui/drawables/GlFreeform.h"
#include "host/gui/drawables/GlLoop.h"
#include "host/gui/drawables/GlMesh.h"
#include "host/gui/drawables/GlPoint.h"
#include "host/gui/drawables/GlPointCloud.h"
#include "host/gui/drawables/GlPolyLine.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/drawables/ViewPlane.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/OffscreenViewRenderer.h"
#include "host/testing/GlTest.h"
#include "host/testing/MeshBuilders.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

/// An orthographic camera looking down -z at x in [-10, 10], y in [-7.5, 7.5] (8 pixels per unit).
Eigen::Matrix4d orthographic() {
    double const l = -10, r = 10, b = -7.5, t = 7.5, n = -100, f = 100;
    Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
    m(0, 0) = 2 / (r - l);
    m(1, 1) = 2 / (t - b);
    m(2, 2) = -2 / (f - n);
    m(0, 3) = -(r + l) / (r - l);
    m(1, 3) = -(t + b) / (t - b);
    m(2, 3) = -(f + n) / (f - n);
    m(3, 3) = 1;
    return m;
}

bool isColour(QRgb pixel, Eigen::Vector3d const& colour) {
    return qRed(pixel) == int(255 * colour.x()) && qGreen(pixel) == int(255 * colour.y()) &&
           qBlue(pixel) == int(255 * colour.z());
}

class DrawablesRenderingTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        view.setMatrices(orthographic(), Eigen::Matrix4d::Identity());
    }

    QImage render() { return render(view); }
    QImage render(GlView& target) {
        QImage picture = renderer.render(target, kWidth, kHeight);
        EXPECT_FALSE(picture.isNull());
        return picture;
    }

    /// The pixel that shows a world point (window rows run bottom-up, image rows top-down).
    QPoint pixelOf(GlView const& target, Eigen::Vector3d const& world) const {
        Eigen::Vector3d const window = target.viewState().project(world);
        return QPoint(int(window.x()), kHeight - 1 - int(window.y()));
    }

    /// Whether a pixel within `radius` of the world point's pixel has the colour.
    bool colourNear(QImage const& picture, Eigen::Vector3d const& world, Eigen::Vector3d const& colour,
                    int radius = 1, GlView const* target = nullptr) const {
        QPoint const centre = pixelOf(target ? *target : view, world);
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                QPoint const p = centre + QPoint(dx, dy);
                if (picture.rect().contains(p) && isColour(picture.pixel(p), colour)) return true;
            }
        return false;
    }

    int countColour(QImage const& picture, Eigen::Vector3d const& colour) const {
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) n += isColour(picture.pixel(x, y), colour);
        return n;
    }

    GlView view;
    OffscreenViewRenderer renderer;
    Eigen::Vector3d const green{0, 1, 0};
    Eigen::Vector3d const red{1, 0, 0};
    Eigen::Vector3d const black{0, 0, 0};
};

std::vector<Eigen::Vector3d> square(double half) {
    return {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}};
}

}  // namespace

TEST_F(DrawablesRenderingTest, SplineDrawsItsCurveAndMarksItsPoints) {
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < 6; ++i)
        points.emplace_back(5 * std::cos(i * M_PI / 3), 5 * std::sin(i * M_PI / 3), 0);
    GlSpline spline;
    spline.setPoints(points);
    spline.setClosed(true);
    spline.setColor(green);
    spline.setPointColor(red);
    spline.setPointSize(7.0f);
    view.addObject(&spline);
    QImage picture = render();
    EXPECT_EQ(spline.view(), &view);
    // In the middle of every span, the closing one included, the line colour.
    for (int span = 0; span < 6; ++span)
        EXPECT_TRUE(colourNear(picture, spline.spline().evaluate((span + 0.5) / 6.0), green)) << span;
    for (Eigen::Vector3d const& p : points) EXPECT_TRUE(colourNear(picture, p, red, 0));
    EXPECT_TRUE(isColour(picture.pixel(pixelOf(view, Eigen::Vector3d::Zero())), black));

    // Without control-point marks (or with point size 0) only the curve remains.
    spline.setShowControlPoints(false);
    picture = render();
    EXPECT_EQ(countColour(picture, red), 0);
    EXPECT_TRUE(colourNear(picture, points[0], green));

    // An open spline leaves the closing span out.
    Eigen::Vector3d const closingMiddle = spline.spline().evaluate(11.0 / 12.0);
    EXPECT_TRUE(colourNear(picture, closingMiddle, green));
    spline.setClosed(false);
    EXPECT_FALSE(colourNear(render(), closingMiddle, green, 2));

    spline.setVisible(false);
    EXPECT_EQ(countColour(render(), green), 0);
    view.removeObject(&spline);
}

TEST_F(DrawablesRenderingTest, PolyLineFreeformAndLoop) {
    GlPolyLine polyline({{-8, -5, 0}, {-2, -5, 0}, {-2, 0, 0}});
    polyline.setColor(green);
    polyline.setPointColor(red);
    view.addObject(&polyline);
    QImage picture = render();
    EXPECT_TRUE(colourNear(picture, {-5, -5, 0}, green));
    EXPECT_TRUE(colourNear(picture, {-2, -2.5, 0}, green));
    EXPECT_FALSE(colourNear(picture, {-5, -2.5, 0}, green, 2));  // open: no segment back to the start
    EXPECT_TRUE(colourNear(picture, {-8, -5, 0}, red, 0));
    view.removeObject(&polyline);

    // The freehand outline is closed and joined by straight lines, with no marks.
    GlFreeform outline;
    outline.setPoints(square(4));
    outline.setColor(green);
    outline.setPointColor(red);
    view.addObject(&outline);
    picture = render();
    EXPECT_TRUE(colourNear(picture, {-4, 0, 0}, green));  // the closing side
    EXPECT_TRUE(colourNear(picture, {4, 4, 0}, green));   // a sharp corner, not rounded
    EXPECT_EQ(countColour(picture, red), 0);
    view.removeObject(&outline);

    GlLoop loop(square(4));
    loop.setColor(green);
    loop.setShowControlPoints(false);
    view.addObject(&loop);
    picture = render();
    for (Eigen::Vector3d const& p : loop.internalPoints())
        EXPECT_TRUE(colourNear(picture, p, green)) << p.transpose();
    EXPECT_FALSE(colourNear(picture, {4, 0, 0}, green, 2));  // the loop bulges out between its points
    view.removeObject(&loop);
}

TEST_F(DrawablesRenderingTest, PointsAreSquaresOrCrosses) {
    GlPoint point({3, 2, 0});
    point.setColor(green);
    point.setPointSize(7.0f);
    view.addObject(&point);
    QImage picture = render();
    QPoint const centre = pixelOf(view, {3, 2, 0});
    EXPECT_TRUE(isColour(picture.pixel(centre), green));
    EXPECT_TRUE(isColour(picture.pixel(centre + QPoint(2, 2)), green));
    EXPECT_FALSE(isColour(picture.pixel(centre + QPoint(6, 0)), green));
    EXPECT_NEAR(countColour(picture, green), 49, 14);

    point.setShowPointsAsCrosses(true);
    point.setPointSize(9.0f);
    picture = render();
    EXPECT_TRUE(isColour(picture.pixel(centre + QPoint(3, 0)), green) ||
                isColour(picture.pixel(centre + QPoint(3, 1)), green));
    EXPECT_FALSE(isColour(picture.pixel(centre + QPoint(3, 3)), green));

    point.setPoint({-6, -4, 0});
    EXPECT_EQ(point.points().size(), 1u);
    picture = render();
    EXPECT_TRUE(colourNear(picture, {-6, -4, 0}, green));
    EXPECT_FALSE(colourNear(picture, {3, 2, 0}, green, 3));
    view.removeObject(&point);
}

TEST_F(DrawablesRenderingTest, PointCloudIsDrawnWhileItsSetLives) {
    auto cloud = std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{{-5, 0, 0}, {0, 3, 0}, {5, -3, 0}},
                                              std::vector<Eigen::Vector3d>{}, 0, 0, "fiducials");
    // The set's own pose moves every point by +1 in x.
    Eigen::Matrix4d fromWorld = Eigen::Matrix4d::Identity();
    fromWorld(0, 3) = -1.0;
    cloud->setMatrix(fromWorld);
    GlPointCloud drawable(cloud.get(), false);
    drawable.setColor(Eigen::Vector3d(1, 0, 1));
    drawable.setPointSize(5.0f);
    view.addObject(&drawable);
    QImage picture = render();
    for (Eigen::Vector3d const& p : cloud->points())
        EXPECT_TRUE(colourNear(picture, p + Eigen::Vector3d(1, 0, 0), {1, 0, 1}, 0)) << p.transpose();

    cloud->setPoints({{0, 0, 0}});
    picture = render();
    EXPECT_TRUE(colourNear(picture, {1, 0, 0}, {1, 0, 1}, 0));
    EXPECT_FALSE(colourNear(picture, {-4, 0, 0}, {1, 0, 1}, 2));

    // A borrowed set deleted elsewhere is dropped, not read.
    cloud.reset();
    EXPECT_EQ(drawable.pointCloud(), nullptr);
    EXPECT_EQ(countColour(render(), {1, 0, 1}), 0);

    // An owned set goes with the drawable.
    drawable.setPointCloud(new PointCloud({{2, 2, 0}}, {}, 0, 0, "owned"), true);
    EXPECT_TRUE(colourNear(render(), {2, 2, 0}, {1, 0, 1}, 0));
    view.removeObject(&drawable);
}

TEST_F(DrawablesRenderingTest, MeshSurfaceHidesWhatLiesBehindIt) {
    // A large cube in front (higher z faces the camera) and a small one behind it, drawn after it:
    // the depth buffer keeps the front cube visible where both overlap.
    GlMesh front(std::shared_ptr<Mesh const>(Testing::makeCube({0, 0, 5}, 6.0)));
    front.setColor(Eigen::Vector4f(1, 1, 0, 1));
    GlMesh behind;
    auto hidden = Testing::makeCube({2, 0, -10}, 6.0);
    behind.setMesh(static_cast<Mesh const*>(hidden.get()));
    behind.setColor(Eigen::Vector4f(0, 0, 1, 1));
    view.addObject(&front);
    view.addObject(&behind);
    QImage const picture = render();

    QRgb const middle = picture.pixel(pixelOf(view, {0, 0, 0}));
    EXPECT_GT(qRed(middle), 150);
    EXPECT_GT(qGreen(middle), 150);
    EXPECT_LT(qBlue(middle), 100) << "the cube behind shows through";
    QRgb const side = picture.pixel(pixelOf(view, {4.5, 0, 0}));  // only the cube behind covers this
    EXPECT_GT(qBlue(side), 150);
    EXPECT_LT(qRed(side), 100);
    EXPECT_TRUE(isColour(picture.pixel(pixelOf(view, {-8, 6, 0})), black));

    // Materials shade the surface once enabled.
    front.setFrontMaterial({1, 0, 0}, {1, 0, 0}, {0, 0, 0}, 100.0f);
    front.setBackMaterial({0, 1, 0}, {0, 1, 0}, {0, 0, 0}, 100.0f);
    EXPECT_GT(qGreen(render().pixel(pixelOf(view, {0, 0, 0}))), 150) << "materials wait for the switch";
    front.setMaterialsEnabled(true);
    QRgb const shaded = render().pixel(pixelOf(view, {0, 0, 0}));
    EXPECT_GT(qRed(shaded), 200);
    EXPECT_LT(qGreen(shaded), 30);

    // A deleted borrowed mesh is no longer drawn.
    hidden.reset();
    EXPECT_EQ(behind.mesh(), nullptr);
    QRgb const gone = render().pixel(pixelOf(view, {4.5, 0, 0}));
    EXPECT_LT(qBlue(gone), 50);
    view.removeObject(&front);
    view.removeObject(&behind);
}

TEST_F(DrawablesRenderingTest, MeshFollowsItsGeometryAndIsSeeThroughWithAlpha) {
    auto cube = Testing::makeCube({0, 0, 0}, 4.0);
    GlMesh mesh;
    mesh.setMesh(static_cast<Mesh const*>(cube.get()));
    mesh.setColor(Eigen::Vector4f(1, 1, 1, 1));
    view.addObject(&mesh);
    EXPECT_GT(qRed(render().pixel(pixelOf(view, {0, 0, 0}))), 100);
    // Moving the cube away is seen at the next draw.
    for (int v = 0; v < cube->numberOfVertices(); ++v)
        cube->setVertex(v, cube->vertex(v) + Eigen::Vector3d(6, 0, 0));
    QImage picture = render();
    EXPECT_TRUE(isColour(picture.pixel(pixelOf(view, {0, 0, 0})), black));
    EXPECT_GT(qRed(picture.pixel(pixelOf(view, {6, 0, 0}))), 100);

    // Half transparent over black: darker than the opaque surface but not black.
    int const opaque = qRed(picture.pixel(pixelOf(view, {6, 0, 0})));
    mesh.setAlpha(0.5f);
    int const blended = qRed(render().pixel(pixelOf(view, {6, 0, 0})));
    EXPECT_LT(blended, opaque - 20);
    EXPECT_GT(blended, 20);
    view.removeObject(&mesh);
}

TEST_F(DrawablesRenderingTest, MeshShowsItsCutInSliceViews) {
    auto image = Testing::makeGradientVolume();
    GlSliceView slices(GlSliceView::Axial);
    slices.setViewport(0, 0, kWidth, kHeight);
    slices.setVisibleData(DataList({image.get()}));
    Slice const& slice = slices.glSlice().slice();
    // A cube around the plane's centre, turned with the image.
    auto cube = Testing::makeCube(Eigen::Vector3d::Zero(), 4.0);
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    shift.col(3).head<3>() = -(image->matrix() * slice.center().homogeneous()).hnormalized();
    cube->setMatrix(shift * image->matrix());
    GlMesh mesh(std::shared_ptr<Mesh const>(std::move(cube)));
    mesh.setColor(Eigen::Vector4f(0.8f, 0.8f, 0, 1));
    mesh.setLineColor(Eigen::Vector4f(1, 0, 1, 1));
    mesh.setLineWidth(2.0f);
    slices.addObject(&mesh);
    QImage const picture = render(slices);

    auto const plane = ViewPlane::of(slices);
    ASSERT_TRUE(plane);
    std::vector<Eigen::Vector3d> const cut = mesh.cutSegments(*plane);
    ASSERT_EQ(cut.size(), 16u);  // two triangles on each of the four side faces
    for (std::size_t i = 0; i < cut.size(); i += 2)
        EXPECT_TRUE(colourNear(picture, 0.5 * (cut[i] + cut[i + 1]), {1, 0, 1}, 1, &slices)) << i;
    // Inside the cut the image shows, not a filled surface.
    QRgb const inside = picture.pixel(pixelOf(slices, slice.center()));
    EXPECT_EQ(qRed(inside), qGreen(inside));
    slices.removeObject(&mesh);
}
