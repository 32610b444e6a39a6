#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>

#include "host/core/signals/SignalImpl.h"
#include "host/core/signals/SignalReceiver.h"
#include "host/core/util/NotCopyable.h"
#include "host/data/component/LabelDataComponent.h"

namespace Kalvenor {
class Mesh;
class SharedImageSet;
}  // namespace Kalvenor

namespace Kalvenor::Seg {

/// One label value of one label map seen as an anatomical structure.
///
/// Name, colour and visibility are not stored here: they are the label's configuration in the label
/// map's `LabelDataComponent`, which every getter and setter reads or writes afresh. The structure
/// keeps a copy of that configuration only to notice changes: `changed` fires exactly when the
/// component's record for the label value differs from the last one seen. The surface mesh is the
/// only state of its own. GUI thread only.
class Structure : public SignalReceiver, public Utils::NotCopyable {
public:
    /// The label map must outlive the structure. A value the component does not configure gets the
    /// host's default configuration (with a warning); no signal is emitted during construction.
    Structure(SharedImageSet& labelMap, int labelValue);
    ~Structure() override;

    SharedImageSet& labelMap() const { return *m_labelMap; }
    int labelValue() const { return m_labelValue; }

    /// "<Unknown Structure>" once the label's configuration was removed from the component.
    std::string name() const;
    void setName(std::string const& name);
    /// Red, green, blue, opacity in [0, 1]; all 0 without configuration.
    Eigen::Vector4d color() const;
    void setColor(Eigen::Vector4d const& color);
    bool isVisible2d() const;
    bool isVisible3d() const;
    void setVisible2d(bool visible);
    void setVisible3d(bool visible);
    /// Visible in 2D or in 3D.
    bool isVisible() const;
    /// Sets both flags with a single `changed`.
    void setVisible(bool visible);

    std::shared_ptr<Mesh const> mesh() const { return m_mesh; }
    /// Stores the mesh (null allowed) and emits `meshChanged`.
    void setMesh(std::shared_ptr<Mesh const> mesh);
    /// A surface mesh of the structure computed now from the label map's focused frame; null on
    /// failure. Stores nothing.
    std::unique_ptr<Mesh> extractMesh() const;

    SignalImpl<false> changed;
    SignalImpl<false> meshChanged;

private:
    LabelDataComponent& component() const;
    std::optional<LabelDataComponent::LabelConfig> config() const;
    void onComponentChanged(LabelDataComponent* component);

    SharedImageSet* m_labelMap;
    int m_labelValue;
    LabelDataComponent::LabelConfig m_cachedConfig;
    std::shared_ptr<Mesh const> m_mesh;
};

}  // namespace Kalvenor::Seg
