/*
 * Turns the text of a command-line setting into a typed parameter value and describes parameters
 * in the same terms. `parse` hands a parameter and the text to a `SettingReader`, which copies the
 * parameter's current value to fix the type, then overwrites that copy and returns an error text,
 * empty on success. `describe` uses the same helpers for choices, accepted numbers and bounds, so
 * the help and the checks share their rules. `addHostRules` must run on a configuration before
 * either of them if its "accepted" lists are to count. `closeMatches` stands apart and ranks known
 * keys by their distance to a given one.
 */
#include "host/app/CommandLineHostSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include "host/app/CommandLineHostText.h"
#include "host/core/properties/Configurable.h"
#include "host/core/properties/Parameter.h"
#include "host/core/util/StringUtils.h"
#include "host/imageproc/ImageProcessing.h"

namespace Kalvenor::CommandLineHostSettings {

namespace {

using CommandLineHostText::printable;
using PropertiesDetail::Value;

using PropertiesDetail::IsOptional;
using PropertiesDetail::IsStdVector;

template <typename T>
struct IsEigenVector : std::false_type {};
// Matches column vectors; a matrix with more columns stays false and ends up in the "(matrix)" and
// "cannot be set" branches below.
template <typename T, int N>
struct IsEigenVector<Eigen::Matrix<T, N, 1>> : std::true_type {};

// C++ counts bool as arithmetic, so it is taken out here: a flag is read as a word and gets no
// "name or index" hint in `describe`.
template <typename T>
constexpr bool isNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

// An absent attribute (nullopt) differs from one present with an empty text. If a key occurs
// twice, the first entry wins.
std::optional<std::string> attributeOf(Properties::Param const& param, char const* key) {
    for (auto const& attribute : param.attributes)
        if (attribute.key == key) return attribute.text;
    return std::nullopt;
}

/// The comma-separated items of a list; none for an empty text.
std::vector<std::string> splitList(std::string_view text) {
    // Settled before splitting, so that an empty text sets a list to zero items and not to one
    // empty item.
    if (text.empty()) return {};
    return String::split(text, ",");
}

/// The entries of the "values" attribute, without the spaces around them.
std::vector<std::string> choicesOf(Properties::Param const& param) {
    std::vector<std::string> choices;
    // The order of the entries is kept because `readChoice` stores an entry's position as the
    // value of the setting.
    if (auto values = attributeOf(param, "values"))
        for (auto const& choice : splitList(*values)) choices.push_back(String::trim(choice));
    return choices;
}

/// The attribute with which the command line marks an integer setting that takes only the listed
/// numbers (see `addHostRules`).
constexpr char kAcceptedNumbers[] = "accepted";

/// The numbers of the "accepted" attribute, as written there.
std::vector<std::string> acceptedNumbersOf(Properties::Param const& param) {
    std::vector<std::string> numbers;
    if (auto values = attributeOf(param, kAcceptedNumbers))
        for (auto const& number : splitList(*values)) numbers.push_back(String::trim(number));
    return numbers;
}

std::string listText(std::vector<std::string> const& items) {
    std::string list;
    for (auto const& item : items) list += (list.empty() ? "" : ", ") + printable(item);
    return list;
}

/// The number type of a setting, through an optional.
template <typename T>
struct NumberType {
    using type = T;
};
// Lets `boundText` find the limits of the number inside, so an optional int shows the same ends as
// an int.
template <typename T>
struct NumberType<std::optional<T>> {
    using type = T;
};

// OutOfRange means that the text is a number which the type cannot hold, Invalid that it is no
// such number at all. The difference decides the wording in `numberProblem`.
enum class NumberError { None, Invalid, OutOfRange, NotFinite };

/// Reads a whole text as a number of type T: decimal, with an optional sign; floating-point numbers
/// also in exponent form. Infinities and NaN are recognised only to be refused.
template <typename T>
NumberError parseNumber(std::string_view text, T& out) {
    // `std::from_chars` takes a minus sign but no plus, so one leading plus is dropped: "+5" is
    // read as "5". In "+-5" and "++5" the plus stays, which makes them invalid instead of turning
    // them into -5 and 5.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    char const* const begin = text.data();
    char const* const end = begin + text.size();
    if constexpr (std::is_floating_point_v<T>) {
        // A float is read as a double too and narrowed at the end. Values and bounds take the same
        // path, so equal texts give equal floats.
        double value = 0;
        auto const [ptr, error] = std::from_chars(begin, end, value);
        // The leftover test comes before the range test, so "1e999x" is invalid and not out of
        // range. An empty text leaves `ptr` at `end`, which is why the error code is needed as
        // well.
        if (ptr != end || error == std::errc::invalid_argument) return NumberError::Invalid;
        if (error == std::errc::result_out_of_range) return NumberError::OutOfRange;
        // `std::from_chars` reads "inf" and "nan" without an error, so they have to be caught
        // here.
        if (!std::isfinite(value)) return NumberError::NotFinite;
        // Must precede the cast, since converting a double beyond the float range is undefined:
        // 1e39 for a float stops here.
        if (std::fabs(value) > static_cast<double>(std::numeric_limits<T>::max()))
            return NumberError::OutOfRange;
        out = static_cast<T>(value);
        return NumberError::None;
    } else {
        T value{};
        auto const [ptr, error] = std::from_chars(begin, end, value);
        if (error == std::errc::result_out_of_range) return NumberError::OutOfRange;
        // Reading stops at the first character that does not belong to an integer, so "1.5" leaves
        // ".5" over and is refused, not cut to 1.
        if (ptr != end || error != std::errc()) {
            // A negative number for an unsigned parameter is a number, only out of range.
            bool const negativeInteger = std::is_unsigned_v<T> && text.size() > 1 && text[0] == '-' &&
                                         std::all_of(text.begin() + 1, text.end(), [](char c) {
                                             // `std::isdigit` is undefined for negative values,
                                             // which a plain char may have, hence the cast.
                                             return std::isdigit(static_cast<unsigned char>(c));
                                         });
            return negativeInteger ? NumberError::OutOfRange : NumberError::Invalid;
        }
        // `out` is written on success alone; after an error the caller's variable keeps what it
        // held.
        out = value;
        return NumberError::None;
    }
}

template <typename T>
std::string numberText(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else {
        char buffer[64];
        // The unary plus promotes character-sized integers to int, so they print as numbers.
        // Without a precision `std::to_chars` writes the shortest digits that identify the value
        // (0.1 stays "0.1"), which fits the buffer with room to spare.
        auto const result = std::to_chars(buffer, buffer + sizeof buffer, +value);
        return std::string(buffer, result.ptr);
    }
}

/// The bound of a number setting as `parse` applies it: the "min" or "max" attribute, or else the
/// end of the setting's type (an integer's own limit; floating-point numbers need only be finite).
std::string boundText(Properties::Param const& param, char const* key) {
    if (auto text = attributeOf(param, key)) return printable(*text);
    bool const lower = std::string_view(key) == "min";
    // Fills in an end that has no attribute: with a 32-bit int and only "min" set to 1, the range
    // reads from 1 to 2147483647.
    return std::visit(
        [lower](auto const& value) -> std::string {
            using T = typename NumberType<std::decay_t<decltype(value)>>::type;
            if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
                return numberText(lower ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
            else
                return lower ? "-inf" : "inf";
        },
        param.value);
}

/// The text of a value as `parse` reads it back.
std::string valueText(Value const& value) {
    return std::visit(
        [](auto const& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_arithmetic_v<T>) {
                return numberText(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return "\"" + printable(v) + "\"";
            } else if constexpr (IsOptional<T>::value) {
                // "none" is the word that `readInto` accepts to clear an optional.
                return v ? numberText(*v) : "none";
            } else if constexpr (IsEigenVector<T>::value) {
                std::string text;
                for (int i = 0; i < v.size(); ++i) text += (i ? "," : "") + numberText(v[i]);
                return text;
            } else if constexpr (IsStdVector<T>::value) {
                using Element = typename T::value_type;
                std::string text;
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) text += ",";
                    if constexpr (std::is_arithmetic_v<Element>)
                        text += numberText(v[i]);
                    else if constexpr (std::is_same_v<Element, std::string>)
                        text += printable(v[i]);
                    else
                        return "(" + std::to_string(v.size()) + " points)";
                }
                // An empty vector of points also ends here, as the loop that would return the
                // count never starts.
                return text.empty() ? "(empty)" : text;
            } else {
                return "(matrix)";
            }
        },
        value);
}

/// Reads and checks the settings of one parameter; `fail` builds the error texts.
class SettingReader {
public:
    // Keeps a reference and a view, so the parameter and the text must outlive the reader; `parse`
    // uses it within a single expression.
    SettingReader(Properties::Param const& param, std::string_view text) : m_param(param), m_text(text) {}

