#pragma once

#include <Eigen/Core>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/core/signals/SignalImpl.h"
#include "host/data/component/DataComponent.h"

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

/// Names, colours and visibility of the label values (0 to 255) of a label map.
///
/// Every change of the configurations emits `changedSignal` with the component, once per call.
class LabelDataComponent : public DataComponent<LabelDataComponent> {
public:
    /// The record of one label value.
    struct LabelConfig {
        std::string name;
        Eigen::Vector4d color = Eigen::Vector4d(1.0, 0.0, 0.0, 1.0);  ///< red, green, blue, opacity in [0, 1]
        bool visible2d = true;
        bool visible3d = true;
        int identifier = 0;  ///< free identifier of the structure, kept with the record
        std::string description;
        std::string category;
        std::string type;
        std::string anatomicRegion;
        std::string modifier;

        bool operator==(LabelConfig const& other) const;
        bool operator!=(LabelConfig const& other) const { return !(*this == other); }
    };

    LabelDataComponent();
    /// A component for this label map (takes the map's modality as source modality).
    explicit LabelDataComponent(SharedImageSet const& labelMap);
    explicit LabelDataComponent(SharedImageSet const* labelMap);
    LabelDataComponent(LabelDataComponent const& other);
    /// Takes over the configurations, announced when they differ (`add` of a second one assigns so).
    LabelDataComponent& operator=(LabelDataComponent const& other);
    ~LabelDataComponent() override;

    std::string id() const override { return "LabelDataComponent"; }

    bool hasLabel(int value) const { return m_configs.count(value) > 0; }
    std::optional<LabelConfig> labelConfig(int value) const;
    /// Label values outside 0 to 255 are refused with a warning in "Data.LabelDataComponent".
    void setLabelConfig(int value, LabelConfig const& config);
    /// The configured label values in ascending order.
    std::map<int, LabelConfig> const& getLabelConfigs() const { return m_configs; }
    void setLabelConfigs(std::map<int, LabelConfig> configs);
    bool removeLabel(int value);

    /// Name "Label <value>", a colour of its own per value, visible in 2D and 3D. The colour of
    /// value v is entry v - 1 of `Math::generateUniqueColors(255, true)` and value 255 is yellow:
    /// the table label renderers use for label maps without configurations.
    static LabelConfig defaultLabelConfig(int value);

    /// Setters of one field; a value without configuration first gets `defaultLabelConfig(value)`.
    void setLabelName(int value, std::string const& name);
    void setLabelColor(int value, Eigen::Vector4d const& color);
    void setVisibility2d(int value, bool visible);
    void setVisibility3d(int value, bool visible);

    /// Gives every value 1 to 255 that occurs in a frame of `labelMap` and has no configuration the
    /// default one; returns how many were added.
    int detectLabels(SharedImageSet const& labelMap);

    int sourceModality() const { return m_sourceModality; }
    void setSourceModality(int modality) { m_sourceModality = modality; }

    /// A 256 x 1 image of RGBA floats: entry v is the colour of label v (opacity 0 when the label is
    /// hidden in 2D), entry 0 transparent; unconfigured labels show their default colour. Rebuilt after
    /// changes of the configurations; owned by the component.
    SharedImage* colormap2d() const;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    SignalImpl<false, LabelDataComponent*> changedSignal;

private:
    /// Applies `change` to the configuration of `value` (created from the default when missing) and
    /// announces it when it differs.
    template <typename Change>
    void changeLabel(int value, Change&& change);
    void announce();

    std::map<int, LabelConfig> m_configs;
    int m_sourceModality = 0;
    mutable std::shared_ptr<SharedImage> m_colormap;
    mutable bool m_colormapOutdated = true;
};

}  // namespace Kalvenor
