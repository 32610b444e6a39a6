#include "host/app/CommandLineHostText.h"

#include <cstdint>
#include <cstdio>

namespace Kalvenor::CommandLineHostText {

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
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0u) != 0x80u) return 0;
        codePoint = (codePoint << 6) | (byte(k) & 0x3Fu);
    }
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

}  // namespace Kalvenor::CommandLineHostText
