#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Kalvenor {
namespace String {

/// The parts of `text` between occurrences of `delimiter` (a whole string, not a set of characters).
/// Empty parts are kept unless `keepEmpty` is false; an empty delimiter gives the text as one part.
std::vector<std::string> split(std::string_view text, std::string_view delimiter, bool keepEmpty = true);

/// `text` without leading and trailing white space (space, tab, newline, carriage return, form feed,
/// vertical tab).
std::string trim(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

/// A copy of `text` in which every occurrence of `from`, scanning left to right without overlaps, is
/// replaced by `to`; an empty `from` replaces nothing.
std::string replaceAllCopy(std::string_view text, std::string_view from, std::string_view to);

}  // namespace String
}  // namespace Kalvenor
