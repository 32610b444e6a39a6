/*
 * Stores parameters in a vector that fixes their order and nested blocks in a list of owning
 * pointers. Reads and writes locate a parameter through `find`, which searches the vector directly
 * in small blocks and goes through `m_index` in large ones. The index holds positions in the
 * vector, so whatever adds, removes or clears parameters has to keep both in step. Copying,
 * restoring defaults and comparing descend recursively into the nested blocks.
 */
#include "host/core/properties/Properties.h"

#include <algorithm>

namespace Kalvenor {

namespace {

/// Blocks with more parameters than this find keys through an index instead of a linear search.
constexpr std::size_t kLinearSearchLimit = 16;

}  // namespace

bool Properties::Param::operator==(Param const& other) const {
    return key == other.key && value == other.value && defaultValue == other.defaultValue &&
           type == other.type && attributes == other.attributes;
}

Properties::Properties(std::string name) : m_name(std::move(name)) {}

Properties::Properties(std::initializer_list<Entry> entries) {
    // A repeated key overwrites the earlier value but keeps the earlier position.
    for (Entry const& entry : entries) setValue(entry.key, entry.value, nullptr);
}

// The copied index stays valid because it holds positions, not pointers, and the parameters keep
// their order. Nested blocks are cloned recursively, so the two trees share nothing.
Properties::Properties(Properties const& other)
    : m_name(other.m_name), m_params(other.m_params), m_index(other.m_index) {
    m_subProperties.reserve(other.m_subProperties.size());
    for (auto const& block : other.m_subProperties)
        m_subProperties.push_back(std::make_unique<Properties>(*block));
}

Properties& Properties::operator=(Properties const& other) {
    if (this != &other) {
        // The copy is complete before the old content is released, so `other` may even be a block
        // nested in this one.
        Properties copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Properties::~Properties() {
    // Nested blocks are freed from a work list rather than by recursion, so that however deep a tree is
    // (one read from a file, for instance) freeing it needs no more stack than a flat one.
    std::vector<std::unique_ptr<Properties>> pending = std::move(m_subProperties);
    while (!pending.empty()) {
        std::unique_ptr<Properties> block = std::move(pending.back());
        pending.pop_back();
        for (auto& child : block->m_subProperties) pending.push_back(std::move(child));
        // The moved-from entries are null. Left in the list, they would be queued and dereferenced
        // by the destructor of `block` when it goes out of scope.
        block->m_subProperties.clear();
    }
}

Properties::Param const* Properties::find(std::string const& key) const {
    // An empty index means that the block is small, not that the key is missing; a filled index
    // covers every parameter, so a miss there is final.
    if (!m_index.empty()) {
        auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &m_params[it->second];
    }
    auto it = std::find_if(m_params.begin(), m_params.end(), [&key](Param const& p) { return p.key == key; });
    return it == m_params.end() ? nullptr : &*it;
}

Properties::Param* Properties::find(std::string const& key) {
    return const_cast<Param*>(static_cast<Properties const*>(this)->find(key));
}

// The returned reference, like any pointer from `find`, is valid only until the vector next grows
// or loses an element. The caller must have checked that the key is new, since nothing here looks
// for duplicates.
Properties::Param& Properties::appendParam(Param param) {
    m_params.push_back(std::move(param));
    if (m_params.size() > kLinearSearchLimit) {
        // The 17th parameter triggers indexing of all 17; from the 18th on, only the new one is
        // added.
        if (m_index.empty())
            rebuildIndex();
        else
            m_index.emplace(m_params.back().key, m_params.size() - 1);
    }
    return m_params.back();
}

// Leaves the index empty at 16 parameters or fewer, which sends `find` back to the linear search.
void Properties::rebuildIndex() {
    m_index.clear();
    if (m_params.size() <= kLinearSearchLimit) return;
    for (std::size_t i = 0; i < m_params.size(); ++i) m_index.emplace(m_params[i].key, i);
}

// A null `defaultValue` leaves an existing default as it is rather than removing it.
void Properties::setValue(std::string const& key, PropertiesDetail::Value value,
                          PropertiesDetail::Value const* defaultValue) {
    Param* entry = find(key);
    if (!entry) entry = &appendParam(Param{key, {}, {}, PropertiesDetail::ParamType::Default, {}});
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
    Param const* entry = find(key);
    if (!entry) return false;
    // Erasing moves every later parameter one place forward, which makes the indexed positions
    // stale until the rebuild.
    m_params.erase(m_params.begin() + (entry - m_params.data()));
    rebuildIndex();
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

// The key must already be stored, so a parameter writes its value first and its type hint and
// attributes afterwards.
bool Properties::setParamAttributes(std::string const& key,
                                    std::vector<PropertiesDetail::Attribute> attributes) {
    Param* entry = find(key);
    if (!entry) return false;
    entry->attributes = std::move(attributes);
    return true;
}

bool Properties::addParamAttribute(std::string const& key, PropertiesDetail::Attribute attribute) {
    Param* entry = find(key);
    if (!entry) return false;
    entry->attributes.push_back(std::move(attribute));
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

// Names may repeat; the earliest added block wins, and later ones are reachable through the list
// overloads.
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

// Compares addresses, not names or content, and destroys the block on success, so `block` dangles
// afterwards.
bool Properties::removeSubProperties(Properties const* block) {
    auto it = std::find_if(m_subProperties.begin(), m_subProperties.end(),
                           [block](auto const& child) { return child.get() == block; });
    if (it == m_subProperties.end()) return false;
    m_subProperties.erase(it);
    return true;
}

void Properties::copyFrom(Properties const& source, int options,
                          std::function<bool(std::string const& key)> const& filter) {
    // Without this, `CopyClearFirst` would empty the source before it is read.
    if (&source == this) return;
    if (options & CopyClearFirst) {
        m_params.clear();
        m_index.clear();
        if (!(options & CopyParamsOnly)) m_subProperties.clear();
    }
    for (Param const& param : source.m_params) {
        if (filter && !filter(param.key)) continue;
        // Replaces the whole entry including default, type hint and attributes, unlike `setValue`.
        // Merging {b=5, c=6} into {a=1, b=2} gives a=1, b=5, c=6 in that order.
        if (Param* existing = find(param.key))
            *existing = param;
        else
            appendParam(param);
    }
    if (options & CopyParamsOnly) return;
    for (auto const& block : source.m_subProperties) {
        // After clearing, equally named blocks stay separate; when merging they fold into the first one.
        Properties* target = (options & CopyClearFirst) ? nullptr : subProperties(block->name());
        if (!target) target = addSubProperties(block->name());
        // The filter applies at every depth, but to parameter keys only: a block whose parameters
        // are all rejected is still created, empty.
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
    m_index.clear();
    m_subProperties.clear();
}

// Order counts: the same parameters or blocks added in a different sequence compare unequal.
bool Properties::operator==(Properties const& other) const {
    if (m_name != other.m_name || m_params != other.m_params ||
        m_subProperties.size() != other.m_subProperties.size())
        return false;
    for (std::size_t i = 0; i < m_subProperties.size(); ++i)
        if (*m_subProperties[i] != *other.m_subProperties[i]) return false;
    return true;
}

}  // namespace Kalvenor
