// The application with the segmentation plug-in loaded as `kalvenor` loads it: label maps drawn over
// their images, and the plug-in's brush and watershed tools driven by scripted mouse drags and key
// presses over a slice view.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "host/app/KalvenorLibPlugin.h"
#include "host/app/PluginLoader.h"
#include "host/app/SampleData.h"
#include "host/app/window/MainWindow.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataModel.h"
#include "host/gl/context/Context.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/ViewTool.h"
#include "host/testing/GlTestEnvironment.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::processEventsFor;

namespace {

/// The brush's default radius in pixels, and the slice of the sample that holds the seed ring.
constexpr double kBrushRadius = 5.0;
constexpr int kSeedSlice = 16;

/// Distance of point p from the segment a-b.
double distanceToSegment(Eigen::Vector2d const& p, Eigen::Vector2d const& a, Eigen::Vector2d const& b) {
    Eigen::Vector2d const ab = b - a;
    double const t = ab.squaredNorm() > 0.0 ? std::clamp((p - a).dot(ab) / ab.squaredNorm(), 0.0, 1.0) : 0.0;
    return (p - (a + t * ab)).norm();
}

class MainWindowLabelToolsTest : public Testing::SegPluginWindowTest {
protected:
    /// Whether a pixel of a rendered view is tinted: unlabelled voxels show the grey volume.
    static bool tinted(QRgb colour) {
        return std::max({qRed(colour), qGreen(colour), qBlue(colour)}) -
                   std::min({qRed(colour), qGreen(colour), qBlue(colour)}) >=
               8;
    }

    /// How many of the view's pixels over voxels that `selected` accepts are tinted, and how many
    /// there are.
    std::pair<int, int> tintedPixels(InteractiveView& view,
                                     std::function<bool(Eigen::Vector3i const&)> const& selected) const {
        QImage const picture = view.renderImage();
        PlaneToVoxels const plane = planeToVoxels(*view.glView());
        int tintedCount = 0, total = 0;
        // Every other pixel in both directions, as the regions span several pixels each way.
        for (int row = 0; row < picture.height(); row += 2)
            for (int column = 0; column < picture.width(); column += 2) {
                Eigen::Vector3i const voxel =
                    voxelUnder(plane, column + 0.5, picture.height() - 1 - row + 0.5);
                if (!selected(voxel)) continue;
                ++total;
                tintedCount += tinted(picture.pixel(column, row)) ? 1 : 0;
            }
        return {tintedCount, total};
    }

    /// Sends a mouse event to the view at the widget position of a world point, as Qt delivers it.
    void sendMouse(InteractiveView& view, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
                   Eigen::Vector3d const& world) {
        GlView const& glView = *view.glView();
        Eigen::Vector3d const window = glView.viewState().project(world);
        double const ratio = view.devicePixelRatioF();
        // The inverse of the widget-to-viewport mapping: rows run downwards in the widget.
        QPointF const position(window.x() / ratio, (glView.height() - 1 - window.y()) / ratio);
        QMouseEvent event(type, position, view.mapToGlobal(position.toPoint()), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }

    /// Presses `button` at the first voxel, moves in steps to the second and releases there.
    void drag(InteractiveView& view, Qt::MouseButton button, Eigen::Vector3d const& fromVoxel,
              Eigen::Vector3d const& toVoxel) {
        SharedImage const& frame = *labels().get(-1);
        sendMouse(view, QEvent::MouseButtonPress, button, button, frame.pixelToWorld(fromVoxel));
        int const steps = 6;
        for (int step = 1; step <= steps; ++step) {
            Eigen::Vector3d const voxel = fromVoxel + (toVoxel - fromVoxel) * double(step) / steps;
            sendMouse(view, QEvent::MouseMove, Qt::NoButton, button, frame.pixelToWorld(voxel));
        }
        sendMouse(view, QEvent::MouseButtonRelease, button, Qt::NoButton, frame.pixelToWorld(toVoxel));
        processEventsFor(50);
    }

    /// Presses and releases a key in the view, as Qt delivers it to the focused view.
    static void pressKey(InteractiveView& view, int key) {
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier);
            QCoreApplication::sendEvent(&view, &event);
        }
        processEventsFor(20);
    }
};

}  // namespace

