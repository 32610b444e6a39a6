/*
 * Holds a sorted map from label value to record and derives a 256-entry colour image from it on
 * demand. Changes to an existing component's map end in setLabelConfig, setLabelConfigs or
 * removeLabel, which call announce only if something really changed. The single-field setters,
 * detectLabels, assignment and configure all go through these methods rather than touching the
 * map. announce marks the colour image outdated and emits the signal, and colormap2d repaints at
 * the next request. The source modality changes without a signal.
 */
#include "host/data/component/LabelDataComponent.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/util/MathUtils.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

namespace {

constexpr char kCategory[] = "Data.LabelDataComponent";
constexpr int kNumLabelValues = 256;

// Guards the ways into the map, so its keys stay within 0 to 255 and lookups and removals need no
// check of their own.
bool isLabelValue(int value) {
    if (value >= 0 && value < kNumLabelValues) return true;
    KALVENOR_LOG(Log::Warning, kCategory, "Label value " + std::to_string(value) + " is outside 0 to 255");
    return false;
}

/// Distinct, reproducible colours, one per label value: the table label renderers use for a label
/// map without configurations (generated colour v - 1 for label v, label 255 yellow), so that a
/// label keeps its colour when its label map gets configurations.
Eigen::Vector4d defaultColor(int value) {
    // Generated once, on first use, and shared by all components.
    static std::vector<Eigen::Vector3d> const colors = Math::generateUniqueColors(kNumLabelValues - 1, true);
    if (value >= kNumLabelValues - 1) return Eigen::Vector4d(1.0, 1.0, 0.0, 1.0);
    // Label 1 takes entry 0 and label 254 takes entry 253. The max gives label 0 entry 0 as well,
    // instead of an index below the start.
    Eigen::Vector3d const& rgb = colors[std::size_t(std::max(value, 1) - 1)];
    return Eigen::Vector4d(rgb.x(), rgb.y(), rgb.z(), 1.0);
}

/// The text fields of a configuration with their keys, in stored order.
template <typename Config>
auto textFields(Config& config) {
    // The pointers lead into the caller's record, so one table serves both reading and writing;
    // the record must outlive the array.
    return std::array<std::pair<char const*, decltype(&config.name)>, 6>{
        {{"name", &config.name},
         {"description", &config.description},
         {"category", &config.category},
         {"type", &config.type},
         {"anatomicRegion", &config.anatomicRegion},
         {"modifier", &config.modifier}}};
}

}  // namespace

bool LabelDataComponent::LabelConfig::operator==(LabelConfig const& other) const {
    return name == other.name && color == other.color && visible2d == other.visible2d &&
           visible3d == other.visible3d && identifier == other.identifier &&
           description == other.description && category == other.category && type == other.type &&
           anatomicRegion == other.anatomicRegion && modifier == other.modifier;
}

LabelDataComponent::LabelDataComponent() = default;

LabelDataComponent::LabelDataComponent(SharedImageSet const& labelMap)
    : m_sourceModality(labelMap.modality()) {}

LabelDataComponent::LabelDataComponent(SharedImageSet const* labelMap)
    : m_sourceModality(labelMap ? labelMap->modality() : 0) {}

// The signal and the colour image are left out: listeners stay with the original, and the copy
// builds its own image on first request.
LabelDataComponent::LabelDataComponent(LabelDataComponent const& other)
    : DataComponent<LabelDataComponent>(other),
      m_configs(other.m_configs),
      m_sourceModality(other.m_sourceModality) {}

LabelDataComponent& LabelDataComponent::operator=(LabelDataComponent const& other) {
    if (this == &other) return *this;
    // Set before the configurations, so that listeners called by setLabelConfigs already see the
    // new modality.
    m_sourceModality = other.m_sourceModality;
    setLabelConfigs(other.m_configs);
    return *this;
}

LabelDataComponent::~LabelDataComponent() = default;

void LabelDataComponent::announce() {
    // The flag must be set before the signal, or a listener that asks for colormap2d at once would
    // get the old colours.
    m_colormapOutdated = true;
    changedSignal.emitSignal(this);
}

std::optional<LabelDataComponent::LabelConfig> LabelDataComponent::labelConfig(int value) const {
    auto it = m_configs.find(value);
    if (it == m_configs.end()) return std::nullopt;
    return it->second;
}

void LabelDataComponent::setLabelConfig(int value, LabelConfig const& config) {
    if (!isLabelValue(value)) return;
    // try_emplace leaves an existing record untouched, so the old one is still there to compare
    // with.
    auto [it, inserted] = m_configs.try_emplace(value, config);
    if (!inserted) {
        if (it->second == config) return;
        it->second = config;
    }
    announce();
}

void LabelDataComponent::setLabelConfigs(std::map<int, LabelConfig> configs) {
    // Refused values are dropped before the comparison, so a map that differs only in those
    // announces nothing.
    for (auto it = configs.begin(); it != configs.end();)
        it = isLabelValue(it->first) ? std::next(it) : configs.erase(it);
    if (configs == m_configs) return;
    m_configs = std::move(configs);
    announce();
}

bool LabelDataComponent::removeLabel(int value) {
    if (m_configs.erase(value) == 0) return false;
    announce();
    return true;
}

LabelDataComponent::LabelConfig LabelDataComponent::defaultLabelConfig(int value) {
    LabelConfig config;
    config.name = "Label " + std::to_string(value);
    config.color = defaultColor(value);
    return config;
}

