/*
 * Draws the structures of a view: a fill and an outline for each label map in the slice views, the
 * label map as a volume in the 3D view, and in mesh mode a mesh for each structure. Two tables,
 * one by label map and one by structure, are filled and emptied by the signals of the structures
 * view. In mesh mode a background worker reports when a mesh is started and when it is ready.
 * Changes end in updateViews, which decides which label maps are shown as volumes; one with a mesh
 * still missing stays a volume. The display widget must outlive this object, whose destructor
 * still uses it.
 */
#include "seg/structures/StructuresViewRenderer.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <string>
#include <system_error>

#include "host/core/log/Log.h"
#include "host/data/component/DisplayOptions3d.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/GlVolumeView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/views/ViewGroup.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "seg/structures/Structure.h"
#include "seg/structures/StructuresView.h"

namespace Kalvenor::Seg {

namespace {

/// A fill or outline renderer of a label-map set that draws whatever frame is focused at the time
/// of drawing: it rebinds before each draw when the focused frame is another one than before, and
/// keeps no ownership of any frame.
template <typename Base>
class FocusedFrameRenderer : public Base {
public:
    explicit FocusedFrameRenderer(SharedImageSet const& labelMap)
        : Base(labelMap.get(-1)), m_labelMap(&labelMap) {
        m_bound = labelMap.getShared(-1);
    }

