#pragma once

#include <string>
#include <utility>

#include "host/core/log/Log.h"
#include "host/core/properties/Parameter.h"
#include "host/core/properties/Properties.h"
#include "host/ml/ParamException.h"

namespace Kalvenor::ML {

/// A parameter of a machine-learning operation (`Owner`, which has `name()`): configured like
/// `Parameter<T>`, but strict about its input. Deprecated keys are tried before the key; a setting
/// present under the key but unreadable as `T`, or a required setting that is absent, is logged at
/// level 4 in "ML.<owner name>" and thrown as `ParamException`.
///
/// Whether the setting is required: the attribute "required" of the key in the `Properties` when it
/// is there, else the parameter's own attribute "required"; the text "false" makes it optional, any
/// other text required.
template <typename T, typename Owner>
class AdvancedParameter : public Parameter<T> {
public:
    AdvancedParameter(std::string const& key, T initialValue, Owner* owner, bool required)
        : Parameter<T>(key, std::move(initialValue), owner), m_owner(owner) {
        this->setAttribute("required", required ? "true" : "false");
    }

    void configure(Properties const* properties) override {
        if (!properties) return;
        std::string const& key = this->name();
        T read{};
        for (std::string const& deprecated : this->deprecatedNames()) {
            if (!properties->param(deprecated, read)) continue;
            std::string const category =
                m_owner ? "ML." + m_owner->name() : std::string("ML.AdvancedParameter");
            KALVENOR_LOG(
                Log::Warning, category,
                "Using deprecated parameter '" + deprecated + "'. Please use: '" + key + "' instead.");
            this->setValue(std::move(read));
            return;
        }
        if (properties->param(key, read)) {
            this->setValue(std::move(read));
            return;
        }
        if (properties->contains(key))
            fail("Parameter '" + key + "' could not be parsed, please check the syntax");
        if (isRequired(*properties)) fail("Missing required configure parameter '" + key + "'");
    }

private:
    bool isRequired(Properties const& properties) const {
        std::optional<std::string> flag = properties.paramAttribute(this->name(), "required");
        if (!flag) flag = this->attribute("required");
        return !flag || *flag != "false";
    }

    [[noreturn]] void fail(std::string const& message) const {
        if (m_owner) KALVENOR_LOG(Log::Error, "ML." + m_owner->name(), message);
        throw ParamException(message);
    }

    Owner* m_owner;
};

}  // namespace Kalvenor::ML
