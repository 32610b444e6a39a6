#pragma once

#include <stdexcept>
#include <string>

namespace Kalvenor::ML {

/// Thrown by `AdvancedParameter::configure` for a required setting that is missing or a setting
/// whose text cannot be read; carries the message that was logged.
class ParamException : public std::runtime_error {
public:
    explicit ParamException(std::string const& message);
    ~ParamException() override;
};

}  // namespace Kalvenor::ML
