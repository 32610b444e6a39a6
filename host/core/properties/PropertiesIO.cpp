/*
 * Turns a tree of property blocks into lines of text and rebuilds the tree from them. Writing
 * recurses through writeBlock, which puts a parameter's value line before its default, hint and
 * attribute lines; the reader depends on that order, since it refuses those lines for a key with
 * no value yet. Reading goes line by line in one pass and keeps a stack of open blocks instead of
 * recursing. Both directions share the escape table, and formatValue and parseValue mirror each
 * other type by type, so a change to one side needs its counterpart on the other.
 */
#include "host/core/properties/PropertiesIO.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <sstream>

#include "host/core/log/Log.h"

namespace Kalvenor {
namespace PropertiesIO {

namespace {

using PropertiesDetail::Value;

constexpr char const* kCategory = "Core.Properties";

// ---- escaping ----

/// Escape sequences: a backslash and a code letter stand for the raw character. Tokens (keys,
/// types, list elements) escape all of them; free text only the first three.
struct Escape {
    char raw;
    char code;
};
// The order matters: escapeText uses only the first kTextEscapeCount entries, so backslash,
// newline and carriage return must stay in front. Escaping the space keeps a token in one piece
// where the reader splits at spaces, and escaping '#' keeps a name from turning its line into a
// comment.
constexpr Escape kEscapes[] = {{'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {' ', 's'}, {'\t', 't'}, {'#', '#'}};
constexpr std::size_t kTextEscapeCount = 3;

// Looks up each character in the first escapeCount entries only. With the whole table "a b"
// becomes "a\sb"; with the three text entries it stays "a b".
std::string escape(std::string_view text, std::size_t escapeCount) {
    Escape const* const end = kEscapes + escapeCount;
    std::string out;
    for (char c : text) {
        Escape const* escape = std::find_if(kEscapes, end, [c](Escape e) { return e.raw == c; });
        if (escape == end) {
            out += c;
        } else {
            out += '\\';
            out += escape->code;
        }
    }
    return out;
}

// An empty token needs a visible marker, because splitSpaces drops empty parts and an empty string
// in a list would vanish.
std::string escapeToken(std::string_view text) {
    if (text.empty()) return "\\e";
    return escape(text, std::size(kEscapes));
}

std::string escapeText(std::string_view text) {
    return escape(text, kTextEscapeCount);
}

/// Undoes both escapings; false on an unknown or incomplete escape.
bool unescape(std::string_view text, std::string& out) {
    out.clear();
    // The marker counts only as the entire text. A real backslash followed by "e" is written with
    // its backslash doubled, so the two cannot be confused.
    if (text == "\\e") return true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the code letter, which the loop then passes over. An escaped backslash
        // followed by "n" therefore yields a backslash and an "n", not a newline.
        if (++i == text.size()) return false;
        char const code = text[i];
        auto const* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                          [code](Escape e) { return e.code == code; });
        if (escape == std::end(kEscapes)) return false;
        out += escape->raw;
    }
    return true;
}

// The parts are views into `text`, which must outlive them. Runs of spaces and spaces at either
// end give no empty parts: "1  2 " yields "1" and "2".
std::vector<std::string_view> splitSpaces(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// ---- numbers (locale independent) ----

template <typename T>
std::string formatNumber(T value) {
    // Large enough for every type formatted here: a double with 17 significant digits takes at
    // most 24 characters and a 64-bit integer at most 20, so to_chars cannot run out of room.
    char buffer[64];
    std::to_chars_result result;
    if constexpr (std::is_same_v<T, double>)
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    else if constexpr (std::is_same_v<T, float>)
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
    else if constexpr (std::is_same_v<T, bool>)
        return value ? "true" : "false";
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, +value);
    // to_chars writes no terminating zero, so the string is built from the range up to result.ptr.
    return std::string(buffer, result.ptr);
}

// Succeeds only when the whole text is one number that fits T: "12x" fails because parsing stops
// before the end, "70000" fails for unsigned short, and an empty text fails too.
template <typename T>
bool parseNumber(std::string_view text, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (text != "true" && text != "false") return false;
        out = text == "true";
        return true;
    } else if constexpr (std::is_same_v<T, unsigned char>) {
        // Parsed in a wider type first, so that 256 is refused by the range check instead of
        // wrapping to 0 in the cast.
        unsigned value = 0;
        if (!parseNumber(text, value) || value > 255) return false;
        out = static_cast<unsigned char>(value);
        return true;
    } else {
        // from_chars accepts neither a leading "+" nor the signs of "-nan"; the writer emits neither.
        auto result = std::from_chars(text.data(), text.data() + text.size(), out);
        return result.ec == std::errc() && result.ptr == text.data() + text.size();
    }
}

// ---- values ----

template <typename T>
struct IsStdVector : std::false_type {};
template <typename T>
struct IsStdVector<std::vector<T>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// An Eigen matrix or vector derives from MatrixBase of its own type, so this one test covers every
// size and scalar type.
template <typename T>
inline constexpr bool isEigen = std::is_base_of_v<Eigen::MatrixBase<T>, T>;

// Formats one item so that it can stand among others separated by spaces. Strings become tokens
// for that reason, while an Eigen value spreads over several parts: Vector2i(4, 7) gives "4 7".
template <typename T>
std::string formatElement(T const& value) {
    if constexpr (std::is_same_v<T, std::string>)
        return escapeToken(value);
    else if constexpr (isEigen<T>) {
        std::string text;
        // Row by row, as the matrix is read.
        for (Eigen::Index r = 0; r < value.rows(); ++r)
            for (Eigen::Index c = 0; c < value.cols(); ++c)
                text += (text.empty() ? "" : " ") + formatNumber(value(r, c));
        return text;
    } else
        return formatNumber(value);
}

// A string that is the whole value keeps its spaces, as it owns the rest of the line, but inside a
// list it is a token: {"a b", ""} gives "a\sb \e". Empty optionals and empty lists both give an
// empty text; the type name on the line tells them apart.
std::string formatValue(Value const& value) {
    return std::visit(
        [](auto const& stored) -> std::string {
            using T = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return escapeText(stored);
            } else if constexpr (IsOptional<T>::value) {
                return stored ? formatNumber(*stored) : std::string();
            } else if constexpr (IsStdVector<T>::value) {
                std::string text;
                for (auto const& element : stored) text += (text.empty() ? "" : " ") + formatElement(element);
                return text;
            } else {
                return formatElement(stored);
            }
        },
        value);
}

// Reads the parts in the row order formatElement writes. For a Matrix3d, row 1 and column 2 come
// from part offset + 1 * 3 + 2, that is offset + 5. There is no bounds check here, so the caller
// must make sure enough parts remain.
template <typename T>
bool parseElements(std::vector<std::string_view> const& parts, std::size_t offset, T& out) {
    for (Eigen::Index r = 0; r < out.rows(); ++r)
        for (Eigen::Index c = 0; c < out.cols(); ++c)
            if (!parseNumber(parts[offset + static_cast<std::size_t>(r * out.cols() + c)], out(r, c)))
                return false;
    return true;
}

// Reads one element starting at `index` and moves `index` past the parts it used, which lets
// parseValue call it repeatedly for a list.
template <typename T>
bool parseElement(std::vector<std::string_view> const& parts, std::size_t& index, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        return index < parts.size() && unescape(parts[index++], out);
    } else if constexpr (isEigen<T>) {
        // Rows times columns, such as 3 for Vector3d or 16 for Matrix4d. This needs fixed-size
        // types, as Eigen reports a dynamic size as -1. A Vector3d list with 7 parts fails on its
        // third element, because 6 + 3 exceeds 7.
        auto count = static_cast<std::size_t>(T::SizeAtCompileTime);
        if (index + count > parts.size()) return false;
        bool ok = parseElements(parts, index, out);
        index += count;
        return ok;
    } else {
        return index < parts.size() && parseNumber(parts[index++], out);
    }
}