    std::string read(Value& result) {
        // The copy selects the `readInto` branch through its type and tells it the expected vector
        // size. After an error `result` may hold the old value, a refused number or a partly
        // filled vector, so the returned text has to be checked before using it.
        result = m_param.value;
        return std::visit([&](auto& value) { return readInto(value); }, result);
    }

private:
    std::string subject() const {
        return std::string("the ") + PropertiesDetail::typeName(m_param.value) + " parameter " +
               printable(m_param.key);
    }
    std::string quoted() const { return "'" + printable(m_text) + "'"; }

    // `context` follows the quoted item and says where it stood, such as " (item 2)" in a list; it
    // is empty for a single number.
    std::string numberProblem(NumberError error, std::string_view item, std::string const& context) const {
        std::string const shown = "'" + printable(item) + "'" + context;
        switch (error) {
            case NumberError::Invalid:
                return "cannot read " + shown + " as " + subject();
            case NumberError::OutOfRange:
                return shown + " is out of range for " + subject();
            case NumberError::NotFinite:
                return subject() + " takes finite numbers only, not " + shown;
            case NumberError::None:
                break;
        }
        return {};
    }

    /// Whether `value` lies on the allowed side of the bound written in the attribute `key`. The bound
    /// is read in the parameter's own type, as the value was, so that a bound the parameter declares
    /// is accepted as written: a float's "0.010000" and the value 0.01 are the same float, while the
    /// double 0.01 lies above that float. A bound that the type cannot hold (a fraction for an
    /// integer, a float bound beyond the float range) is compared as a double.
    template <typename T>
    bool withinBound(T value, char const* key, bool lower) const {
        auto const text = attributeOf(m_param, key);
        if (!text) return true;
        std::string const bound = String::trim(*text);
        T typed{};
        if (parseNumber(bound, typed) == NumberError::None) return lower ? value >= typed : value <= typed;
        // Reached when the type cannot hold the bound. For an int with a "min" of 0.5, the integer
        // reading stops at the point, the double reading gives 0.5, and so 0 is refused and 1
        // passes.
        double wide = 0.0;
        // A bound written as "inf" is refused by `parseNumber` as not finite, so it limits nothing
        // either.
        if (parseNumber(bound, wide) != NumberError::None) return true;  // not a number: no bound
        double const number = static_cast<double>(value);
        return lower ? number >= wide : number <= wide;
    }