    void draw(GlView const& view) override {
        // Holding the shared pointer keeps the frame alive for the whole draw.
        std::shared_ptr<SharedImage> const focused = m_labelMap->getShared(-1);
        // The second test covers a bound frame that was destroyed while nothing is focused: both
        // sides are then null and compare equal, yet the base still has the old address. Setting
        // null drops it.
        if (focused != m_bound.lock() || (!focused && Base::labelMap())) {
            Base::setLabelMap(focused.get());
            m_bound = focused;
        }
        if (focused) Base::draw(view);
    }

private:
    // Not owned: the label map must live as long as this renderer, which goes with the last
    // structure of the map.
    SharedImageSet const* m_labelMap;
    // A weak pointer also tells a destroyed frame from a new one that happens to get the same
    // address, which a plain pointer could not.
    std::weak_ptr<SharedImage> m_bound;
};

LabelDataComponent& labelComponentOf(SharedImageSet const& labelMap) {
    // Adding the component changes the set, though callers hold it as const.
    auto& set = const_cast<SharedImageSet&>(labelMap);
    if (auto* existing = set.components().get<LabelDataComponent>()) return *existing;
    return *set.components().add(std::make_unique<LabelDataComponent>(&labelMap));
}

// Null when there is no display, no 3D view, or a GL view of another kind; updateViews then has
// nothing to do.
GlVolumeView* volumeViewOf(DisplayWidgetMulti const* display) {
    if (!display || !display->view3D(0)) return nullptr;
    return dynamic_cast<GlVolumeView*>(display->view3D(0)->glView());
}

}  // namespace

StructuresViewRenderer::PerLabelMapRenderer::PerLabelMapRenderer() = default;
StructuresViewRenderer::PerLabelMapRenderer::~PerLabelMapRenderer() {
    isolineRenderer.reset();
    labelRenderer.reset();
}

StructuresViewRenderer::PerStructureRenderer::PerStructureRenderer() = default;
StructuresViewRenderer::PerStructureRenderer::~PerStructureRenderer() {
    // The link was made with the plain address of the mesh, so it goes before the mesh is
    // released; so does the GL object that draws it.
    linkPose.reset();
    glMesh.reset();
    mesh.reset();
}

StructuresViewRenderer::StructuresViewRenderer(DisplayWidgetMulti& displayWidget)
    : m_displayWidget(&displayWidget) {
    // Connected without a context object, so Qt will not cut the connection when this renderer
    // dies; the destructor does that by hand.
    if (InteractiveView* view3d = displayWidget.view3D(0))
        m_visibleDataConnection =
            QObject::connect(view3d, &InteractiveView::visibleDataChanged, [this] { updateViews(); });
}

StructuresViewRenderer::~StructuresViewRenderer() {
    // The order matters: queued events run while everything still exists, then the worker is
    // joined, then the structures are let go. The worker object is freed only after that, because
    // onStructureDeleted still calls it.
    QCoreApplication::processEvents();
    QObject::disconnect(m_visibleDataConnection);
    if (m_asyncMesh) m_asyncMesh->join();
    setStructuresView(nullptr);
    // Takes out what is left of structures the view no longer listed. The views were given plain
    // pointers, so objects leave the views before the tables destroy them.
    for (auto& entry : m_perLabelMapRenderers) {
        removeFromAllViews(entry.second.labelRenderer.get());
        removeFromAllViews(entry.second.isolineRenderer.get());
    }
    m_perLabelMapRenderers.clear();
    for (auto& entry : m_perStructureRenderers) removeFromAllViews(entry.second.glMesh.get());
    m_perStructureRenderers.clear();
    m_asyncMesh.reset();
    // The slots capture `this`, so they must not outlive it.
    for (auto& entry : m_volumeConnections)
        if (entry.second) entry.second->disconnect();
}

// The views receive a plain pointer; whoever owns the object must call removeFromAllViews before
// destroying it.
void StructuresViewRenderer::addToViews(GlObject* object, std::vector<InteractiveView*> const& views) {
    if (!object) return;
    for (InteractiveView* view : views)
        if (view && view->glView()) view->glView()->addObject(object);
}

void StructuresViewRenderer::removeFromAllViews(GlObject* object) {
    // Accepts null, so callers can pass the GL mesh of a record that has none, as outside mesh
    // mode.
    if (!object || !m_displayWidget) return;
    // A view draws only when asked to: one that drew the object last would go on showing it.
    for (InteractiveView* view : m_displayWidget->views(DisplayWidgetMulti::AllViews))
        if (view && view->glView() && view->glView()->hasObject(object)) {
            view->glView()->removeObject(object);
            view->glView()->update();
        }
}

std::vector<InteractiveView*> StructuresViewRenderer::meshViews() const {
    ViewGroup* group = m_displayWidget->viewGroup(0);
    return group ? group->views() : std::vector<InteractiveView*>();
}

std::unique_ptr<GlMesh> StructuresViewRenderer::makeGlMesh(Structure const& structure) const {
    auto glMesh = std::make_unique<GlMesh>();
    Eigen::Vector4d const color = structure.color();
    glMesh->setLineWidth(float(m_lineThicknessPx));
    // Colour goes in through both overloads, with four and with three components, and alpha
    // separately. onStructureChanged repeats these calls, so the two places must stay alike.
    glMesh->setColor(Eigen::Vector4f(color.cast<float>()));
    glMesh->setColor(Eigen::Vector3d(color.head<3>()));
    glMesh->setAlpha(float(color[3]));
    return glMesh;
}

void StructuresViewRenderer::setStructuresView(StructuresView* view) {
    if (m_structuresView) {
        m_structuresView->structureAdded.disconnect(this);
        m_structuresView->structureRemoved.disconnect(this);
        m_structuresView->structureChanged.disconnect(this);
        // Runs while m_structuresView is still the old view: onStructureDeleted calls updateViews,
        // which needs the old label maps to take them off the volume list.
        for (Structure* structure : m_structuresView->structures()) onStructureDeleted(structure);
    }
    m_structuresView = view;
    if (!view) {
        updateViews();
        return;
    }
    // The signal reports only later additions, so structures already present are added by hand.
    for (Structure* structure : view->structures()) onStructureAdded(structure);
    view->structureAdded.connect(this, &StructuresViewRenderer::onStructureAdded);
    view->structureRemoved.connect(this, &StructuresViewRenderer::onStructureDeleted);
    view->structureChanged.connect(this, &StructuresViewRenderer::onStructureChanged);
    updateViews();
}

void StructuresViewRenderer::onStructureAdded(Structure* structure) {
    if (!structure) return;
    SharedImageSet const& labelMap = structure->labelMap();
    // Fill and outline are made once, with the first structure of a label map, and shared by the
    // later ones.
    if (m_perLabelMapRenderers.count(&labelMap) == 0) {
        PerLabelMapRenderer& maps = m_perLabelMapRenderers[&labelMap];
        LabelDataComponent& component = labelComponentOf(labelMap);
        maps.labelRenderer = std::make_unique<FocusedFrameRenderer<GlLabelRenderer>>(labelMap);
        maps.labelRenderer->setOpacity(m_labelRendererOpacity);
        maps.labelRenderer->setLabelDataComponent(&component);
        maps.isolineRenderer = std::make_unique<FocusedFrameRenderer<GlIsolineRenderer>>(labelMap);
        maps.isolineRenderer->setLabelDataComponent(&component);
        maps.isolineRenderer->setThicknessPx(m_lineThicknessPx);
        // The record of this structure is entered further down, so a label map without earlier
        // records counts as ready. In mesh mode its outline therefore starts hidden.
        maps.isolineRenderer->setVisible(!(m_useMeshBasedVisualization && areAllMeshesReady(labelMap)));
        Image const* image = labelMap.img(-1);
        // One slice with several rows is a flat image for the 2D views, such as 512 x 512 x 1. A
        // volume of 512 x 512 x 40, or a single row of 512 x 1 x 1, goes to the slice views.
        bool const flat = image && image->slices() < 2 && image->height() > 1;
        std::vector<InteractiveView*> const views =
            m_displayWidget->views(flat ? DisplayWidgetMulti::Views2D : DisplayWidgetMulti::SliceViews);
        for (InteractiveView* view : views) {
            if (!view || !view->glView()) continue;
            view->glView()->addObject(maps.labelRenderer.get());
            view->glView()->addObject(maps.isolineRenderer.get());
        }
    }
    PerStructureRenderer& record = m_perStructureRenderers[structure];
    record.labelMap = &labelMap;
    // An empty link until onMeshReady joins the label map and its mesh.
    record.linkPose = std::make_unique<LinkPose>(DataList());
    if (m_useMeshBasedVisualization) {
        // If the structure was added before, its old GL mesh must leave the views before the
        // assignment destroys it.
        if (record.glMesh) removeFromAllViews(record.glMesh.get());
        record.glMesh = makeGlMesh(*structure);
        addToViews(record.glMesh.get(), meshViews());
        // The GL mesh has no geometry yet; the worker supplies it later through onMeshReady.
        if (m_asyncMesh) m_asyncMesh->addStructure(structure);
    }
    // Applies visibility to the new GL mesh and refreshes the views.
    onStructureChanged(structure);
}

void StructuresViewRenderer::onStructureChanged(Structure* structure) {
    // Changes to structures without records here are ignored, so a late signal after a deletion
    // does nothing.
    if (!structure || m_perLabelMapRenderers.count(&structure->labelMap()) == 0) return;
    auto it = m_perStructureRenderers.find(structure);
    if (it == m_perStructureRenderers.end()) return;
    if (GlMesh* glMesh = it->second.glMesh.get()) {
        Eigen::Vector4d const color = structure->color();
        glMesh->setColor(Eigen::Vector4f(color.cast<float>()));
        glMesh->setColor(Eigen::Vector3d(color.head<3>()));
        glMesh->setAlpha(float(color[3]));
        glMesh->setVisible(structure->isVisible());
    }
    updateViews();
    m_displayWidget->update();
}

void StructuresViewRenderer::onStructureDeleted(Structure* structure) {
    // The structure may be destroyed already: it is only a key here.
    auto it = m_perStructureRenderers.find(structure);
    if (it == m_perStructureRenderers.end()) {
        updateViews();
        return;
    }
    removeFromAllViews(it->second.glMesh.get());
    SharedImageSet const* labelMap = it->second.labelMap;
    // The record being deleted is still counted, so below 2 means it is the last one. With two
    // structures on a map, the first deletion counts 2 and keeps the renderers; the second counts
    // 1 and removes them.
    if (getNumberOfStructuresSharedByLabelMap(labelMap) < 2) {
        auto maps = m_perLabelMapRenderers.find(labelMap);
        if (maps != m_perLabelMapRenderers.end()) {
            removeFromAllViews(maps->second.labelRenderer.get());
            removeFromAllViews(maps->second.isolineRenderer.get());
            m_perLabelMapRenderers.erase(maps);
        }
    }
    // Erased before updateViews, so that the count for the label map can reach 0 and its volume
    // leaves the 3D view.
    m_perStructureRenderers.erase(it);
    if (m_asyncMesh) m_asyncMesh->removeStructure(structure);
    updateViews();
}

void StructuresViewRenderer::setUseMeshBasedVisualization(bool enabled) {
    if (enabled == m_useMeshBasedVisualization) return;
    // The meshes are made on threads of their own; where none can start, the isolines stay.
    std::unique_ptr<AsyncMeshFromStructure> asyncMesh;
    // The worker is made before any state changes, so a failure leaves the flag, the outlines and
    // the volumes as they were.
    if (enabled) {
        try {
            asyncMesh = std::make_unique<AsyncMeshFromStructure>();
        } catch (std::system_error const& error) {
            KALVENOR_LOG(
                Log::Error, "Seg.StructuresViewRenderer",
                std::string("Structures stay shown as isolines: no thread could start to mesh them (") +
                    error.what() + ")");
            return;
        }
    }
    if (!enabled) {
        // The worker is ended before the meshes it supplies are released.
        if (m_asyncMesh) m_asyncMesh->join();
        m_asyncMesh.reset();
        for (auto& entry : m_perStructureRenderers) {
            removeFromAllViews(entry.second.glMesh.get());
            entry.second.glMesh.reset();
            entry.second.mesh.reset();
        }
    }
    m_useMeshBasedVisualization = enabled;
    // The outlines switch at once, without waiting for the meshes; until those are ready the 3D
    // view keeps showing the volumes.
    for (auto& entry : m_perLabelMapRenderers) entry.second.isolineRenderer->setVisible(!enabled);
    if (!enabled) {
        updateViews();
        m_displayWidget->update();
        return;
    }
    for (auto& [structure, record] : m_perStructureRenderers) {
        record.glMesh = makeGlMesh(*structure);
        addToViews(record.glMesh.get(), meshViews());
        record.glMesh->setVisible(structure->isVisible() && structure->mesh() != nullptr);
    }
    m_asyncMesh = std::move(asyncMesh);
    // Connected before any structure is handed over, so no start or result is missed. The member
    // is set first because onMeshReady reads it.
    m_asyncMesh->meshReady.connect(this, &StructuresViewRenderer::onMeshReady);
    m_asyncMesh->meshComputationStarted.connect(this, &StructuresViewRenderer::onMeshComputationStarted);
    if (m_structuresView)
        for (Structure* structure : m_structuresView->structures()) m_asyncMesh->addStructure(structure);
    updateViews();
}

void StructuresViewRenderer::onMeshComputationStarted(Structure const* structure) {
    auto it = m_perStructureRenderers.find(structure);
    if (it == m_perStructureRenderers.end()) return;
    if (it->second.glMesh) {
        // The GL object lets go of the mesh before the record does.
        it->second.glMesh->setMesh(nullptr);
        it->second.glMesh->setVisible(false);
    }
    // Without a mesh the label map no longer counts as ready, so updateViews brings its volume
    // back while the new mesh is computed.
    it->second.mesh.reset();
    // The structure drops the outdated mesh too, so that computeStatistics does not measure it.
    const_cast<Structure*>(structure)->setMesh(nullptr);
    updateViews();
    m_displayWidget->update();
}

void StructuresViewRenderer::onMeshReady(Structure const* structure) {
    // A result may arrive after mesh mode was switched off; it is then dropped.
    if (!m_useMeshBasedVisualization || !m_asyncMesh) return;
    auto it = m_perStructureRenderers.find(structure);
    if (it == m_perStructureRenderers.end()) return;
    PerStructureRenderer& record = it->second;
    record.mesh = m_asyncMesh->getMesh(structure);
    if (record.glMesh) {
        record.glMesh->setMesh(std::shared_ptr<Mesh const>(record.mesh));
        record.glMesh->setVisible(structure->isVisible());
    }
    // The pose link ties the mesh to its label map, so that both move together. It replaces the
    // link made for an earlier mesh.
    DataList linked;
    linked.add(const_cast<SharedImageSet*>(record.labelMap));
    linked.add(record.mesh.get());
    record.linkPose = std::make_unique<LinkPose>(linked);
    // The structure shares the mesh, which spares computeStatistics a second extraction.
    const_cast<Structure*>(structure)->setMesh(record.mesh);
    // If this was the last missing mesh of the label map, its volume now leaves the 3D view.
    updateViews();
    m_displayWidget->update();
}

void StructuresViewRenderer::updateViews() {
    // Changing the volume data can raise visibleDataChanged, which calls this method again; the
    // flag ends that recursion.
    if (!m_structuresView || m_updatingViews) return;
    GlVolumeView* volumeView = volumeViewOf(m_displayWidget);
    if (!volumeView) return;
    m_updatingViews = true;
    // Clears the flag on every way out, including an exception.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } const reset{m_updatingViews};

    // A copy, edited in the loop and written back once. Volumes that are not label maps of the
    // view stay in it.
    GlVolumeView::VolumeData list = volumeView->volumeData();
    bool changed = false;
    for (SharedImageSet* labelMap : m_structuresView->labelMaps()) {
        bool const shown =
            std::any_of(list.begin(), list.end(), [labelMap](auto const& e) { return e.first == labelMap; });
        // Outside mesh mode a label map with at least one structure is wanted. In mesh mode, with
        // three structures and two meshes ready, it is still wanted; the third mesh makes it
        // leave.
        bool const wanted = (!m_useMeshBasedVisualization || !areAllMeshesReady(*labelMap)) &&
                            getNumberOfStructuresSharedByLabelMap(labelMap) > 0;
        if (shown == wanted) continue;
        if (shown) {
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [labelMap](auto const& e) { return e.first == labelMap; }),
                       list.end());
            // The deletion of the label map matters only while it is on the volume list, so the
            // connection goes with the entry.
            auto connection = m_volumeConnections.find(labelMap);
            if (connection != m_volumeConnections.end()) {
                if (connection->second) connection->second->disconnect();
                m_volumeConnections.erase(connection);
            }
        } else {
            // The list keeps the address of these options, which belong to the label map.
            DisplayOptions3d& options = labelMap->components().getOrCreate<DisplayOptions3d>();
            list.emplace_back(labelMap, &options);
            auto& connection = m_volumeConnections[labelMap];
            if (connection) connection->disconnect();
            // The slot runs while the label map is being destroyed: it uses only the addresses.
            Data const* item = labelMap;
            SharedImageSet const* key = labelMap;
            connection = labelMap->deletedSignal.connect(this, [this, item, key](Data const*) {
                m_volumeConnections.erase(key);
                if (GlVolumeView* view = volumeViewOf(m_displayWidget)) view->removeVolumeData(item);
            });
        }
        changed = true;
    }
    // Left out when nothing changed, which spares the 3D view a needless reset.
    if (changed) volumeView->setVolumeData(list);
}

