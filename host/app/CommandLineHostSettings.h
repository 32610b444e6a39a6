#pragma once

#include "host/core/properties/Properties.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kalvenor {
class Configurable;
}

namespace Kalvenor::CommandLineHostSettings {

/// Reads the text of a `--set KEY=TEXT` into the type that `param` holds, keeping within what the
/// parameter states: numbers must be finite and representable in the parameter's type and lie
/// within its "min" and "max" attributes; an entry of a "values" list is given by its name (or,
/// for an integer, by its index). Numbers are read in the C locale; lists are comma-separated.
/// On success `result` holds the value and the returned text is empty; otherwise the text says
/// why, naming the parameter.
std::string parse(Properties::Param const& param, std::string_view text, PropertiesDetail::Value& result);

/// One line describing the parameter for `help`: key, label, type, the value a run uses unless it is
/// set (called the default), and the range or the choices that `parse` accepts.
std::string describe(Properties::Param const& param);

/// Adds to `configuration`, the settings as `algorithm` wrote them, what the host knows of their
/// values beyond what the parameters state: a setting of the host's padding-mode type takes only
/// the host's padding modes, given as their numbers (it stays an integer, not a list of names).
/// `parse` and `describe` then hold to that.
void addHostRules(Configurable const& algorithm, Properties& configuration);

/// The keys that are close to `key` (same letters ignoring case, one a prefix of the other, or at
/// most two edits apart), best first.
std::vector<std::string> closeMatches(std::string const& key, std::vector<std::string> const& keys);

}  // namespace Kalvenor::CommandLineHostSettings