    /// The number must lie within the "min" and "max" attributes, when the parameter has them.
    template <typename T>
    std::string rangeProblem(T value) const {
        // Both ends belong to the range. The message names both even if one attribute is missing,
        // since `boundText` falls back to the type.
        if (withinBound(value, "min", true) && withinBound(value, "max", false)) return {};
        return subject() + " takes values from " + boundText(m_param, "min") + " to " +
               boundText(m_param, "max") + ", not " + quoted();
    }

    std::string choiceProblem(std::vector<std::string> const& choices, bool byIndex) const {
        return subject() + " takes one of: " + listText(choices) + (byIndex ? " (by name or index)" : "") +
               ", not " + quoted();
    }

    /// An integer that takes only the numbers of its "accepted" attribute.
    template <typename T>
    std::string readAccepted(std::vector<std::string> const& accepted, T& value) {
        T number{};
        if (auto error = parseNumber(m_text, number); error != NumberError::None)
            return numberProblem(error, m_text, "");
        // Compared as numbers and not as text, so "+1" and "01" both match an accepted "1". An
        // entry that does not parse in this type is passed over.
        for (std::string const& text : accepted) {
            T allowed{};
            if (parseNumber(text, allowed) == NumberError::None && allowed == number) {
                value = number;
                return {};
            }
        }
        return choiceProblem(accepted, false);
    }