void StructuresViewRenderer::setLabelRendererOpacity(double opacity) {
    // Kept for label maps added later, whose renderers start with this value.
    m_labelRendererOpacity = opacity;
    for (auto& entry : m_perLabelMapRenderers) entry.second.labelRenderer->setOpacity(opacity);
    m_displayWidget->update();
}

void StructuresViewRenderer::setLineThicknessPx(double thickness) {
    // Also the starting value for new outlines and GL meshes; existing ones are updated here, and
    // records without a GL mesh are skipped.
    m_lineThicknessPx = thickness;
    for (auto& entry : m_perLabelMapRenderers) entry.second.isolineRenderer->setThicknessPx(thickness);
    for (auto& entry : m_perStructureRenderers)
        if (entry.second.glMesh) entry.second.glMesh->setLineWidth(float(thickness));
    m_displayWidget->update();
}

// Compares the label map stored in the record instead of asking the structure, which may be
// destroyed already.
int StructuresViewRenderer::getNumberOfStructuresSharedByLabelMap(SharedImageSet const* labelMap) const {
    return int(std::count_if(m_perStructureRenderers.begin(), m_perStructureRenderers.end(),
                             [labelMap](auto const& entry) { return entry.second.labelMap == labelMap; }));
}

// Also true for a label map without any record, which is why updateViews asks for the number of
// structures as well.
bool StructuresViewRenderer::areAllMeshesReady(SharedImageSet const& labelMap) const {
    return std::none_of(
        m_perStructureRenderers.begin(), m_perStructureRenderers.end(),
        [&labelMap](auto const& entry) { return entry.second.labelMap == &labelMap && !entry.second.mesh; });
}

// Null when no structure of the label map is being drawn.
StructuresViewRenderer::PerLabelMapRenderer const* StructuresViewRenderer::perLabelMapRenderer(
    SharedImageSet const* labelMap) const {
    auto it = m_perLabelMapRenderers.find(labelMap);
    return it == m_perLabelMapRenderers.end() ? nullptr : &it->second;
}

// The structure serves only as a key; null when it has no record.
StructuresViewRenderer::PerStructureRenderer const* StructuresViewRenderer::perStructureRenderer(
    Structure const* structure) const {
    auto it = m_perStructureRenderers.find(structure);
    return it == m_perStructureRenderers.end() ? nullptr : &it->second;
}

}  // namespace Kalvenor::Seg
