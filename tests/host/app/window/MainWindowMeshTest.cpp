// A mesh made from the sample label map through the algorithm menu shows in the 3D view.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "host/data/geometry/Mesh.h"
#include "host/data/model/DataModel.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/gui/drawables/GlMesh.h"
#include "host/gui/views/GlVolumeView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;

namespace {

using MainWindowMeshTest = Testing::SegPluginWindowTest;

}  // namespace

// "Extract Mesh" on the seed label map gives one mesh per seed label; the window selects them and
// the 3D view draws them where the labels are.
TEST_F(MainWindowMeshTest, ExtractedMeshesAreDrawnInThe3DView) {
    InteractiveView* view3D = window->display()->view3D(0);
    ASSERT_NE(view3D, nullptr);
    auto* volumeView = dynamic_cast<GlVolumeView*>(view3D->glView());
    ASSERT_NE(volumeView, nullptr);
    window->selectData(DataList({&labels()}));

    auto* panel = dynamic_cast<DefaultAlgorithmController*>(window->openAlgorithm("Seg.LabelToMesh"));
    ASSERT_NE(panel, nullptr);
    panel->onCompute();
    Testing::processEventsFor(100);

    DataList const meshes = window->dataModel().getAll(Data::MeshKind);
    ASSERT_FALSE(meshes.empty());
    EXPECT_EQ(window->selectedData().size(), meshes.size());
    std::vector<GlMesh const*> const drawn = volumeView->meshDrawables();
    ASSERT_EQ(int(drawn.size()), meshes.size());
    Eigen::Vector3d const size = labels().img(0)->dimensions().cast<double>();
    for (int i = 0; i < meshes.size(); ++i) {
        EXPECT_EQ(drawn[std::size_t(i)]->mesh(), meshes[i]);
        auto const* mesh = dynamic_cast<Mesh const*>(meshes[i]);
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(mesh->isClosed()) << mesh->name();
        // The surface lies within the label map's volume.
        Eigen::Vector3d const centre = labels().get(0)->worldToPixel(mesh->bounds().center());
        EXPECT_TRUE((centre.array() >= 0.0).all() && (centre.array() < size.array()).all())
            << centre.transpose();
    }

    // Only the meshes are shown: what the view draws is theirs.
    auto litPixels = [&] {
        QImage const picture = view3D->renderImage();
        int lit = 0;
        for (int y = 0; y < picture.height(); y += 2)
            for (int x = 0; x < picture.width(); x += 2) lit += qGray(picture.pixel(x, y)) > 20;
        return lit;
    };
    int const withMeshes = litPixels();
    window->selectData(DataList());
    EXPECT_TRUE(volumeView->meshDrawables().empty());
    EXPECT_EQ(litPixels(), 0);
    EXPECT_GT(withMeshes, 50);
}
