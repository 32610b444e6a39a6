#pragma once

#include <string>
#include <string_view>

namespace Kalvenor::CommandLineHostText {

/// `text` as the command line may print it: printable ASCII and valid UTF-8 pass through; control
/// characters (C0, DEL and C1), bidirectional embedding and override marks and bytes that are not
/// valid UTF-8 are written as escapes ("\n", "\t", "\x1b", "\u202e"), and a backslash as "\\".
/// So a path or setting from outside can neither move the cursor, recolour the terminal nor
/// hide text, and two different texts never print alike.
std::string printable(std::string_view text);

}  // namespace Kalvenor::CommandLineHostText