// The alternative already held by `value` decides how the text is parsed, so the caller must first
// set it to the wanted type, as readParamLine does with makeValueOfType. After a failure `value`
// may be partly overwritten and should be dropped.
bool parseValue(std::string_view text, Value& value) {
    return std::visit(
        [text](auto& stored) -> bool {
            using T = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return unescape(text, stored);
            } else if constexpr (IsOptional<T>::value) {
                // Mirrors formatValue, which writes an empty optional as an empty text.
                if (text.empty()) {
                    stored.reset();
                    return true;
                }
                typename T::value_type element{};
                if (!parseNumber(text, element)) return false;
                stored = element;
                return true;
            } else {
                auto parts = splitSpaces(text);
                std::size_t index = 0;
                if constexpr (IsStdVector<T>::value) {
                    stored.clear();
                    while (index < parts.size()) {
                        typename T::value_type element;
                        if (!parseElement(parts, index, element)) return false;
                        stored.push_back(std::move(element));
                    }
                    return true;
                } else {
                    // Leftover parts are an error: "1 2 3" is refused for a Vector2i although its
                    // first two numbers parse.
                    return parseElement(parts, index, stored) && index == parts.size();
                }
            }
        },
        value);
}

// ---- writing ----

/// Appends the block at `depth` (0 for the outermost); false, having written part of it, when the tree
/// nests deeper than the reader accepts.
bool writeBlock(Properties const& properties, int depth, std::string& out) {
    // Depths 0 to 127 pass, which makes 128 nested blocks, the same limit the reader applies to
    // its open blocks. Checking before recursing further also bounds the stack used here.
    if (depth >= maxDepth) return false;
    std::string const indent(static_cast<std::size_t>(depth) * 4, ' ');
    std::string const inner(static_cast<std::size_t>(depth + 1) * 4, ' ');
    out += indent + escapeToken(properties.name()) + " {\n";
    for (Properties::Param const& param : properties.params()) {
        std::string const key = escapeToken(param.key);
        out += inner + key + " [" + PropertiesDetail::typeName(param.value) +
               "] = " + formatValue(param.value) + "\n";
        // The default carries its own type name, so it is read back correctly even if its type
        // differs from the value's.
        if (param.defaultValue)
            out += inner + key + " [" + PropertiesDetail::typeName(*param.defaultValue) + "] ~ " +
                   formatValue(*param.defaultValue) + "\n";
        if (param.type != PropertiesDetail::ParamType::Default)
            out += inner + key + " !type = " + std::to_string(static_cast<int>(param.type)) + "\n";
        for (auto const& attribute : param.attributes)
            out += inner + key + " !attr " + escapeToken(attribute.key) + " = " + escapeText(attribute.text) +
                   "\n";
    }
    for (Properties const* block : properties.subProperties())
        if (!writeBlock(*block, depth + 1, out)) return false;
    out += indent + "}\n";
    return true;
}

