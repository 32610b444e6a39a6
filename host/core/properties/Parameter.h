#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/properties/Configurable.h"
#include "host/core/properties/ParameterBase.h"
#include "host/core/properties/Properties.h"

namespace Kalvenor {

/// Tag of the `Parameter` constructor that gives the parameter no default.
struct ParameterWithoutDefault {};
inline constexpr ParameterWithoutDefault withoutDefault{};

/// A named, typed setting of a `Configurable`: it registers with its owner, reads itself from and writes
/// itself to `Properties`, and announces every change of its value through `changedSignal`.
/// Enumerations are stored as int; lists compare element-wise.
template <typename T>
class Parameter : public ParameterBase {
public:
    /// Stores the key and the initial value, which also becomes the default, and registers with the owner
    /// (when given).
    Parameter(std::string const& key, T initialValue, Configurable* owner = nullptr)
        : ParameterBase(key), m_value(std::move(initialValue)), m_defaultValue(m_value) {
        if (owner) owner->registerParameter(this);
    }

    /// Stores the key and the initial value without a default and registers with the owner (when
    /// given): `configuration` then writes the value alone, and `Configurable::configureDefaults` leaves
    /// the value as it is. For settings whose "unset" state is a value of its own, such as an empty
    /// optional threshold that is derived from the image.
    Parameter(std::string const& key, T initialValue, Configurable* owner, ParameterWithoutDefault)
        : ParameterBase(key), m_value(std::move(initialValue)) {
        if (owner) owner->registerParameter(this);
    }

    /// A parameter belongs to the one owner it registered with: a copy would have no owner, so a
    /// copied owner would silently ignore `configure` for it. Owners holding parameters are therefore
    /// not copyable either.
    Parameter(Parameter const&) = delete;
    Parameter& operator=(Parameter const&) = delete;

    ~Parameter() override {
        if (Configurable* registeredWith = owner()) registeredWith->unregisterParameter(this);
    }

    /// Reads the value under the key or, failing that, under the first deprecated key present.
    void configure(Properties const* properties) override {
        if (!properties) return;
        T read{};
        if (properties->param(key(), read)) {
            assign(std::move(read));
            return;
        }
        for (std::string const& deprecated : deprecatedNames()) {
            if (!properties->param(deprecated, read)) continue;
            assign(std::move(read));
            if (Log::globalLevel() <= Log::Warning && Log::isAccepted(Log::Warning, "Core.Parameter"))
                Log::log(Log::Warning, "Core.Parameter",
                         "Using deprecated parameter name '" + deprecated + "'. Please use: '" + key() +
                             "' instead.",
                         "", -1);
            return;
        }
    }

    /// Writes value, default, type hint (when set) and attributes (always, possibly none).
    void configuration(Properties* properties) const override {
        if (!properties) return;
        if (m_defaultValue)
            properties->setParam(key(), m_value, *m_defaultValue);
        else
            properties->setParam(key(), m_value);
        if (m_paramType != PropertiesDetail::ParamType::Default) properties->setParamType(key(), m_paramType);
        std::vector<PropertiesDetail::Attribute> attributeList;
        for (auto const& [attributeKey, text] : attributes()) attributeList.push_back({attributeKey, text});
        properties->setParamAttributes(key(), std::move(attributeList));
    }

    T const& value() const { return m_value; }
    operator T const&() const { return m_value; }
    std::optional<T> const& defaultValue() const { return m_defaultValue; }

    /// Stores the value; emits `changedSignal` only when it differs from the current one.
    void setValue(T newValue) { assign(std::move(newValue)); }

    PropertiesDetail::ParamType paramType() const { return m_paramType; }
    void setParamType(PropertiesDetail::ParamType type) { m_paramType = type; }

    /// Sets the attributes "min" and "max" to the decimal text of the bounds (floating types with six
    /// digits after the point).
    template <typename U = T, typename = std::enable_if_t<std::is_arithmetic_v<U>>>
    void setRange(T minimum, T maximum) {
        setAttribute("min", decimalText(minimum));
        setAttribute("max", decimalText(maximum));
    }

private:
    /// "%f" form for floating types, plain digits for integers; independent of the C locale.
    template <typename U>
    static std::string decimalText(U number) {
        char text[512];
        std::to_chars_result result;
        if constexpr (std::is_floating_point_v<U>)
            result = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, 6);
        else
            result = std::to_chars(text, text + sizeof text, +number);
        return std::string(text, result.ptr);
    }

    void assign(T&& newValue) {
        bool const changed = !(newValue == m_value);
        m_value = std::move(newValue);
        if (changed) changedSignal.emitSignal();
    }

    T m_value;
    std::optional<T> m_defaultValue;
    PropertiesDetail::ParamType m_paramType = PropertiesDetail::ParamType::Default;
};

}  // namespace Kalvenor
