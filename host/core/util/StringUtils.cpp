/*
 * Cuts, trims, compares and rewrites byte strings, and escapes text for display. The functions
 * share no state, and those that return text build new strings, so a result does not depend on the
 * viewed input staying alive. Only `printable` looks beyond single bytes: `decode` measures each
 * non-ASCII sequence, `isHiddenControl` decides whether it may be shown, and `appendHex` writes
 * the escape if not.
 */
#include "host/core/util/StringUtils.h"

#include <cstdint>
#include <cstdio>

namespace Kalvenor {
namespace String {

std::vector<std::string> split(std::string_view text, std::string_view delimiter, bool keepEmpty) {
    std::vector<std::string> parts;
    auto add = [&](std::string_view part) {
        if (keepEmpty || !part.empty()) parts.emplace_back(part);
    };
    // An empty delimiter is found at `start` without moving it on, so the loop below would never
    // end.
    if (delimiter.empty()) {
        add(text);
        return parts;
    }
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(delimiter, start)) != std::string_view::npos;
         start = found + delimiter.size())
        add(text.substr(start, found - start));
    // What follows the last delimiter is a part too: "a,b," split at "," gives "a", "b" and "",
    // the last dropped when `keepEmpty` is false.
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
    // The size test must come first: with a longer suffix the subtraction would wrap and `substr`
    // would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string replaceAllCopy(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string result;
    std::size_t start = 0;
    // The search resumes behind the match in the input, never in the result, so replacing "a" by
    // "aa" ends and turns "aa" into "aaaa".
    for (std::size_t found; (found = text.find(from, start)) != std::string_view::npos;
         start = found + from.size()) {
        result.append(text.substr(start, found - start));
        result.append(to);
    }
    result.append(text.substr(start));
    return result;
}

namespace {

void appendHex(std::string& out, char const* format, std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(value));
    out += buffer;
}

/// The length of the valid UTF-8 sequence at `text[i]` and its code point; 0 when the bytes there
/// are not valid UTF-8 (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t decode(std::string_view text, std::size_t i, std::uint32_t& codePoint) {
    auto const byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned char const lead = byte(0);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps `byte(k)` within the
    // view.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (byte(k) & 0x3Fu);
    }
    // `minimum` catches the overlong forms that the lead byte lets through: E0 80 80 decodes to 0,
    // below 0x800.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

/// C1 controls and the marks that reorder or hide text on a terminal.
bool isHiddenControl(std::uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069) || codePoint == 0x200E || codePoint == 0x200F ||
           codePoint == 0x061C;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F)
                        appendHex(out, "\\x%02x", c);
                    else
                        out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        std::uint32_t codePoint = 0;
        std::size_t const length = decode(text, i, codePoint);
        if (length == 0) {
            appendHex(out, "\\x%02x", c);
            // Only one byte is skipped, so a valid character right after a broken lead byte is
            // still recognised.
            ++i;
        } else if (isHiddenControl(codePoint)) {
            appendHex(out, "\\u%04x", codePoint);
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace String
}  // namespace Kalvenor
