#pragma once

#include "host/exprgl/GlExprInterface.h"

#include <string>
#include <typeindex>

namespace Kalvenor::ImageMath::internal {

/// Runs one naming pass over the tree below `root`, with a fresh tag map and fresh counters.
void tagAndAssignNamesHelper(GlExprInterface const& root, std::string const& prefix);

/// Names one shader parameter in a naming pass. When `key` is registered already, `name` becomes
/// the registered name and the result is false (the parameter belongs to the node that registered
/// it). Otherwise `name` becomes `prefix + stem + n`, n being the running number of `numbering`
/// (which is then advanced), `key` is registered with the address of `name`, and the result is
/// true: the caller owns the parameter, declares it and sets its value.
bool registerName(TagMap& tags, TagCounters& counters, TaggingIndex const& key, std::type_index numbering,
                  std::string const& prefix, std::string const& stem, std::string& name);

/// The uniform name under which a parameter named `name` in a pass with prefix `namedPrefix` is set
/// for a program that expects the prefix `prefix`: `prefix + name` when the pass had no prefix,
/// otherwise `name` with its leading `namedPrefix` exchanged for `prefix`. Only that leading
/// prefix is exchanged; the rest of the identifier is kept as it is.
std::string prefixedUniformName(std::string const& name, std::string const& namedPrefix, std::string const& prefix);

}  // namespace Kalvenor::ImageMath::internal