TEST_F(MainWindowLabelToolsTest, TheSeedLabelsShowOverTheVolumeInThe2DAndEverySliceView) {
    QImage const screenshot = window->grab().toImage();
    std::string const path =
        QDir(QString::fromStdString(::testing::TempDir())).filePath("kalvenor-labels.png").toStdString();
    screenshot.save(QString::fromStdString(path));
    RecordProperty("screenshot", path);

    std::vector<unsigned char> const values = labelValues();
    for (InteractiveView* view :
         window->display()->views(DisplayWidgetMulti::Views2D | DisplayWidgetMulti::SliceViews)) {
        QImage const picture = view->renderImage();
        ASSERT_FALSE(picture.isNull());
        int labelled = 0, unlabelled = 0, wrong = 0;
        std::ostringstream firstWrong;
        forPixelsInsideLabels(*view->glView(), picture, values, 1.5, [&](int column, int row, int label) {
            QRgb const colour = picture.pixel(column, row);
            int const spread = std::max({qRed(colour), qGreen(colour), qBlue(colour)}) -
                               std::min({qRed(colour), qGreen(colour), qBlue(colour)});
            // Labels tint the grey volume; unlabelled voxels leave it grey.
            bool const right = label > 0 ? spread >= 30 : spread == 0;
            (label > 0 ? labelled : unlabelled) += 1;
            if (!right && wrong++ == 0)
                firstWrong << "label " << label << " at (" << column << ", " << row << ") drawn as ("
                           << qRed(colour) << ", " << qGreen(colour) << ", " << qBlue(colour) << ")";
        });
        std::string const name = view->objectName().toStdString();
        EXPECT_GT(labelled, 6) << "the view does not show the seeds " << name;
        EXPECT_GT(unlabelled, 1000);
        EXPECT_EQ(wrong, 0) << firstWrong.str();
    }
}

