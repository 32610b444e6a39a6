#include "host/core/properties/Properties.h"

#include <algorithm>

namespace Kalvenor {

bool Properties::Param::operator==(Param const& other) const {
    return key == other.key && value == other.value && defaultValue == other.defaultValue &&
           type == other.type && attributes == other.attributes;
}

Properties::Properties(std::string name) : m_name(std::move(name)) {}

Properties::Properties(std::initializer_list<Entry> entries) {
    for (Entry const& entry : entries) setValue(entry.key, entry.value, nullptr);
}

Properties::Properties(Properties const& other) : m_name(other.m_name), m_params(other.m_params) {
    m_subProperties.reserve(other.m_subProperties.size());
    for (auto const& block : other.m_subProperties)
        m_subProperties.push_back(std::make_unique<Properties>(*block));
}

Properties& Properties::operator=(Properties const& other) {
    if (this != &other) {
        Properties copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Properties::~Properties() = default;

Properties::Param const* Properties::find(std::string const& key) const {
    auto it = std::find_if(m_params.begin(), m_params.end(), [&key](Param const& p) { return p.key == key; });
    return it == m_params.end() ? nullptr : &*it;
}

Properties::Param* Properties::find(std::string const& key) {
    return const_cast<Param*>(static_cast<Properties const*>(this)->find(key));
}

void Properties::setValue(std::string const& key, PropertiesDetail::Value value,
                          PropertiesDetail::Value const* defaultValue) {
    Param* entry = find(key);
    if (!entry) {
        m_params.push_back(Param{key, {}, {}, PropertiesDetail::ParamType::Default, {}});
        entry = &m_params.back();
    }
    entry->value = std::move(value);
    if (defaultValue) entry->defaultValue = *defaultValue;
}

bool Properties::setParamDefault(std::string const& key, PropertiesDetail::Value defaultValue) {
    Param* entry = find(key);
    if (!entry) return false;
    entry->defaultValue = std::move(defaultValue);
    return true;
}

bool Properties::removeParam(std::string const& key) {
    auto it = std::find_if(m_params.begin(), m_params.end(), [&key](Param const& p) { return p.key == key; });
    if (it == m_params.end()) return false;
    m_params.erase(it);
    return true;
}

bool Properties::setParamType(std::string const& key, PropertiesDetail::ParamType type) {
    Param* entry = find(key);
    if (!entry) return false;
    entry->type = type;
    return true;
}

PropertiesDetail::ParamType Properties::paramType(std::string const& key) const {
    Param const* entry = find(key);
    return entry ? entry->type : PropertiesDetail::ParamType::Default;
}

bool Properties::setParamAttributes(std::string const& key,
                                    std::vector<PropertiesDetail::Attribute> attributes) {
    Param* entry = find(key);
    if (!entry) return false;
    entry->attributes = std::move(attributes);
    return true;
}

std::vector<PropertiesDetail::Attribute> Properties::paramAttributes(std::string const& key) const {
    Param const* entry = find(key);
    return entry ? entry->attributes : std::vector<PropertiesDetail::Attribute>{};
}

std::optional<std::string> Properties::paramAttribute(std::string const& key,
                                                      std::string const& attributeKey) const {
    Param const* entry = find(key);
    if (!entry) return std::nullopt;
    for (auto const& attribute : entry->attributes)
        if (attribute.key == attributeKey) return attribute.text;
    return std::nullopt;
}

Properties* Properties::subProperties(std::string const& name) {
    return const_cast<Properties*>(static_cast<Properties const*>(this)->subProperties(name));
}

Properties const* Properties::subProperties(std::string const& name) const {
    for (auto const& block : m_subProperties)
        if (block->name() == name) return block.get();
    return nullptr;
}

std::vector<Properties*> Properties::subProperties() {
    std::vector<Properties*> blocks;
    for (auto const& block : m_subProperties) blocks.push_back(block.get());
    return blocks;
}

std::vector<Properties const*> Properties::subProperties() const {
    std::vector<Properties const*> blocks;
    for (auto const& block : m_subProperties) blocks.push_back(block.get());
    return blocks;
}

Properties* Properties::addSubProperties(std::string const& name) {
    return addSubProperties(std::make_unique<Properties>(name));
}

Properties* Properties::addSubProperties(std::unique_ptr<Properties> block) {
    if (!block) return nullptr;
    m_subProperties.push_back(std::move(block));
    return m_subProperties.back().get();
}

bool Properties::removeSubProperties(Properties const* block) {
    auto it = std::find_if(m_subProperties.begin(), m_subProperties.end(),
                           [block](auto const& child) { return child.get() == block; });
    if (it == m_subProperties.end()) return false;
    m_subProperties.erase(it);
    return true;
}

void Properties::copyFrom(Properties const& source, int options,
                          std::function<bool(std::string const& key)> const& filter) {
    if (&source == this) return;
    if (options & CopyClearFirst) {
        m_params.clear();
        if (!(options & CopyParamsOnly)) m_subProperties.clear();
    }
    for (Param const& param : source.m_params) {
        if (filter && !filter(param.key)) continue;
        if (Param* existing = find(param.key))
            *existing = param;
        else
            m_params.push_back(param);
    }
    if (options & CopyParamsOnly) return;
    for (auto const& block : source.m_subProperties) {
        // After clearing, equally named blocks stay separate; when merging they fold into the first one.
        Properties* target = (options & CopyClearFirst) ? nullptr : subProperties(block->name());
        if (!target) target = addSubProperties(block->name());
        target->copyFrom(*block, options, filter);
    }
}

void Properties::restoreDefaults() {
    for (Param& param : m_params)
        if (param.defaultValue) param.value = *param.defaultValue;
    for (auto const& block : m_subProperties) block->restoreDefaults();
}

void Properties::clear() {
    m_params.clear();
    m_subProperties.clear();
}

bool Properties::operator==(Properties const& other) const {
    if (m_name != other.m_name || m_params != other.m_params ||
        m_subProperties.size() != other.m_subProperties.size())
        return false;
    for (std::size_t i = 0; i < m_subProperties.size(); ++i)
        if (*m_subProperties[i] != *other.m_subProperties[i]) return false;
    return true;
}

}  // namespace Kalvenor