// ---- reading ----

class Reader {
public:
    // Keeps only a view, so the text must outlive the reader.
    explicit Reader(std::string_view text) : m_text(text) {}

    // The last entry of `open` is the block the current line belongs to. `root` owns the tree and
    // `open` only points into it, so any early return frees everything built so far.
    std::unique_ptr<Properties> read() {
        std::unique_ptr<Properties> root;
        std::vector<Properties*> open;
        std::size_t position = 0;
        while (position < m_text.size()) {
            std::size_t lineEnd = m_text.find('\n', position);
            if (lineEnd == std::string_view::npos) lineEnd = m_text.size();
            std::string_view content = m_text.substr(position, lineEnd - position);
            // Advanced before the line is examined, so each `continue` below moves on to the next
            // line.
            position = lineEnd + 1;
            ++m_lineNumber;
            // Accepts lines ending in "\r\n". No data is lost, since a carriage return within a
            // value is written escaped.
            if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
            // A blank line makes find_first_not_of return npos, which the minimum clamps to the
            // full length. Indentation carries no meaning; nesting follows from the braces alone.
            content.remove_prefix(std::min(content.find_first_not_of(" \t"), content.size()));
            if (content.empty() || content.front() == '#') continue;
            if (content == "}") {
                if (open.empty()) return fail("unbalanced '}'");
                open.pop_back();
                continue;
            }
            // Spaces inside names are escaped, so the first space ends the name.
            std::size_t space = content.find(' ');
            if (space == std::string_view::npos) return fail("expected a block or a parameter");
            std::string name;
            if (!unescape(content.substr(0, space), name)) return fail("invalid escape in a name");
            std::string_view rest = content.substr(space + 1);
            if (rest.empty()) return fail("expected a block or a parameter");
            if (rest == "{") {
                if (open.size() >= std::size_t(maxDepth))
                    return fail("blocks nested deeper than " + std::to_string(maxDepth));
                // Only one outermost block is allowed: once it is closed, `root` stays set and
                // another block at this level is refused.
                if (open.empty()) {
                    if (root) return fail("more than one top-level block");
                    root = std::make_unique<Properties>(name);
                    open.push_back(root.get());
                } else {
                    open.push_back(open.back()->addSubProperties(name));
                }
                continue;
            }
            if (open.empty()) return fail("parameter outside of a block");
            if (!readParamLine(*open.back(), name, rest)) return nullptr;
        }
        if (!root) return fail("no block");
        // Catches a text cut off before its closing braces.
        if (!open.empty()) return fail("missing '}'");
        return root;
    }

private:
    // `rest` must not be empty, which read() has checked. A false result has already been logged,
    // so read() returns null without another message.
    bool readParamLine(Properties& block, std::string const& key, std::string_view rest) {
        if (rest.front() == '[') {
            // Type names contain no space, but may contain "[]".
            std::size_t close = rest.find("] ");
            if (close == std::string_view::npos) return failed("missing ']'");
            // For "[string[]] = a b" the search finds the bracket at index 9, the only one
            // followed by a space, so the type name is the 8 characters "string[]".
            auto value = PropertiesDetail::makeValueOfType(rest.substr(1, close - 1));
            if (!value) return failed("unknown type '" + std::string(rest.substr(1, close - 1)) + "'");
            std::string_view assignment = rest.substr(close + 1);
            bool isDefault = startsWithOperator(assignment, '~');
            if (!isDefault && !startsWithOperator(assignment, '=')) return failed("expected '=' or '~'");
            // Skips the space, the operator and the space after it. When only " =" is left, the
            // start is clamped to 2 and the value text is empty.
            if (!parseValue(assignment.substr(std::min<std::size_t>(3, assignment.size())), *value))
                return failed("invalid value of parameter '" + key + "'");
            if (!isDefault) {
                block.setParamValue(key, std::move(*value));
                return true;
            }
            if (!block.contains(key)) return failed("default before the value of parameter '" + key + "'");
            block.setParamDefault(key, std::move(*value));
            return true;
        }
        if (!block.contains(key)) return failed("attribute before the value of parameter '" + key + "'");
        // The lengths 8 here and 6 below are those of the compared prefixes and must change with
        // them.
        if (rest.substr(0, 8) == "!type = ") {
            int type = 0;
            if (!parseNumber(rest.substr(8), type)) return failed("invalid type hint");
            // The number is not checked against the named enumerators; the enumeration's fixed int
            // type can hold any int.
            block.setParamType(key, static_cast<PropertiesDetail::ParamType>(type));
            return true;
        }
        if (rest.substr(0, 6) == "!attr ") {
            std::string_view attribute = rest.substr(6);
            // The key is a token without spaces, so the first " = " ends it: "label = a = b" gives
            // the key "label" and the text "a = b".
            std::size_t separator = attribute.find(" = ");
            if (separator == std::string_view::npos && attribute.size() >= 2 &&
                attribute.substr(attribute.size() - 2) == " =")
                separator = attribute.size() - 2;  // empty text whose trailing space was trimmed
            std::string attributeKey, text;
            if (separator == std::string_view::npos ||
                !unescape(attribute.substr(0, separator), attributeKey) ||
                !unescape(attribute.substr(std::min(separator + 3, attribute.size())), text))
                return failed("invalid attribute");
            block.addParamAttribute(key, {std::move(attributeKey), std::move(text)});
            return true;
        }
        return failed("unknown line");
    }