template <typename Change>
void LabelDataComponent::changeLabel(int value, Change&& change) {
    if (!isLabelValue(value)) return;
    // Works on a copy, so that setLabelConfig can compare it with the stored record. For a value
    // without a record even a setter that repeats the default, such as setVisibility2d(7, true),
    // adds one and announces it.
    LabelConfig config = labelConfig(value).value_or(defaultLabelConfig(value));
    change(config);
    setLabelConfig(value, config);
}

void LabelDataComponent::setLabelName(int value, std::string const& name) {
    changeLabel(value, [&](LabelConfig& config) { config.name = name; });
}

void LabelDataComponent::setLabelColor(int value, Eigen::Vector4d const& color) {
    changeLabel(value, [&](LabelConfig& config) { config.color = color; });
}

void LabelDataComponent::setVisibility2d(int value, bool visible) {
    changeLabel(value, [&](LabelConfig& config) { config.visible2d = visible; });
}

void LabelDataComponent::setVisibility3d(int value, bool visible) {
    changeLabel(value, [&](LabelConfig& config) { config.visible3d = visible; });
}

int LabelDataComponent::detectLabels(SharedImageSet const& labelMap) {
    std::vector<bool> present(kNumLabelValues, false);
    for (int frame = 0; frame < labelMap.size(); ++frame) {
        MemImage const* image = labelMap.mem(frame);
        if (!image) continue;
        dispatchPixelType(image->typeId(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            auto const* values = static_cast<T const*>(image->data());
            for (std::size_t i = 0, n = std::size_t(image->elementCount()); i < n; ++i) {
                double const value = double(values[i]);
                // The range test also rejects NaN and keeps the cast to an index within `present`.
                // The floor test rejects fractions: 3.0 marks label 3, 2.5 marks nothing.
                if (value >= 1 && value < kNumLabelValues && value == std::floor(value))
                    present[std::size_t(value)] = true;
            }
        });
    }
    // Additions are collected in a copy and stored in one call, so ten new labels cause one signal
    // instead of ten.
    std::map<int, LabelConfig> configs = m_configs;
    int added = 0;
    for (int value = 1; value < kNumLabelValues; ++value)
        if (present[std::size_t(value)] && configs.try_emplace(value, defaultLabelConfig(value)).second)
            ++added;
    if (added > 0) setLabelConfigs(std::move(configs));
    return added;
}

SharedImage* LabelDataComponent::colormap2d() const {
    if (!m_colormap) {
        m_colormap = std::make_shared<SharedImage>(ImageDescriptor(Float, kNumLabelValues, 1, 1, 4));
        m_colormapOutdated = true;
    }
    // The image is allocated once and repainted in place, so a pointer handed out earlier stays
    // valid while the component lives.
    if (!m_colormapOutdated) return m_colormap.get();
    auto* colors = dynamic_cast<TypedImage<float>*>(m_colormap->mem());
    // The outdated flag stays set on this path, so the next call tries again.
    if (!colors) return m_colormap.get();
    for (int value = 1; value < kNumLabelValues; ++value) {
        LabelConfig const config = labelConfig(value).value_or(defaultLabelConfig(value));
        for (int c = 0; c < 4; ++c) colors->setValue(float(config.color[c]), value, 0, 0, c);
        // Hiding overrides the configured opacity in the image only; the record keeps its colour
        // for when the label is shown again.
        if (!config.visible2d) colors->setValue(0.0f, value, 0, 0, 3);
    }
    // Entry 0 is cleared even if label 0 has a record with a visible colour.
    for (int c = 0; c < 4; ++c) colors->setValue(0.0f, 0, 0, 0, c);
    m_colormap->setDirtyMem();
    m_colormapOutdated = false;
    return m_colormap.get();
}

void LabelDataComponent::configure(Properties const* properties) {
    if (!properties) return;
    properties->param("sourceModality", m_sourceModality);
    // Starting from an empty map makes reading a replacement: properties without a label block
    // remove all the records.
    std::map<int, LabelConfig> configs;
    for (Properties const* block : properties->subProperties()) {
        int value = -1;
        if (block->name() != "label" || !block->param("value", value)) continue;
        LabelConfig config;
        for (auto const& [key, field] : textFields(config)) block->param(key, *field);
        std::vector<double> color;
        // The size check protects the Vector4d constructor, which reads four numbers from the
        // pointer. A list of three leaves the default opaque red.
        if (block->param("color", color) && color.size() == 4) config.color = Eigen::Vector4d(color.data());
        block->param("visible2d", config.visible2d);
        block->param("visible3d", config.visible3d);
        block->param("identifier", config.identifier);
        // If a value occurs in several blocks, the last one wins. Values outside 0 to 255 are
        // dropped later, in setLabelConfigs.
        configs[value] = config;
    }
    setLabelConfigs(std::move(configs));
}

void LabelDataComponent::configuration(Properties* properties) const {
    if (!properties) return;
    properties->setParam("sourceModality", m_sourceModality);
    for (auto const& [value, entry] : m_configs) {
        Properties* block = properties->addSubProperties("label");
        block->setParam("value", value);
        LabelConfig config = entry;
        for (auto const& [key, field] : textFields(config)) block->setParam(key, *field);
        block->setParam("color", std::vector<double>(config.color.data(), config.color.data() + 4));
        block->setParam("visible2d", config.visible2d);
        block->setParam("visible3d", config.visible3d);
        block->setParam("identifier", config.identifier);
    }
}

}  // namespace Kalvenor
