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

/// `text` as a terminal may show it: printable ASCII and valid UTF-8 pass through; control
/// characters (C0, DEL and C1), bidirectional embedding and override marks and bytes that are not
/// valid UTF-8 are written as escapes ("\n", "\t", "\x1b", "\u202e"), and a backslash as "\\".
/// So text from outside can neither move the cursor, recolour the terminal nor hide text, and two
/// different texts never print alike.
std::string printable(std::string_view text);

}  // namespace String
}  // namespace Kalvenor
