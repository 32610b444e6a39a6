/*
 * Checks where a structures renderer puts its drawing objects as label maps, their labels and the
 * mesh mode change. A test builds label maps, hands them to the fixture's attach step, edits
 * labels or settings, and then counts in which display views the fill, outline and mesh objects
 * sit and whether the 3D view lists the map as a volume. Changes travel from the label component
 * through the structures view to the renderer, so the tests rarely call the renderer to pass on an
 * edit. Label maps are locals of the test body and die before the fixture's teardown, while view
 * and renderer still exist.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "StructuresTestSupport.h"
#include "host/core/log/Log.h"
#include "host/core/resource/Resource.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/data/component/DisplayOptions3d.h"
#include "host/data/geometry/Mesh.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/GlVolumeView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/views/ViewGroup.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/EventLoop.h"
#include "host/testing/GlTest.h"
#include "plugin/Repository_KalvenorSeg.h"
#include "seg/structures/StructuresViewRenderer.h"

using namespace Kalvenor;
using namespace Kalvenor::StructuresTesting;

namespace {

class StructuresViewRendererTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // Static, so the address given to the resource registry stays valid after this test's
        // fixture is destroyed.
        static Repository_KalvenorSeg repository;
        Resource::addRepository(&repository);
        display = std::make_unique<DisplayWidgetMulti>();
    }
    // Releases in the reverse order of use: the renderer works on both the view and the display,
    // so it goes first, and all three go before the base class tears down.
    void TearDown() override {
        renderer.reset();
        view.reset();
        display.reset();
        GlTest::TearDown();
    }

    /// How many views of the filter hold the object.
    int viewsHolding(GlObject const* object, int filter) const {
        // Sums occurrences, so an object listed twice in one view pushes the result above the
        // number of views. Only addresses are compared and the object is never read, which lets
        // tests ask about objects the renderer has already dropped.
        int count = 0;
        for (InteractiveView* v : display->views(filter)) {
            auto const& objects = v->glView()->objects();
            count += int(std::count(objects.begin(), objects.end(), object));
        }
        return count;
    }
    int allViewsHolding(GlObject const* object) const {
        return viewsHolding(object, DisplayWidgetMulti::AllViews);
    }

    // Requires the display's first 3D view to hold a volume view, because the cast result is
    // dereferenced unchecked.
    GlVolumeView& volumeView() const { return *dynamic_cast<GlVolumeView*>(display->view3D(0)->glView()); }
    int volumeEntries(SharedImageSet const* labelMap) const {
        // Each entry pairs a label map with further data, and only the address is matched. A
        // result of 1 therefore also rules out a duplicate entry.
        auto const list = volumeView().volumeData();
        return int(std::count_if(list.begin(), list.end(),
                                 [labelMap](auto const& e) { return e.first == labelMap; }));
    }

    // The view already has its structures when the renderer receives it, so the renderer has to
    // pick up existing structures and not just later additions.
    void attach(std::vector<SharedImageSet*> const& labelMaps) {
        view = std::make_unique<Seg::StructuresView>(labelMaps);
        renderer = std::make_unique<Seg::StructuresViewRenderer>(*display);
        renderer->setStructuresView(view.get());
    }

    std::unique_ptr<DisplayWidgetMulti> display;
    std::unique_ptr<Seg::StructuresView> view;
    std::unique_ptr<Seg::StructuresViewRenderer> renderer;
};

TEST_F(StructuresViewRendererTest, FlatMapsGoTo2dViewsAndVolumesToSliceViews) {
    // A depth of 1 makes this map flat, while the 5 layers of the next one make it a volume. The
    // two must end up in different kinds of view.
    auto flat = makeLabelMap({8, 6, 1}, {1, 2});
    auto volume = makeLabelMap({8, 6, 5}, {3});
    attach({flat.get(), volume.get()});

    auto const* flatRenderers = renderer->perLabelMapRenderer(flat.get());
    auto const* volumeRenderers = renderer->perLabelMapRenderer(volume.get());
    ASSERT_NE(flatRenderers, nullptr);
    ASSERT_NE(volumeRenderers, nullptr);
    int const n2d = display->number2DViews();
    int const nSlice = display->numberSliceViews();
    // The casts give both pointers one type, which the braced list needs to be deduced.
    for (GlObject const* object : {static_cast<GlObject const*>(flatRenderers->labelRenderer.get()),
                                   static_cast<GlObject const*>(flatRenderers->isolineRenderer.get())}) {
        EXPECT_EQ(viewsHolding(object, DisplayWidgetMulti::Views2D), n2d);
        // The same count over all views as over the filtered ones proves that no view outside the
        // filter holds the object.
        EXPECT_EQ(allViewsHolding(object), n2d);
    }
    for (GlObject const* object : {static_cast<GlObject const*>(volumeRenderers->labelRenderer.get()),
                                   static_cast<GlObject const*>(volumeRenderers->isolineRenderer.get())}) {
        EXPECT_EQ(viewsHolding(object, DisplayWidgetMulti::SliceViews), nSlice);
        EXPECT_EQ(allViewsHolding(object), nSlice);
    }
    EXPECT_EQ(renderer->getNumberOfStructuresSharedByLabelMap(flat.get()), 2);
}

TEST_F(StructuresViewRendererTest, LastStructureTakesTheRenderersOutOfTheViews) {
    auto labelMap = makeLabelMap({8, 6, 5}, {1, 2});
    attach({labelMap.get()});
    // The addresses are taken now because the record that leads to them is gone once the last
    // label is removed.
    GlObject const* fill = renderer->perLabelMapRenderer(labelMap.get())->labelRenderer.get();
    GlObject const* outline = renderer->perLabelMapRenderer(labelMap.get())->isolineRenderer.get();
    labelsOf(*labelMap).removeLabel(1);
    // Label 2 still uses the shared renderers, so removing label 1 must not drop them.
    EXPECT_NE(renderer->perLabelMapRenderer(labelMap.get()), nullptr);
    labelsOf(*labelMap).removeLabel(2);
    EXPECT_EQ(renderer->perLabelMapRenderer(labelMap.get()), nullptr);
    EXPECT_EQ(allViewsHolding(fill), 0);
    EXPECT_EQ(allViewsHolding(outline), 0);
}

TEST_F(StructuresViewRendererTest, VolumeListFollowsStructuresAndDeletion) {
    auto kept = makeLabelMap({8, 6, 5}, {1});
    auto deleted = makeLabelMap({8, 6, 5}, {2});
    attach({kept.get(), deleted.get()});
    EXPECT_EQ(volumeEntries(kept.get()), 1);
    EXPECT_EQ(volumeEntries(deleted.get()), 1);
    EXPECT_NE(kept->components().get<DisplayOptions3d>(), nullptr);

    // Kept only as a key for the search after the set is deleted; it is never dereferenced.
    SharedImageSet const* deletedAddress = deleted.get();
    deleted.reset();
    EXPECT_EQ(volumeEntries(deletedAddress), 0);
    // The second way out of the volume list: here the set lives on, but its last structure goes.
    labelsOf(*kept).removeLabel(1);
    EXPECT_EQ(volumeEntries(kept.get()), 0);
}

TEST_F(StructuresViewRendererTest, FillAndOutlinesDrawTheCurrentlyFocusedFrame) {
    auto labelMap = makeLabelMap({8, 6, 5}, {1});
    attach({labelMap.get()});
    auto const* renderers = renderer->perLabelMapRenderer(labelMap.get());
    // The frame is replaced: the renderers must draw the new one, not keep the old address.
    auto replacement = std::make_shared<SharedImage>(Testing::makeMemImage(5121, {8, 6, 5}));
    ASSERT_TRUE(labelMap->replace(0, replacement));
    InteractiveView* slice = display->viewSlice(0);
    slice->resize(64, 64);
    // The addresses are checked after a draw, the point at which the current frame has to be in
    // use. The test's own shared pointer keeps the replacement alive for the comparison.
    renderers->labelRenderer->draw(*slice->glView());
    renderers->isolineRenderer->draw(*slice->glView());
    EXPECT_EQ(renderers->labelRenderer->labelMap(), replacement.get());
    EXPECT_EQ(renderers->isolineRenderer->labelMap(), replacement.get());
}

TEST_F(StructuresViewRendererTest, MeshModeAddsAndRemovesMeshObjectsAndHidesOutlines) {
    auto labelMap = makeLabelMap({8, 8, 8}, {1});
    // Fills a block of 4 x 3 x 3 = 36 voxels that stays clear of the volume's border, so there is
    // a closed surface to mesh.
    for (int z = 2; z < 5; ++z)
        for (int y = 2; y < 5; ++y)
            for (int x = 2; x < 6; ++x) voxels(*labelMap).setValue(1, x, y, z);
    attach({labelMap.get()});
    Seg::Structure* structure = view->structures()[0];

    renderer->setUseMeshBasedVisualization(true);
    ASSERT_NE(renderer->meshComputer(), nullptr);
    auto const* record = renderer->perStructureRenderer(structure);
    ASSERT_NE(record->glMesh, nullptr);
    // Remembered for the check after mesh mode is switched off, when the object should be in no
    // view.
    GlObject const* meshObject = record->glMesh.get();
    EXPECT_EQ(allViewsHolding(meshObject), int(display->viewGroup(0)->views().size()));
    EXPECT_FALSE(renderer->perLabelMapRenderer(labelMap.get())->isolineRenderer->visible());
    EXPECT_EQ(volumeEntries(labelMap.get()), 1);  // until the mesh is ready

    // The mesh arrives while events are processed, so the test has to run the event loop before it
    // can expect one.
    ASSERT_TRUE(Testing::processEventsUntil([&] { return structure->mesh() != nullptr; }));
    EXPECT_TRUE(renderer->areAllMeshesReady(*labelMap));
    // With the mesh ready, the map leaves the volume list so that the structure is not shown twice
    // in 3D.
    EXPECT_EQ(volumeEntries(labelMap.get()), 0);
    EXPECT_EQ(record->glMesh->mesh(), structure->mesh().get());

    // Switching off has to undo each effect checked above: mesh objects leave the views, outlines
    // become visible and the volume entry returns.
    renderer->setUseMeshBasedVisualization(false);
    EXPECT_EQ(renderer->meshComputer(), nullptr);
    EXPECT_EQ(allViewsHolding(meshObject), 0);
    EXPECT_TRUE(renderer->perLabelMapRenderer(labelMap.get())->isolineRenderer->visible());
    EXPECT_EQ(volumeEntries(labelMap.get()), 1);
}

// Where the meshing's first worker cannot start (the system refused it after the check said it
// would), the structures stay shown as isolines, and the log says why.
TEST_F(StructuresViewRendererTest, WithoutAMeshingThreadTheStructuresStayOutlined) {
    auto labelMap = makeLabelMap({8, 8, 8}, {1});
    attach({labelMap.get()});
    Log::ScopedCapture log;
    {
        // The forced failure ends with this block, so the request further down can start its
        // thread.
        Threading::ThreadStacks::FailingStart const failing(1);
        renderer->setUseMeshBasedVisualization(true);
    }
    // The mode itself falls back to off, not just the computer, so callers that query it see what
    // is really shown.
    EXPECT_FALSE(renderer->usesMeshBasedVisualization());
    EXPECT_EQ(renderer->meshComputer(), nullptr);
    EXPECT_TRUE(renderer->perLabelMapRenderer(labelMap.get())->isolineRenderer->visible());
    EXPECT_TRUE(
        log.contains("Structures stay shown as isolines: no thread could start to mesh them", Log::Error));
    renderer->setUseMeshBasedVisualization(true);
    EXPECT_NE(renderer->meshComputer(), nullptr) << "a later request meshes";
    // Lets the meshing that was just requested proceed while the label map still exists.
    Testing::processEventsFor(50);
}

TEST_F(StructuresViewRendererTest, RemovedStructureTakesItsMeshObjectOutOfTheViews) {
    auto labelMap = makeLabelMap({8, 8, 8}, {1, 2});
    attach({labelMap.get()});
    renderer->setUseMeshBasedVisualization(true);
    // Structures are listed by ascending label value, so index 1 is the structure of label 2.
    GlObject const* meshObject = renderer->perStructureRenderer(view->structures()[1])->glMesh.get();
    // No events are processed between switching meshes on and this removal, so the structure goes
    // before its mesh could be delivered. The event run at the end covers whatever still arrives
    // for it.
    labelsOf(*labelMap).removeLabel(2);
    EXPECT_EQ(allViewsHolding(meshObject), 0);
    Testing::processEventsFor(50);
}

TEST_F(StructuresViewRendererTest, SettingsReachExistingAndLaterRenderers) {
    auto first = makeLabelMap({8, 6, 5}, {1});
    auto second = makeLabelMap({8, 6, 5}, {1});
    attach({first.get()});
    // Set while only the first map is known. The second map joins later through the view, so its
    // renderers can get these values only if the renderer remembers them.
    renderer->setLabelRendererOpacity(0.25);
    renderer->setLineThicknessPx(3.5);
    EXPECT_DOUBLE_EQ(renderer->perLabelMapRenderer(first.get())->labelRenderer->opacity(), 0.25);
    EXPECT_DOUBLE_EQ(renderer->perLabelMapRenderer(first.get())->isolineRenderer->thicknessPx(), 3.5);
    view->addLabelMap(second.get());
    EXPECT_DOUBLE_EQ(renderer->perLabelMapRenderer(second.get())->labelRenderer->opacity(), 0.25);
    EXPECT_DOUBLE_EQ(renderer->perLabelMapRenderer(second.get())->isolineRenderer->thicknessPx(), 3.5);
}

}  // namespace