    /// An integer whose "values" list names its entries: a name, or the index of an entry.
    template <typename T>
    std::string readChoice(std::vector<std::string> const& choices, T& value) {
        // Names go first and must match exactly, case included. This matters when names look like
        // numbers: with the choices 2, 4 and 8, the text "4" is the name at index 1 and stores 1,
        // while "1" is no name and is taken as that same index.
        auto const named = std::find(choices.begin(), choices.end(), m_text);
        if (named != choices.end()) {
            value = static_cast<T>(named - choices.begin());
            return {};
        }
        T index{};
        bool valid = parseNumber(m_text, index) == NumberError::None;
        if constexpr (std::is_signed_v<T>) valid = valid && index >= 0;
        // Indices count from 0, so three choices accept 0 to 2, and 3 gets the message that lists
        // them.
        if (!valid || static_cast<std::uint64_t>(index) >= choices.size())
            return choiceProblem(choices, true);
        value = index;
        return {};
    }

    // The branch is chosen at compile time from the type of the stored value. bool has to come
    // before the numbers and optionals apart from them, because each reads its text differently.
    template <typename T>
    std::string readInto(T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            std::string lower(m_text);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // The comma operator assigns first and then returns the empty text that means success.
            if (lower == "true" || lower == "1" || lower == "yes" || lower == "on") return value = true, "";
            if (lower == "false" || lower == "0" || lower == "no" || lower == "off") return value = false, "";
            return subject() + " takes true or false, not " + quoted();
        } else if constexpr (isNumber<T>) {
            if constexpr (std::is_integral_v<T>) {
                // A "values" list takes precedence over "accepted", and either one replaces the
                // check against "min" and "max". `describe` follows the same order.
                std::vector<std::string> const choices = choicesOf(m_param);
                if (!choices.empty()) return readChoice(choices, value);
                std::vector<std::string> const accepted = acceptedNumbersOf(m_param);
                if (!accepted.empty()) return readAccepted(accepted, value);
            }
            if (auto error = parseNumber(m_text, value); error != NumberError::None)
                return numberProblem(error, m_text, "");
            // The number is already stored when its range is checked, so a refused one remains in
            // `value` next to the error text.
            return rangeProblem(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            std::vector<std::string> const choices = choicesOf(m_param);
            if (!choices.empty() && std::find(choices.begin(), choices.end(), m_text) == choices.end())
                return choiceProblem(choices, false);
            value = std::string(m_text);
            return {};
        } else if constexpr (IsOptional<T>::value) {
            // Tested before any number is read, so an empty text clears the setting and is not
            // reported as unreadable.
            if (m_text.empty() || m_text == "none") return value.reset(), "";
            typename T::value_type number{};
            if (auto error = parseNumber(m_text, number); error != NumberError::None)
                return numberProblem(error, m_text, "");
            value = number;
            return rangeProblem(number);
        } else if constexpr (IsEigenVector<T>::value) {
            std::vector<std::string> const items = splitList(m_text);
            // `value` still holds the parameter's current vector, whose size sets how many numbers
            // are needed. An empty text gives no items and is refused for a vector of three.
            if (static_cast<long>(items.size()) != value.size())
                return subject() + " takes " + std::to_string(value.size()) +
                       " comma-separated numbers, not " + quoted();
            for (std::size_t i = 0; i < items.size(); ++i)
                if (auto error = parseNumber(items[i], value[static_cast<Eigen::Index>(i)]);
                    error != NumberError::None)
                    return numberProblem(error, items[i], " (item " + std::to_string(i + 1) + ")");
            return {};
        } else if constexpr (IsStdVector<T>::value && (isNumber<typename T::value_type> ||
                                                       std::is_same_v<typename T::value_type, std::string>)) {
            using Element = typename T::value_type;
            // Collected apart from `value`, so an unreadable item leaves the old list whole. An
            // empty text yields an empty list.
            T items;
            std::vector<std::string> const texts = splitList(m_text);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                Element element{};
                if constexpr (std::is_same_v<Element, std::string>) {
                    element = texts[i];
                } else if (auto error = parseNumber(texts[i], element); error != NumberError::None) {
                    return numberProblem(error, texts[i], " (item " + std::to_string(i + 1) + ")");
                }
                items.push_back(std::move(element));
            }
            value = std::move(items);
            return {};
        } else {
            return subject() + " cannot be set from the command line";
        }
    }

