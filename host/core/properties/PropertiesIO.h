#pragma once

#include <memory>
#include <string>

#include "host/core/properties/Properties.h"

namespace Kalvenor {

/// Text serialisation of `Properties`.
///
/// Format 5 is line based UTF-8 text that round-trips every value exactly (doubles with 17 significant
/// digits, floats with 9), including defaults, type hints and attributes:
///
///     name {
///         key [type] = value
///         key [type] ~ default value
///         key !type = 8
///         key !attr label = Display text
///         nested {
///             ...
///         }
///     }
///
/// Names, keys, attribute keys and the elements of text lists are written as tokens: "\\", space, tab,
/// newline, carriage return and "#" are escaped as "\\\\", "\\s", "\\t", "\\n", "\\r" and "\\#", and the
/// empty token is "\\e". Text values take the rest of the line, with "\\", newline and carriage return
/// escaped. Lines starting with "#" are comments.
///
/// Blocks nest at most `maxDepth` deep (the outermost block counts as one), so that a text from outside
/// cannot exhaust the stack of code that walks the tree. Reading takes time linear in the text's length.
namespace PropertiesIO {

inline constexpr int textFormat = 5;
inline constexpr int maxDepth = 128;

/// The text of `properties` in the given format; an empty text (and an error log) for an unknown format
/// or a tree nested deeper than `maxDepth`. A non-empty `comment` is written as leading comment lines.
std::string saveToString(Properties const& properties, int format = textFormat,
                         std::string const& comment = "");

/// Parses a text written by `saveToString`; null (and an error log naming the line) when it is malformed
/// or the format is unknown.
std::unique_ptr<Properties> loadFromString(std::string const& text, int format = textFormat);

}  // namespace PropertiesIO
}  // namespace Kalvenor
