#include "host/core/util/StringUtils.h"

namespace Kalvenor {
namespace String {

std::vector<std::string> split(std::string_view text, std::string_view delimiter, bool keepEmpty) {
    std::vector<std::string> parts;
    auto add = [&](std::string_view part) {
        if (keepEmpty || !part.empty()) parts.emplace_back(part);
    };
    if (delimiter.empty()) {
        add(text);
        return parts;
    }
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(delimiter, start)) != std::string_view::npos;
         start = found + delimiter.size())
        add(text.substr(start, found - start));
    add(text.substr(start));
    return parts;
}

std::string trim(std::string_view text) {
    constexpr std::string_view whitespace = " \t\n\r\f\v";
    std::size_t first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(whitespace);
    return std::string(text.substr(first, last - first + 1));
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string replaceAllCopy(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string result;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(from, start)) != std::string_view::npos;
         start = found + from.size()) {
        result.append(text.substr(start, found - start));
        result.append(to);
    }
    result.append(text.substr(start));
    return result;
}

}  // namespace String
}  // namespace Kalvenor
