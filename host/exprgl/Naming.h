#pragma once

#include <string>

namespace Kalvenor::ImageMath::internal {

class GlExprInterface;

/// Runs one naming pass over the tree below `root`, with a fresh tag map and fresh counters.
void tagAndAssignNamesHelper(GlExprInterface const& root, std::string const& prefix);

/// The uniform name under which a parameter named `name` in a pass with prefix `namedPrefix` is set
/// for a program that expects the prefix `prefix`: `prefix + name` when the pass had no prefix,
/// otherwise `name` with its leading `namedPrefix` exchanged for `prefix`. Only that leading
/// prefix is exchanged; the rest of the identifier is kept as it is.
std::string prefixedUniformName(std::string const& name, std::string const& namedPrefix, std::string const& prefix);

}  // namespace Kalvenor::ImageMath::internal
