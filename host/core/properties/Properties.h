#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "host/core/properties/PropertiesDetail.h"

namespace Kalvenor {

/// A named block of typed parameters and nested blocks, both kept in the order they were added.
///
/// Every parameter holds a value and optionally a default, a type hint and display attributes.
/// Reading with `param` converts between numeric types (see `param`); anything else must match exactly.
class Properties {
public:
    /// One stored parameter.
    struct Param {
        std::string key;
        PropertiesDetail::Value value;
        std::optional<PropertiesDetail::Value> defaultValue;
        PropertiesDetail::ParamType type = PropertiesDetail::ParamType::Default;
        std::vector<PropertiesDetail::Attribute> attributes;
        bool operator==(Param const& other) const;
    };

    /// A key and value for the initializer-list constructor.
    struct Entry {
        template <typename T>
        Entry(std::string k, T const& v) : key(std::move(k)), value(toValue(v)) {}
        Entry(std::string k, char const* v) : key(std::move(k)), value(std::string(v)) {}
        std::string key;
        PropertiesDetail::Value value;
    };

    /// Which parts `copyFrom` takes over.
    enum CopyOptions : int {
        CopyMerge = 0,       ///< overwrite equal keys, append new ones, merge equally named blocks
        CopyClearFirst = 1,  ///< remove everything first, so that the result equals the source (filter aside)
        CopyParamsOnly = 2,  ///< leave nested blocks alone
    };

    explicit Properties(std::string name = "");
    Properties(std::initializer_list<Entry> entries);
    Properties(Properties const& other);
    Properties& operator=(Properties const& other);
    Properties(Properties&&) noexcept = default;
    Properties& operator=(Properties&&) noexcept = default;
    ~Properties();

    std::string const& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    /// Fills `out` with the value under `key` and returns true; returns false and leaves `out` unchanged
    /// when the key is missing or its value cannot be converted. Numbers convert between all numeric types:
    /// a floating value read as an integer rounds to nearest (half away from zero); a value outside the
    /// target's range is refused with a warning. Enumerations are read as int.
    template <typename T>
    bool param(std::string const& key, T& out) const {
        if constexpr (std::is_enum_v<T>) {
            int stored = 0;
            if (!param(key, stored)) return false;
            out = static_cast<T>(stored);
            return true;
        } else {
            static_assert(PropertiesDetail::isValueType<T>, "unsupported Properties value type");
            Param const* entry = find(key);
            return entry && PropertiesDetail::convertValue(entry->value, out, key);
        }
    }

    /// Like `param`, for the default value.
    template <typename T>
    bool paramDefault(std::string const& key, T& out) const {
        Param const* entry = find(key);
        if (!entry || !entry->defaultValue) return false;
        if constexpr (std::is_enum_v<T>) {
            int stored = 0;
            if (!PropertiesDetail::convertValue(*entry->defaultValue, stored, key)) return false;
            out = static_cast<T>(stored);
            return true;
        } else {
            return PropertiesDetail::convertValue(*entry->defaultValue, out, key);
        }
    }

    /// Sets the value under `key`; a new key is appended, an existing one keeps its place, default, type
    /// hint and attributes.
    template <typename T>
    void setParam(std::string const& key, T const& value) {
        setValue(key, toValue(value), nullptr);
    }
    void setParam(std::string const& key, char const* value) { setValue(key, std::string(value), nullptr); }

    /// Sets the value and the default under `key`.
    template <typename T>
    void setParam(std::string const& key, T const& value, T const& defaultValue) {
        PropertiesDetail::Value storedDefault = toValue(defaultValue);
        setValue(key, toValue(value), &storedDefault);
    }

    /// Stores an already typed value (appending a new key) or default (false when the key is missing).
    void setParamValue(std::string const& key, PropertiesDetail::Value value) {
        setValue(key, std::move(value), nullptr);
    }
    bool setParamDefault(std::string const& key, PropertiesDetail::Value defaultValue);

    bool contains(std::string const& key) const { return find(key) != nullptr; }
    /// Removes the parameter; false when there was none.
    bool removeParam(std::string const& key);

    /// Type hint and attributes of an existing parameter; false when the key is missing.
    bool setParamType(std::string const& key, PropertiesDetail::ParamType type);
    PropertiesDetail::ParamType paramType(std::string const& key) const;
    /// Replaces all attributes of the parameter.
    bool setParamAttributes(std::string const& key, std::vector<PropertiesDetail::Attribute> attributes);
    /// Appends one attribute to the parameter's list.
    bool addParamAttribute(std::string const& key, PropertiesDetail::Attribute attribute);
    std::vector<PropertiesDetail::Attribute> paramAttributes(std::string const& key) const;
    std::optional<std::string> paramAttribute(std::string const& key, std::string const& attributeKey) const;

    /// The parameters in stored order.
    std::vector<Param> const& params() const { return m_params; }
    Param const* find(std::string const& key) const;

    /// The first nested block with this name, or null.
    Properties* subProperties(std::string const& name);
    Properties const* subProperties(std::string const& name) const;
    /// All nested blocks in stored order.
    std::vector<Properties*> subProperties();
    std::vector<Properties const*> subProperties() const;
    /// Appends a new empty block (names need not be unique) and returns it.
    Properties* addSubProperties(std::string const& name);
    /// Appends the given block; returns it, or null when it is null.
    Properties* addSubProperties(std::unique_ptr<Properties> block);
    /// Removes the given nested block; false when it is not a direct child.
    bool removeSubProperties(Properties const* block);

    /// Copies parameters (those passing `filter`, all when empty) and, unless `CopyParamsOnly`, nested
    /// blocks from `source`.
    void copyFrom(Properties const& source, int options = CopyMerge,
                  std::function<bool(std::string const& key)> const& filter = {});

    /// Sets every value that has a default back to its default, in nested blocks too.
    void restoreDefaults();

    void clear();
    bool operator==(Properties const& other) const;
    bool operator!=(Properties const& other) const { return !(*this == other); }

private:
    template <typename T>
    static PropertiesDetail::Value toValue(T const& value) {
        if constexpr (std::is_enum_v<T>) {
            return static_cast<int>(value);
        } else {
            static_assert(PropertiesDetail::isValueType<T>, "unsupported Properties value type");
            return value;
        }
    }

    void setValue(std::string const& key, PropertiesDetail::Value value,
                  PropertiesDetail::Value const* defaultValue);
    Param* find(std::string const& key);
    Param& appendParam(Param param);
    void rebuildIndex();

    std::string m_name;
    std::vector<Param> m_params;
    /// Position in `m_params` of every key, kept only for blocks too large for a linear search (which
    /// would make filling a block quadratic); empty otherwise. An ordered map keeps the worst case
    /// logarithmic whatever keys a file holds.
    std::map<std::string, std::size_t, std::less<>> m_index;
    std::vector<std::unique_ptr<Properties>> m_subProperties;
};

}  // namespace Kalvenor
