#pragma once

#include <QMetaObject>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/core/signals/SignalReceiver.h"
#include "host/core/util/NotCopyable.h"
#include "host/data/model/DataLink.h"
#include "host/gui/drawables/GlMesh.h"
#include "seg/structures/AsyncMeshFromStructure.h"
#include "seg/tools/GlIsolineRenderer.h"
#include "seg/tools/GlLabelRenderer.h"

namespace Kalvenor {
class DisplayWidgetMulti;
class GlObject;
class InteractiveView;
class Mesh;
class SharedImageSet;
}  // namespace Kalvenor

namespace Kalvenor::Seg {

class Structure;
class StructuresView;

/// Shows the structures of a structures view in the host's display: per label map a coloured fill
/// and outlines in the 2D views (single-slice maps) or the slice views (volumes), which always draw
/// the label map's current focused frame; per structure, in mesh mode, a mesh computed in the
/// background and shown in the views of view group 0; and in the 3D view each label map as a volume
/// except, in mesh mode, while all its meshes are ready. GUI thread only.
class StructuresViewRenderer : public SignalReceiver, public Utils::NotCopyable {
public:
    using AsyncMeshFromStructure = Seg::AsyncMeshFromStructure;

    /// The fill and outline objects of one label map.
    struct PerLabelMapRenderer {
        PerLabelMapRenderer();
        ~PerLabelMapRenderer();
        std::unique_ptr<GlLabelRenderer> labelRenderer;
        std::unique_ptr<GlIsolineRenderer> isolineRenderer;
    };

    struct PerStructureRenderer {
        PerStructureRenderer();
        ~PerStructureRenderer();
        SharedImageSet const* labelMap = nullptr;
        std::shared_ptr<Mesh> mesh;
        std::unique_ptr<GlMesh> glMesh;
        std::unique_ptr<LinkPose> linkPose;
    };

    explicit StructuresViewRenderer(DisplayWidgetMulti& displayWidget);
    ~StructuresViewRenderer() override;

    void setStructuresView(StructuresView* view);
    StructuresView* structuresView() const { return m_structuresView; }

    double labelRendererOpacity() const { return m_labelRendererOpacity; }
    void setLabelRendererOpacity(double opacity);
    double lineThicknessPx() const { return m_lineThicknessPx; }
    void setLineThicknessPx(double thickness);
    bool usesMeshBasedVisualization() const { return m_useMeshBasedVisualization; }
    void setUseMeshBasedVisualization(bool enabled);

    int getNumberOfStructuresSharedByLabelMap(SharedImageSet const* labelMap) const;
    /// False exactly when a structure of the label map has no mesh yet.
    bool areAllMeshesReady(SharedImageSet const& labelMap) const;

    void onStructureAdded(Structure* structure);
    void onStructureChanged(Structure* structure);
    void onStructureDeleted(Structure* structure);
    void onMeshComputationStarted(Structure const* structure);
    void onMeshReady(Structure const* structure);

    /// For tests: the records and the mesh computer.
    PerLabelMapRenderer const* perLabelMapRenderer(SharedImageSet const* labelMap) const;
    PerStructureRenderer const* perStructureRenderer(Structure const* structure) const;
    AsyncMeshFromStructure* meshComputer() const { return m_asyncMesh.get(); }

private:
    void updateViews();
    void addToViews(GlObject* object, std::vector<InteractiveView*> const& views);
    void removeFromAllViews(GlObject* object);
    std::vector<InteractiveView*> meshViews() const;
    std::unique_ptr<GlMesh> makeGlMesh(Structure const& structure) const;

    QMetaObject::Connection m_visibleDataConnection;
    std::unique_ptr<AsyncMeshFromStructure> m_asyncMesh;
    DisplayWidgetMulti* m_displayWidget;
    StructuresView* m_structuresView = nullptr;
    std::unordered_map<Structure const*, PerStructureRenderer> m_perStructureRenderers;
    std::unordered_map<SharedImageSet const*, PerLabelMapRenderer> m_perLabelMapRenderers;
    double m_labelRendererOpacity = 0.5;
    double m_lineThicknessPx = 2.0;
    bool m_useMeshBasedVisualization = false;
    bool m_updatingViews = false;
    /// Label maps listed for volume drawing by this renderer, with their deletion connections.
    std::unordered_map<SharedImageSet const*, std::shared_ptr<SignalConnection>> m_volumeConnections;
};

}  // namespace Kalvenor::Seg