TEST_F(MainWindowLabelToolsTest, AScriptedDragWithTheBrushPaintsAlongTheDragAndNowhereElse) {
    ViewTool* brush = window->tool("Brush");
    ASSERT_NE(brush, nullptr);
    ASSERT_TRUE(window->switchToolOn(brush));
    InteractiveView& axial = *window->display()->viewSlice(0);
    std::vector<unsigned char> const before = labelValues();
    // The view makes the context current for the brush, whoever released it last.
    GL::Context::global()->doneCurrent();

    std::vector<Slice> slicesBefore;
    for (int i = 0; i < 3; ++i)
        slicesBefore.push_back(
            static_cast<GlSliceView*>(window->display()->viewSlice(i)->glView())->glSlice().slice());

    // Left button: paint label 1 along a drag in the axial plane of the seeds, away from them.
    Eigen::Vector2d const from(36, 40), to(52, 44);
    drag(axial, Qt::LeftButton, Eigen::Vector3d(from.x(), from.y(), kSeedSlice),
         Eigen::Vector3d(to.x(), to.y(), kSeedSlice));
    // The other slice views follow the stroke along their normals and keep their framing: their
    // planes pass through the stroke's end, and nothing of the image moved within them.
    Eigen::Vector3d const strokeEnd =
        labels().get(-1)->pixelToWorld(Eigen::Vector3d(to.x(), to.y(), kSeedSlice));
    for (int i = 1; i < 3; ++i) {
        Slice const slice =
            static_cast<GlSliceView*>(window->display()->viewSlice(i)->glView())->glSlice().slice();
        Eigen::Vector3d const moved = slice.center() - slicesBefore[std::size_t(i)].center();
        EXPECT_NEAR((strokeEnd - slice.center()).dot(slice.normal()), 0.0, 1e-6) << "view " << i;
        EXPECT_NEAR((moved - moved.dot(slice.normal()) * slice.normal()).norm(), 0.0, 1e-6)
            << "view " << i << " was panned";
    }
    std::vector<unsigned char> const painted = labelValues();
    Eigen::Vector3i const size = SampleData::dimensions();
    int changed = 0, strays = 0, missed = 0;
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) {
                std::size_t const i = std::size_t(index({x, y, z}));
                double const distance = distanceToSegment(Eigen::Vector2d(x, y), from, to);
                if (painted[i] != before[i]) {
                    ++changed;
                    // Only label 1, only in the view's slice, only under the brush.
                    if (painted[i] != 1 || z != kSeedSlice || distance > kBrushRadius + 1.0) ++strays;
                } else if (z == kSeedSlice && distance < kBrushRadius - 1.0 && painted[i] != 1) {
                    ++missed;
                }
            }
    EXPECT_GT(changed, 100);
    EXPECT_EQ(strays, 0) << "the drag changed voxels away from it";
    EXPECT_EQ(missed, 0) << "the drag left gaps along its path";

    // Right button: erase along the middle of the painted line; the rest stays.
    Eigen::Vector2d const eraseFrom(42, 42), eraseTo(46, 42);
    drag(axial, Qt::RightButton, Eigen::Vector3d(eraseFrom.x(), eraseFrom.y(), kSeedSlice),
         Eigen::Vector3d(eraseTo.x(), eraseTo.y(), kSeedSlice));
    std::vector<unsigned char> const erased = labelValues();
    int cleared = 0;
    strays = 0;
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) {
                std::size_t const i = std::size_t(index({x, y, z}));
                double const distance = distanceToSegment(Eigen::Vector2d(x, y), eraseFrom, eraseTo);
                if (z == kSeedSlice && distance < kBrushRadius - 1.0) cleared += erased[i] == 0 ? 1 : 0;
                bool const underEraser = z == kSeedSlice && distance <= kBrushRadius + 1.0;
                if (erased[i] != painted[i] && (!underEraser || erased[i] != 0)) ++strays;
            }
    EXPECT_GT(cleared, 40);
    EXPECT_EQ(strays, 0);

    // Switched off, the brush leaves the views: a drag changes nothing.
    window->switchToolOff();
    drag(axial, Qt::LeftButton, Eigen::Vector3d(10, 50, kSeedSlice), Eigen::Vector3d(20, 55, kSeedSlice));
    EXPECT_EQ(labelValues(), erased);
}

namespace {

/// Distance in pixels (in-plane spacing) of a voxel from the centre of the sample's first blob, as the
/// sample measures it.
double distanceFromFirstBlob(Eigen::Vector3i const& voxel) {
    Eigen::Vector3d const delta = (voxel - SampleData::blobs().front().center).cast<double>();
    return delta.cwiseProduct(SampleData::spacing()).norm() / SampleData::spacing().x();
}

/// Voxels of the seed slice between the first blob and the ring of label-2 seeds around it:
/// unlabelled in the sample, flooded by label 2 from the ring.
bool inGapAroundFirstBlob(Eigen::Vector3i const& voxel) {
    double const distance = distanceFromFirstBlob(voxel);
    int const radius = SampleData::blobs().front().radius;
    return voxel.z() == kSeedSlice && distance > radius + 1.5 && distance < radius + 3.5;
}

}  // namespace

