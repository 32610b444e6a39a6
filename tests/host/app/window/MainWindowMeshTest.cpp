// A mesh made from the sample label map through the algorithm menu shows in the 3D view. File > Save
// writes images only: with meshes alone selected, it says so before it asks for a file.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "host/data/geometry/Mesh.h"
#include "host/data/model/DataModel.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/gui/drawables/GlMesh.h"
#include "host/gui/services/ScriptedDialogs.h"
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

TEST_F(MainWindowMeshTest, FileSaveWithNoImageSelectedSaysSoBeforeAskingForAFile) {
    ASSERT_NO_FATAL_FAILURE(activate());
    auto triangle = [] {
        return std::make_unique<Mesh>(std::vector<Eigen::Vector3d>{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}},
                                      std::vector<Eigen::Vector3i>{{0, 1, 2}});
    };
    Data* first = window->dataModel().add(triangle(), "First mesh");
    Data* second = window->dataModel().add(triangle(), "Second mesh");
    using Shown = GUI::ScriptedDialogs::Shown;
    for (DataList const& selection : {DataList({first, second}), DataList()}) {
        SCOPED_TRACE(selection.empty() ? "nothing selected" : "two meshes selected");
        window->selectData(selection);
        Testing::settle();
        std::size_t const before = dialogs.shown().size();
        // The one dialog expected: the message (a file dialog would fail the test as unexpected).
        dialogs.answerMessage(0);
        ASSERT_TRUE(chooseMenu({"File", "Save..."}));
        ASSERT_EQ(dialogs.shown().size(), before + 1);
        Shown const& shown = dialogs.shown().back();
        EXPECT_EQ(shown.kind, GUI::ScriptedDialogs::Kind::Message);
        EXPECT_EQ(shown.title, "Save image");
        EXPECT_EQ(shown.text, "Select an image to save");
        EXPECT_EQ(dialogs.pendingAnswers(), 0);
    }
}