    Properties::Param const& m_param;
    std::string_view m_text;
};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Counts the single-character insertions, deletions and replacements that turn `a` into `b`:
// "sigm" to "sigma" is 1, and two swapped letters cost 2. One row is enough: after round i, row[j]
// is the distance between the first i characters of `a` and the first j of `b`.
std::size_t editDistance(std::string const& a, std::string const& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the diagonal neighbour of the next column, so it must be saved
            // before the next line overwrites it.
            std::size_t const above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

// For an int with a "min" of 0 and a "max" of 10, the text "12" returns a message ending in "takes
// values from 0 to 10, not '12'". The parameter itself is not changed; storing `result` is left to
// the caller.
std::string parse(Properties::Param const& param, std::string_view text, Value& result) {
    return SettingReader(param, text).read(result);
}

std::string describe(Properties::Param const& param) {
    std::string line = "  " + printable(param.key);
    // The label is left out when it merely repeats the key.
    if (auto label = attributeOf(param, "label"); label && *label != param.key)
        line += " (" + printable(*label) + ")";
    line += ": ";
    line += PropertiesDetail::typeName(param.value);
    // What a run without this setting uses: the algorithm may have set it from its inputs, so that
    // it differs from the default written in its declaration.
    line += ", default " + valueText(param.value);
    std::vector<std::string> const choices = choicesOf(param);
    std::vector<std::string> const accepted = acceptedNumbersOf(param);
    bool const numeric =
        std::visit([](auto const& v) { return isNumber<std::decay_t<decltype(v)>>; }, param.value);
    bool const text = std::holds_alternative<std::string>(param.value);
    if (!choices.empty() && (numeric || text)) {
        line += ", one of " + listText(choices) + (numeric ? " (name or index)" : "");
    } else if (!accepted.empty() && numeric) {
        line += ", one of " + listText(accepted);
    } else if (attributeOf(param, "min") || attributeOf(param, "max")) {
        // One of the two attributes is enough to show a range; `boundText` supplies the other end.
        line += ", from " + boundText(param, "min") + " to " + boundText(param, "max");
    }
    if (auto suffix = attributeOf(param, "suffix")) line += ", in " + printable(String::trim(*suffix));
    return line;
}

// The enum type can be recognised on the algorithm's own parameter object, so the loop goes over
// those and marks the entry of the same name in the configuration. Names that the configuration
// does not contain are skipped. From then on `parse` sends these settings through `readAccepted`.
void addHostRules(Configurable const& algorithm, Properties& configuration) {
    for (ParameterBase const* parameter : algorithm.parameters()) {
        // The host pads with zeros or with the edge's values; the setting stays a plain integer.
        if (dynamic_cast<Parameter<ImageProcessing::PaddingMode> const*>(parameter) &&
            configuration.contains(parameter->name()))
            configuration.addParamAttribute(
                parameter->name(),
                {kAcceptedNumbers, std::to_string(int(ImageProcessing::PadWithZero)) + "," +
                                       std::to_string(int(ImageProcessing::PadWithEdge))});
    }
}

// Compares without regard to case but returns the keys in their own spelling, nearest first; the
// result is empty if nothing is close.
std::vector<std::string> closeMatches(std::string const& key, std::vector<std::string> const& keys) {
    std::string const wanted = lowered(key);
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (auto const& candidate : keys) {
        std::string const lower = lowered(candidate);
        std::size_t score = editDistance(wanted, lower);
        // `rfind` with position 0 tests the start of the text alone. Abbreviations would fail on
        // distance: "show" is 16 insertions away from "showAdvancedControls", yet as a prefix it
        // scores 1. The minimum keeps a score of 0 for keys that differ in case only.
        bool const prefix = !wanted.empty() && (lower.rfind(wanted, 0) == 0 || wanted.rfind(lower, 0) == 0);
        if (prefix) score = std::min<std::size_t>(score, 1);
        if (score <= 2) scored.emplace_back(score, candidate);
    }
    // A stable sort keeps keys with equal scores in the order in which they were passed in.
    std::stable_sort(scored.begin(), scored.end(),
                     [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<std::string> matches;
    for (auto& entry : scored) matches.push_back(std::move(entry.second));
    return matches;
}

}  // namespace Kalvenor::CommandLineHostSettings