    /// " = value", or " =" alone for an empty value whose trailing space was trimmed.
    static bool startsWithOperator(std::string_view text, char op) {
        return text.size() >= 2 && text[0] == ' ' && text[1] == op && (text.size() == 2 || text[2] == ' ');
    }

    // Lets read() log and return null in one statement, as failed() does for functions returning
    // bool.
    std::unique_ptr<Properties> fail(std::string const& reason) {
        failed(reason);
        return nullptr;
    }

    bool failed(std::string const& reason) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot read properties: " + reason + " at line " + std::to_string(m_lineNumber));
        return false;
    }

    std::string_view m_text;
    std::size_t m_lineNumber = 0;
};

bool checkFormat(int format) {
    if (format == textFormat) return true;
    KALVENOR_LOG(Log::Error, kCategory, "Unsupported properties format " + std::to_string(format));
    return false;
}

}  // namespace

std::string saveToString(Properties const& properties, int format, std::string const& comment) {
    if (!checkFormat(format)) return {};
    std::string out;
    if (!comment.empty()) {
        // Every line of the comment gets its own "# "; otherwise the second line would be read as
        // data.
        std::istringstream lines(comment);
        std::string line;
        while (std::getline(lines, line)) out += "# " + line + "\n";
    }
    if (!writeBlock(properties, 0, out)) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot write properties: blocks nested deeper than " + std::to_string(maxDepth));
        // Drops the partly written text, so the caller never receives an incomplete tree.
        return {};
    }
    return out;
}

std::unique_ptr<Properties> loadFromString(std::string const& text, int format) {
    if (!checkFormat(format)) return nullptr;
    return Reader(text).read();
}

}  // namespace PropertiesIO
}  // namespace Kalvenor