TEST_F(MainWindowLabelToolsTest, TheWatershedFloodsPaintedSeedsShowsAPreviewAndAppliesOrDiscardsIt) {
    ViewTool* watershed = window->tool("Watershed");
    ASSERT_NE(watershed, nullptr);
    ASSERT_TRUE(window->switchToolOn(watershed));
    InteractiveView& axial = *window->display()->viewSlice(0);
    GL::Context::global()->doneCurrent();
    Eigen::Vector3i const size = SampleData::dimensions();
    int const radius = SampleData::blobs().front().radius;

    auto const gapTinted = [&] {
        auto const [tintedCount, total] = tintedPixels(axial, &inGapAroundFirstBlob);
        return total > 0 && tintedCount * 10 >= total * 9;
    };
    /// Repaints until the preview shows in the gap (or stops showing), for at most a minute.
    auto const waitForPreview = [&](bool shown) {
        QElapsedTimer clock;
        clock.start();
        while (gapTinted() != shown && clock.elapsed() < 60000) processEventsFor(100);
        return gapTinted() == shown;
    };
    ASSERT_FALSE(gapTinted()) << "the gap is unlabelled and shows no preview before any stroke";

    // The sample's seeds are labels 1 and 2; the watershed also needs background. Key B, then a
    // stroke in a corner of the seed slice, away from the blobs: the stroke's end starts a run.
    pressKey(axial, Qt::Key_B);
    drag(axial, Qt::LeftButton, Eigen::Vector3d(4, 58, kSeedSlice), Eigen::Vector3d(12, 60, kSeedSlice));
    std::vector<unsigned char> const seeded = labelValues();
    EXPECT_GT(std::count(seeded.begin(), seeded.end(), 253), 20) << "the stroke painted no background seeds";
    ASSERT_TRUE(waitForPreview(true)) << "no preview of label 2 flooding the gap around the first blob";
    EXPECT_EQ(labelValues(), seeded) << "the preview changed the label map";

    // Escape: the preview goes and the label map stays as painted.
    pressKey(axial, Qt::Key_Escape);
    EXPECT_TRUE(waitForPreview(false)) << "the preview stayed after Escape";
    EXPECT_EQ(labelValues(), seeded);
    // Return without a preview changes nothing.
    pressKey(axial, Qt::Key_Return);
    EXPECT_EQ(labelValues(), seeded);

    // Another background stroke in the opposite corner floods again; Return applies the result.
    drag(axial, Qt::LeftButton, Eigen::Vector3d(58, 60, kSeedSlice), Eigen::Vector3d(60, 52, kSeedSlice));
    std::vector<unsigned char> const reseeded = labelValues();
    ASSERT_TRUE(waitForPreview(true));
    pressKey(axial, Qt::Key_Return);
    std::vector<unsigned char> const applied = labelValues();

    int blobMissed = 0, leaked = 0, seedsLeft = 0, gap = 0, gapLabel2 = 0, label2 = 0;
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) {
                Eigen::Vector3i const voxel(x, y, z);
                unsigned char const label = applied[std::size_t(index(voxel))];
                double const distance = distanceFromFirstBlob(voxel);
                if (distance <= radius - 1.0 && label != 1) ++blobMissed;
                if (distance > radius + 1.0 && label == 1) ++leaked;
                seedsLeft += label == 253 ? 1 : 0;
                label2 += label == 2 ? 1 : 0;
                if (inGapAroundFirstBlob(voxel)) {
                    ++gap;
                    gapLabel2 += label == 2 ? 1 : 0;
                }
            }
    EXPECT_EQ(blobMissed, 0) << "label 1 did not fill the first blob";
    EXPECT_EQ(leaked, 0) << "label 1 crossed the blob's edge";
    EXPECT_EQ(seedsLeft, 0) << "background seeds stayed in the label map";
    EXPECT_GT(gap, 0);
    EXPECT_GE(gapLabel2 * 10, gap * 9) << "label 2 did not flood the gap around the first blob";
    EXPECT_GT(label2, std::count(reseeded.begin(), reseeded.end(), 2) * 4) << "label 2 did not grow";

    // Switched off, the tool leaves the views: a stroke changes nothing.
    window->switchToolOff();
    Testing::settle();
    // Every view shows each label of the result in the label map's colour for it (the slice views
    // that followed the last stroke to the edge of the volume show no label at all).
    expectViewsShowTheLabels(0);
    EXPECT_GT(shownLabels(axial, shownPixels(axial)).labelled, 200);

    drag(axial, Qt::LeftButton, Eigen::Vector3d(10, 50, kSeedSlice), Eigen::Vector3d(20, 55, kSeedSlice));
    processEventsFor(200);
    EXPECT_EQ(labelValues(), applied);
}
