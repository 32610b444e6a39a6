/*
 * Passes text to the shared String helper, so command-line output follows its escaping rules.
 */
#include "host/app/CommandLineHostText.h"

#include "host/core/util/StringUtils.h"

namespace Kalvenor::CommandLineHostText {

std::string printable(std::string_view text) {
    return String::printable(text);
}

}  // namespace Kalvenor::CommandLineHostText
