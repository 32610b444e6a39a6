#pragma once

#include "host/core/signals/SignalImpl.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Kalvenor {

class Configurable;
class Properties;

/// The untyped part of a parameter as its owner sees it: key, change signal, owner, deprecated keys and
/// display attributes.
class ParameterBase {
public:
    explicit ParameterBase(std::string key);
    ParameterBase(ParameterBase const&) = delete;
    ParameterBase& operator=(ParameterBase const&) = delete;
    virtual ~ParameterBase();

    virtual void configure(Properties const* properties) = 0;
    virtual void configuration(Properties* properties) const = 0;
    /// The key under which the value is stored.
    virtual std::string const& name() const;

    /// Sets the attribute "label".
    void setLabel(std::string const& label);
    std::string label() const;
    void setAttribute(std::string const& key, std::string const& text);
    std::optional<std::string> attribute(std::string const& key) const;
    std::map<std::string, std::string> const& attributes() const { return m_attributes; }

    /// Adds an older key, tried after the current one and the earlier deprecated keys.
    void addDeprecatedName(std::string const& name);
    std::vector<std::string> const& deprecatedNames() const { return m_deprecatedNames; }

    /// The object this parameter is registered with, or null.
    Configurable* owner() const { return m_owner; }

    /// Emitted after the value has changed.
    SignalImpl<false> changedSignal;

protected:
    std::string const& key() const { return m_key; }

private:
    friend class Configurable;

    Configurable* m_owner = nullptr;
    std::string m_key;
    std::vector<std::string> m_deprecatedNames;
    std::map<std::string, std::string> m_attributes;
};

}  // namespace Kalvenor
