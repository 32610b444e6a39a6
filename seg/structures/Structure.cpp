/*
 * Presents one label value of a label map as an object with name, colour, visibility and mesh.
 * Setters write to the map's LabelDataComponent, and the component's changedSignal brings the
 * result back to onComponentChanged, which compares it with the cached configuration and emits
 * changed only on a difference. A write to another label of the same map therefore passes through
 * here silently. The mesh takes a separate path: extractMesh computes one and hands it to the
 * caller, and setMesh stores one and announces it.
 */
#include "seg/structures/Structure.h"

#include "host/core/log/Log.h"
#include "host/core/signals/SignalBlocker.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/MemImage.h"
#include "host/data/image/SharedImageSet.h"
#include "seg/structures/StructureMesh.h"

namespace Kalvenor::Seg {

namespace {
constexpr char const* kCategory = "Seg::Structure";
}

Structure::Structure(SharedImageSet& labelMap, int labelValue)
    : m_labelMap(&labelMap), m_labelValue(labelValue) {
    // The order matters: a default configuration is written and the cache filled before the signal
    // is connected, so neither step reaches onComponentChanged.
    LabelDataComponent& labels = component();
    if (!labels.hasLabel(labelValue)) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     "Trying to create a Structure instance for a label value without LabelConfig");
        labels.setLabelConfig(labelValue, LabelDataComponent::defaultLabelConfig(labelValue));
    }
    if (auto current = labels.labelConfig(labelValue)) m_cachedConfig = *current;
    labels.changedSignal.connect(
        this, [this](LabelDataComponent* changedComponent) { onComponentChanged(changedComponent); });
}

Structure::~Structure() = default;

// Adds the component when the label map has none, so even a const getter such as name() can change
// the label map's component list.
LabelDataComponent& Structure::component() const {
    if (auto* existing = m_labelMap->components().get<LabelDataComponent>()) return *existing;
    return *m_labelMap->components().add(std::make_unique<LabelDataComponent>(m_labelMap));
}

std::optional<LabelDataComponent::LabelConfig> Structure::config() const {
    return component().labelConfig(m_labelValue);
}

std::string Structure::name() const {
    auto const current = config();
    return current ? current->name : std::string("<Unknown Structure>");
}

void Structure::setName(std::string const& name) {
    component().setLabelName(m_labelValue, name);
}

Eigen::Vector4d Structure::color() const {
    auto const current = config();
    return current ? current->color : Eigen::Vector4d::Zero();
}

void Structure::setColor(Eigen::Vector4d const& color) {
    component().setLabelColor(m_labelValue, color);
}

bool Structure::isVisible2d() const {
    auto const current = config();
    return current && current->visible2d;
}

bool Structure::isVisible3d() const {
    auto const current = config();
    return current && current->visible3d;
}

void Structure::setVisible2d(bool visible) {
    // Without a configuration the flag reads as false, so hiding is then a no-op while showing
    // still goes to the component.
    if (isVisible2d() != visible) component().setVisibility2d(m_labelValue, visible);
}

void Structure::setVisible3d(bool visible) {
    if (isVisible3d() != visible) component().setVisibility3d(m_labelValue, visible);
}

bool Structure::isVisible() const {
    return isVisible2d() || isVisible3d();
}

void Structure::setVisible(bool visible) {
    // Compares with the combined state: a structure shown only in 2D already counts as visible, so
    // setVisible(true) leaves its 3D flag off.
    if (isVisible() == visible) return;
    LabelDataComponent& labels = component();
    {
        // The first change only updates the cached copy; the second announces both at once.
        SignalBlocker const blocker(changed);
        labels.setVisibility2d(m_labelValue, visible);
    }
    labels.setVisibility3d(m_labelValue, visible);
}

void Structure::setMesh(std::shared_ptr<Mesh const> mesh) {
    // Stored before the signal so that receivers calling mesh() get the new one.
    m_mesh = std::move(mesh);
    meshChanged.emitSignal();
}

std::unique_ptr<Mesh> Structure::extractMesh() const {
    // The set built below points to this frame through a shared_ptr without an owner, so the frame
    // stays the label map's and must live until meshing returns.
    MemImage* frame = m_labelMap->mem(-1);
    if (!frame) return nullptr;
    // A view of the frame posed like the label map; meshing only reads it.
    SharedImageSet view{std::shared_ptr<Image>(std::shared_ptr<Image>(), frame)};
    view.setMatrixFromWorld(m_labelMap->matrixFromWorld());
    return meshStructure(view, m_labelValue);
}

void Structure::onComponentChanged(LabelDataComponent* changedComponent) {
    if (!changedComponent) return;
    // Without a configuration the cache keeps its last value, so removing a label and restoring it
    // unchanged emits nothing.
    auto const current = changedComponent->labelConfig(m_labelValue);
    if (!current || *current == m_cachedConfig) return;
    // Updated before emitting, so a receiver that writes to the component again is compared with
    // the new state.
    m_cachedConfig = *current;
    changed.emitSignal();
}

}  // namespace Kalvenor::Seg
