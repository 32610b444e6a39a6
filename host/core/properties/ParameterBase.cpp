/*
 * Keeps the type-independent state of a parameter, the label being an ordinary entry of the
 * attribute map, and ends the registration with the owner on destruction.
 */
#include "host/core/properties/ParameterBase.h"

#include "host/core/properties/Configurable.h"

namespace Kalvenor {

ParameterBase::ParameterBase(std::string key) : m_key(std::move(key)) {}

// The derived part is already gone here; `unregisterParameter` only compares the pointer and
// resets `m_owner`.
ParameterBase::~ParameterBase() {
    // Normally the typed parameter has unregistered already; this covers direct subclasses.
    if (m_owner) m_owner->unregisterParameter(this);
    changedSignal.disconnectAll();
}

std::string const& ParameterBase::name() const {
    return m_key;
}

void ParameterBase::setLabel(std::string const& label) {
    setAttribute("label", label);
}

// A missing label and an empty one both read as an empty string.
std::string ParameterBase::label() const {
    return attribute("label").value_or(std::string());
}

void ParameterBase::setAttribute(std::string const& key, std::string const& text) {
    m_attributes[key] = text;
}

std::optional<std::string> ParameterBase::attribute(std::string const& key) const {
    auto it = m_attributes.find(key);
    if (it == m_attributes.end()) return std::nullopt;
    return it->second;
}

void ParameterBase::addDeprecatedName(std::string const& name) {
    m_deprecatedNames.push_back(name);
}

}  // namespace Kalvenor
