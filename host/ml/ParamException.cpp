/*
 * Hands the message to std::runtime_error, whose what() returns it.
 */
#include "host/ml/ParamException.h"

namespace Kalvenor::ML {

ParamException::ParamException(std::string const& message) : std::runtime_error(message) {}

ParamException::~ParamException() = default;

}  // namespace Kalvenor::ML
