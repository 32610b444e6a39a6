#pragma once

#include <string>
#include <string_view>

namespace Kalvenor::CommandLineHostText {

/// `text` as the command line may print it (`String::printable`): control characters, marks that
/// reorder text and bytes that are not UTF-8 are escaped, so that a path or setting from outside can
/// neither move the cursor, recolour the terminal nor hide text.
std::string printable(std::string_view text);

}  // namespace Kalvenor::CommandLineHostText
