/*
 * Builds a Qt widget for one setting, shows the setting's value in it and reads the edited value
 * back. The constructor visits the variant in the setting's value and picks a widget by its type,
 * except that a "values" attribute turns a text or whole number into a combo box. `buildFor`
 * stores the bounds and kind that `show` and `read` rely on later, so both need a Value holding
 * the same type the editor was built for. `show` blocks widget signals while it writes, so only
 * edits by the user reach the `changed` callback. `read` returns an empty text on success and
 * otherwise the reason for refusal, the kind of text `setProblem` displays.
 */
#include "host/gui/controllers/ParameterEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace Kalvenor {

namespace {

using PropertiesDetail::IsOptional;
using PropertiesDetail::IsStdVector;
using PropertiesDetail::Value;

// Bool is integral in C++, but here it gets a check box and has no range, so it must not take the
// number branches.
template <typename T>
constexpr bool isInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <typename T>
constexpr bool isNumber = isInteger<T> || std::is_floating_point_v<T>;

// Matches fixed and dynamic matrices alike, and vectors too, since an Eigen vector is a matrix
// with one column or row.
template <typename T>
struct IsEigenMatrix : std::false_type {};
template <typename S, int R, int C, int O, int MR, int MC>
struct IsEigenMatrix<Eigen::Matrix<S, R, C, O, MR, MC>> : std::true_type {};

/// The fewest and most decimals a decimal spin box shows when the setting declares none.
constexpr int kMinimumDecimals = 2;
// Caps only the decimals worked out from numbers; a declared "decimals" may go up to 15.
constexpr int kMaximumDecimals = 10;
/// A decimal spin box without bounds spans this much either side of 0 (and the value shown, when it
/// lies further out): its width follows the text of its bounds.
constexpr double kOpenBound = 1e12;

// The first attribute with the key wins when there are duplicates. An absent key gives nothing,
// which differs from a key present with an empty text.
std::optional<std::string> attributeOf(Properties::Param const& param, char const* key) {
    for (auto const& attribute : param.attributes)
        if (attribute.key == key) return attribute.text;
    return std::nullopt;
}

// The result is a view into the caller's characters and must not outlive them. The casts are
// needed because isspace is undefined for negative char values, as in non-ASCII text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Yields one item more than there are separators, empty ones included: "1, 2," gives "1", "2" and
// "", and an empty text gives one empty item. Callers that want an empty list must test for that
// first. The items are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> items;
    for (;;) {
        std::size_t const at = text.find(separator);
        items.push_back(trimmed(text.substr(0, at)));
        // With no separator left, the substr above has already taken the whole remainder as the
        // last item.
        if (at == std::string_view::npos) return items;
        text.remove_prefix(at + 1);
    }
}

/// A whole text read as a decimal number in the C locale; nothing when it is not one.
std::optional<double> realOf(std::string_view text) {
    text = trimmed(text);
    // from_chars accepts no leading plus, so it is dropped here. "+-5" keeps its plus and is
    // refused, as stripping it would turn it into a valid "-5".
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0.0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "1.5x" is refused. "inf" and "nan" do parse, which is
    // why `readNumber` tests for finite values itself.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A malformed number counts as an absent attribute, so a "min" of "abc" sets no bound.
std::optional<double> numberAttribute(Properties::Param const& param, char const* key) {
    auto const text = attributeOf(param, key);
    return text ? realOf(*text) : std::nullopt;
}

/// The shortest text that reads back as the same number.
template <typename T>
std::string numberText(T value) {
    // 64 characters are ample for the shortest form of a double or a 64-bit integer, so the
    // result's error code is not looked at.
    char buffer[64];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

/// How many decimals the shortest text of a number needs: 2 for 0.25, 5 for 1e-05, 0 for 300.
template <typename T>
int decimalsNeeded(T value) {
    // Infinity and NaN have no decimals to count, and their texts would confuse the parsing below.
    if (!std::isfinite(value) || value == T(0)) return 0;
    std::string const text = numberText(value);
    std::size_t const exponentAt = text.find('e');
    // Without an exponent `exponentAt` is npos, and the min makes the mantissa the whole text.
    std::string_view mantissa(text.data(), std::min(exponentAt, text.size()));
    int exponent = 0;
    if (exponentAt != std::string::npos) {
        std::string_view digits(text.data() + exponentAt + 1, text.size() - exponentAt - 1);
        // to_chars writes "1e+20", but from_chars does not take the plus.
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    }
    std::size_t const point = mantissa.find('.');
    int const fraction = point == std::string_view::npos ? 0 : int(mantissa.size() - point - 1);
    // The exponent shifts the point: 1.5e-07 has 1 decimal in its mantissa and exponent -7, so it
    // needs 8. For 1e+20 the difference is -20, which becomes 0.
    return std::max(0, fraction - exponent);
}

/// The element type of the numbers an editor shows: the value type itself, the optional's or the
/// vector's element, or the matrix scalar.
template <typename T>
struct ElementOf {
    using Type = T;
};
template <typename T>
struct ElementOf<std::optional<T>> {
    using Type = T;
};
template <typename T>
struct ElementOf<std::vector<T>> {
    using Type = T;
};
template <typename S, int R, int C, int O, int MR, int MC>
struct ElementOf<Eigen::Matrix<S, R, C, O, MR, MC>> {
    using Type = S;
};

/// The bounds of a number of type T under the setting's "min" and "max".
template <typename T>
std::pair<double, double> boundsOf(Properties::Param const& param) {
    // Element types that are not numbers, such as texts and points, keep these infinite bounds
    // unless the attributes narrow them.
    double low = -std::numeric_limits<double>::infinity(), high = std::numeric_limits<double>::infinity();
    if constexpr (isNumber<T>) {
        low = static_cast<double>(std::numeric_limits<T>::lowest());
        high = static_cast<double>(std::numeric_limits<T>::max());
    }
    // Attributes can narrow the type's range but not widen it: a "max" of 300 on an unsigned 8-bit
    // number still gives 255.
    if (auto const minimum = numberAttribute(param, "min")) low = std::max(low, *minimum);
    if (auto const maximum = numberAttribute(param, "max")) high = std::min(high, *maximum);
    return {low, high};
}

/// Reads one number of type T: whole numbers exactly in their type, decimal numbers finite and
/// representable; then within [low, high]. Returns why not, or an empty text.
template <typename T>
std::string readNumber(std::string_view text, double low, double high, T& out) {
    // `out` is written only after every check has passed, so a refused text leaves the caller's
    // number as it was.
    text = trimmed(text);
    std::string const shown = "'" + std::string(text) + "'";
    if constexpr (isInteger<T>) {
        if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
        T value{};
        auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        bool const whole = !text.empty() && end == text.data() + text.size();
        if (error == std::errc::result_out_of_range) return shown + " is out of range";
        if (!whole || error != std::errc()) {
            // from_chars does not recognise a minus sign for unsigned types and would report "-5"
            // as no number at all. It is a whole number, only below the range, so the message says
            // that instead.
            bool const negative =
                std::is_unsigned_v<T> && text.size() > 1 && text[0] == '-' &&
                std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
            return negative ? shown + " is out of range" : shown + " is not a whole number";
        }
        // Long double holds every 64-bit integer exactly, so the bounds compare in the value's type.
        if (static_cast<long double>(value) < static_cast<long double>(low) ||
            static_cast<long double>(value) > static_cast<long double>(high))
            return shown + " lies outside " + numberText(low) + " to " + numberText(high);
        out = value;
    } else {
        std::optional<double> const value = realOf(text);
        if (!value) return shown + " is not a number";
        // This must come before the cast to T: 1e39 is a valid double, but converting it to float
        // would be undefined.
        if (!std::isfinite(*value) || std::fabs(*value) > static_cast<double>(std::numeric_limits<T>::max()))
            return shown + " is out of range";
        if (*value < low || *value > high)
            return shown + " lies outside " + numberText(low) + " to " + numberText(high);
        out = static_cast<T>(*value);
    }
    return {};
}

/// "from 0 to 255", "from 0.001", "to 10", or nothing for a type's own range.
template <typename T>
std::string rangeText(Properties::Param const& param) {
    // Works from the attributes as declared, not from the clamped result of `boundsOf`, so a side
    // without an attribute is left out of the text.
    auto const minimum = numberAttribute(param, "min");
    auto const maximum = numberAttribute(param, "max");
    std::string text;
    if (minimum) text += "from " + numberText(*minimum);
    if (maximum) text += std::string(text.empty() ? "" : " ") + "to " + numberText(*maximum);
    // Only types narrower than int spell out their own range, so an unsigned 8-bit number without
    // attributes reads "from 0 to 255". The unary plus promotes the limits to int before they are
    // written.
    if constexpr (isInteger<T> && sizeof(T) < sizeof(int))
        if (text.empty())
            text = "from " + numberText(+std::numeric_limits<T>::lowest()) + " to " +
                   numberText(+std::numeric_limits<T>::max());
    return text;
}

// Signals are blocked so that setting a value from code does not count as an edit and call
// `changed`.
void setSpinValue(QAbstractSpinBox* box, double value) {
    QSignalBlocker blocker(box);
    if (auto* whole = qobject_cast<QSpinBox*>(box)) {
        // QSpinBox takes an int, so the double is rounded and clamped before the cast; the box
        // then applies its own range as well.
        whole->setValue(static_cast<int>(std::clamp<double>(std::round(value), INT_MIN, INT_MAX)));
    } else if (auto* real = qobject_cast<QDoubleSpinBox*>(box)) {
        // An open bound widens to show a value from further out (within the setting's own bounds,
        // which `makeSpinBox` gave unless they were open).
        if (value < real->minimum() && real->minimum() == -kOpenBound) real->setMinimum(value);
        // Qt would otherwise clamp the value: with an open maximum of 1e12, showing 5e12 first
        // raises the maximum to 5e12.
        if (value > real->maximum() && real->maximum() == kOpenBound) real->setMaximum(value);
        // The box rounds to its decimals, so `fitDecimals` has to run before this for a value with
        // a longer fraction.
        real->setValue(value);
    }
}

/// The spin box of an optional number keeps its last value here while it shows "none".
constexpr char const* kLastValue = "lastValue";

double spinValue(QAbstractSpinBox const* box);

/// An optional number's spin box: its value and enabled when there is one; disabled and reading
/// "none" (its minimum, which the special text stands for) when there is none. The value it had is
/// kept for when the number is back.
void showPresence(QAbstractSpinBox* box, bool present) {
    auto setSpecialText = [box](QString const& text) {
        if (auto* whole = qobject_cast<QSpinBox*>(box)) whole->setSpecialValueText(text);
        if (auto* real = qobject_cast<QDoubleSpinBox*>(box)) real->setSpecialValueText(text);
    };
    // An enabled box without special text holds a real number. The test keeps a second call with
    // `present` false from overwriting the kept value with the minimum that merely stands for
    // "none".
    bool const wasPresent = box->isEnabled() && box->specialValueText().isEmpty();
    if (wasPresent && !present) box->setProperty(kLastValue, spinValue(box));
    box->setEnabled(present);
    if (present) {
        // Cleared before the value is set, since a real value equal to the minimum would otherwise
        // read "none".
        setSpecialText({});
        setSpinValue(box, box->property(kLastValue).toDouble());
    } else {
        // Qt displays the special text only while the value equals the minimum, so the box is
        // moved there next.
        setSpecialText("none");
        if (auto* whole = qobject_cast<QSpinBox*>(box)) setSpinValue(box, whole->minimum());
        if (auto* real = qobject_cast<QDoubleSpinBox*>(box)) setSpinValue(box, real->minimum());
    }
}

// The value passes through double for both kinds of box, which is exact for a QSpinBox's int.
// Another kind of box gives 0.
double spinValue(QAbstractSpinBox const* box) {
    if (auto const* whole = qobject_cast<QSpinBox const*>(box)) return whole->value();
    if (auto const* real = qobject_cast<QDoubleSpinBox const*>(box)) return real->value();
    return 0.0;
}

/// `number` in type T (the spin box kept it within T's range and the bounds).
template <typename T>
T numberAs(double number) {
    if constexpr (isInteger<T>) {
        // For 64-bit types the largest value has no exact double: the signed maximum becomes 2^63,
        // one too many, and casting that back would overflow. So a number that rounds to `high` or
        // beyond returns the type's maximum directly, and only smaller ones are cast.
        double const low = static_cast<double>(std::numeric_limits<T>::lowest());
        double const high = static_cast<double>(std::numeric_limits<T>::max());
        double const rounded = std::round(std::clamp(number, low, high));
        if (rounded >= high) return std::numeric_limits<T>::max();
        return static_cast<T>(rounded);
    } else {
        return static_cast<T>(number);
    }
}

/// Items are separated by commas; points, whose coordinates are, by semicolons.
template <typename T>
constexpr char kItemSeparator = std::is_same_v<T, Eigen::Vector3d> ? ';' : ',';

// Writes the form that `read` splits again: the points (1, 2, 3) and (4, 5, 6) become "1, 2, 3; 4,
// 5, 6". An empty list gives an empty text.
template <typename T>
std::string listText(std::vector<T> const& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += std::string(1, kItemSeparator<T>) + " ";
        if constexpr (std::is_same_v<T, std::string>)
            text += items[i];
        else if constexpr (std::is_same_v<T, Eigen::Vector3d>)
            text +=
                numberText(items[i].x()) + ", " + numberText(items[i].y()) + ", " + numberText(items[i].z());
        else
            text += numberText(+items[i]);
    }
    return text;
}

}  // namespace

// The bounds start open because a choice leaves `build` before `buildFor` would compute them.
ParameterEditor::ParameterEditor(Properties::Param const& param, QWidget* parent,
                                 std::function<void()> changed)
    : m_minimum(-std::numeric_limits<double>::infinity()),
      m_maximum(std::numeric_limits<double>::infinity()) {
    build(param, parent, changed);
    if (!m_toolTip.empty()) m_widget->setToolTip(QString::fromStdString(m_toolTip));
}

// "values" is honoured only for texts and whole numbers; for other types it is ignored and the
// editor follows the type.
void ParameterEditor::build(Properties::Param const& param, QWidget* parent,
                            std::function<void()> const& changed) {
    auto const values = attributeOf(param, "values");
    if (values &&
        (std::holds_alternative<std::string>(param.value) ||
         std::visit([](auto const& v) { return isInteger<std::decay_t<decltype(v)>>; }, param.value))) {
        auto* box = new QComboBox(parent);
        // `m_choices` and the combo box hold the same entries in the same order, so an index into
        // one is valid for the other. For a whole-number setting that index is the value itself.
        for (std::string_view choice : split(*values, ',')) {
            m_choices.emplace_back(choice);
            box->addItem(QString::fromStdString(m_choices.back()));
        }
        // Connected after the entries are added, because the first addItem moves the current index
        // from -1 to 0 and would report an edit.
        QObject::connect(box, qOverload<int>(&QComboBox::currentIndexChanged), box, [changed] { changed(); });
        m_kind = Kind::Choice;
        m_widget = box;
        return;
    }
    std::visit([&](auto const& value) { buildFor(value, param, parent, changed); }, param.value);
}

// Reads `m_minimum` and `m_maximum`, so `buildFor` must have set them first. The caller places the
// box and keeps the pointer; the Qt parent owns it.
template <typename T>
QAbstractSpinBox* ParameterEditor::makeSpinBox(Properties::Param const& param, QWidget* parent,
                                               std::function<void()> const& changed) const {
    QString const suffix = QString::fromStdString(attributeOf(param, "suffix").value_or(""));
    auto const step = numberAttribute(param, "step");
    if constexpr (isInteger<T>) {
        auto* box = new QSpinBox(parent);
        // QSpinBox is limited to int, so wider bounds are cut: an unsigned 32-bit number can be
        // edited only up to INT_MAX.
        box->setRange(static_cast<int>(std::max<double>(m_minimum, INT_MIN)),
                      static_cast<int>(std::min<double>(m_maximum, INT_MAX)));
        // A step that rounds to 0 or less becomes 1: 0.4 would otherwise leave the arrows without
        // effect.
        box->setSingleStep(std::max(1, static_cast<int>(std::lround(step.value_or(1.0)))));
        box->setSuffix(suffix);
        // Connected after the range is set, since a minimum above 0 moves the initial value and
        // would signal a change.
        QObject::connect(box, qOverload<int>(&QSpinBox::valueChanged), box, [changed] { changed(); });
        return box;
    } else {
        auto* box = new QDoubleSpinBox(parent);
        // The decimals first: the range and value are rounded to them.
        int decimals = kMinimumDecimals;
        // A declared count is taken as it stands, within 0 to 15. Otherwise the step and bounds
        // can only raise the count from its minimum: a step of 0.001 with a "min" of 0 gives 3.
        if (auto const declared = numberAttribute(param, "decimals"))
            decimals = std::clamp(static_cast<int>(*declared), 0, 15);
        else
            for (auto bound : {step, numberAttribute(param, "min"), numberAttribute(param, "max")})
                if (bound) decimals = std::clamp(decimalsNeeded(*bound), decimals, kMaximumDecimals);
        box->setDecimals(decimals);
        // A bound at the type's own limit counts as open, because the box would otherwise be made
        // wide enough for the hundreds of digits of the largest double.
        box->setRange(
            std::isfinite(m_minimum) && m_minimum > -static_cast<double>(std::numeric_limits<T>::max())
                ? m_minimum
                : -kOpenBound,
            std::isfinite(m_maximum) && m_maximum < static_cast<double>(std::numeric_limits<T>::max())
                ? m_maximum
                : kOpenBound);
        // A step of 0 or less is ignored and Qt's default step stays.
        if (step && *step > 0.0) box->setSingleStep(*step);
        box->setSuffix(suffix);
        QObject::connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), box,
                         [changed] { changed(); });
        return box;
    }
}

// The first argument serves only to select T; its value is not displayed here but by `show`.
template <typename T>
void ParameterEditor::buildFor(T const&, Properties::Param const& param, QWidget* parent,
                               std::function<void()> const& changed) {
    using Element = typename ElementOf<T>::Type;
    // Must precede the branches below, as `makeSpinBox` and the optional's starting value use
    // these bounds.
    std::tie(m_minimum, m_maximum) = boundsOf<Element>(param);
    // Remembered so that `fitDecimals` leaves a declared precision alone.
    m_declaredDecimals = numberAttribute(param, "decimals").has_value();
    std::string const range = rangeText<Element>(param);

    if constexpr (std::is_same_v<T, bool>) {
        auto* box = new QCheckBox(parent);
        QObject::connect(box, &QCheckBox::toggled, box, [changed] { changed(); });
        m_kind = Kind::Check;
        m_widget = box;
    } else if constexpr (std::is_floating_point_v<T> || (isInteger<T> && sizeof(T) <= sizeof(int))) {
        m_spinBoxes = {makeSpinBox<T>(param, parent, changed)};
        m_kind = Kind::Number;
        m_widget = m_spinBoxes.front();
        m_toolTip = range;
    } else if constexpr (isNumber<T>) {
        // Integers wider than int fit neither a QSpinBox nor, beyond 2^53, a double exactly, so
        // they are typed as text and parsed in their own type.
        m_lineEdit = new QLineEdit(parent);
        m_lineEdit->setPlaceholderText("whole number");
        // editingFinished comes on Return or loss of focus, so a half-typed number is not reported
        // at each keystroke.
        QObject::connect(m_lineEdit, &QLineEdit::editingFinished, m_lineEdit, [changed] { changed(); });
        m_kind = Kind::WholeNumberText;
        m_widget = m_lineEdit;
        m_toolTip = range;
    } else if constexpr (IsOptional<T>::value) {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        m_present = new QCheckBox(row);
        m_present->setObjectName("checkBoxPresent");
        m_present->setToolTip("Unticked: none");
        QAbstractSpinBox* box = makeSpinBox<Element>(param, row, changed);
        box->setObjectName("spinBoxValue");
        // Hiding the fresh box records its current value as the last one, so the property must be
        // set after this call. It becomes the number nearest 0 within the bounds: 5 for a range
        // from 5 to 10.
        showPresence(box, false);
        box->setProperty(kLastValue,
                         std::clamp(0.0, std::max(m_minimum, -kOpenBound), std::min(m_maximum, kOpenBound)));
        layout->addWidget(m_present);
        layout->addWidget(box, 1);
        // `showPresence` blocks the box's signals, so one tick leads to a single `changed` call,
        // made after the box is up to date.
        QObject::connect(m_present, &QCheckBox::toggled, box, [box, changed](bool present) {
            showPresence(box, present);
            changed();
        });
        m_spinBoxes = {box};
        m_kind = Kind::Optional;
        m_widget = row;
        m_toolTip = range.empty() ? "none, or a number" : "none, or a number " + range;
    } else if constexpr (IsEigenMatrix<T>::value) {
        auto* grid = new QWidget(parent);
        auto* layout = new QGridLayout(grid);
        layout->setContentsMargins(0, 0, 0, 0);
        // Vectors lie in one row; matrices keep their rows.
        bool const vector = T::ColsAtCompileTime == 1;
        for (int r = 0; r < T::RowsAtCompileTime; ++r)
            for (int c = 0; c < T::ColsAtCompileTime; ++c) {
                QAbstractSpinBox* box = makeSpinBox<Element>(param, grid, changed);
                // Elements are numbered row by row, so row 1, column 0 of a 2 by 3 matrix is
                // element 3. `show` and `read` index `m_spinBoxes` in this same order.
                box->setObjectName(QString("spinBoxElement%1").arg(r * T::ColsAtCompileTime + c));
                layout->addWidget(box, vector ? 0 : r, vector ? r : c);
                m_spinBoxes.push_back(box);
            }
        m_kind = Kind::Grid;
        m_widget = grid;
        m_toolTip = range;
    } else if constexpr (IsStdVector<T>::value) {
        m_lineEdit = new QLineEdit(parent);
        if constexpr (std::is_same_v<Element, std::string>)
            m_lineEdit->setPlaceholderText("comma-separated texts");
        else if constexpr (std::is_same_v<Element, Eigen::Vector3d>)
            m_lineEdit->setPlaceholderText("points x, y, z separated by ;");
        else
            m_lineEdit->setPlaceholderText(
                QString::fromStdString(std::string(isInteger<Element> ? "comma-separated whole numbers"
                                                                      : "comma-separated numbers") +
                                       (range.empty() ? "" : " " + range)));
        QObject::connect(m_lineEdit, &QLineEdit::editingFinished, m_lineEdit, [changed] { changed(); });
        m_kind = Kind::List;
        m_widget = m_lineEdit;
        m_toolTip = m_lineEdit->placeholderText().toStdString();
    } else if constexpr (std::is_same_v<T, std::string>) {
        m_lineEdit = new QLineEdit(parent);
        QObject::connect(m_lineEdit, &QLineEdit::editingFinished, m_lineEdit, [changed] { changed(); });
        if (attributeOf(param, "type") == std::optional<std::string>("SaveFile")) {
            auto* row = new QWidget(parent);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            // The row becomes the parent of both the line edit and the button, so `m_widget`
            // stands for the whole editor and its deletion takes them along.
            m_lineEdit->setParent(row);
            m_lineEdit->setObjectName("lineEditPath");
            m_browse = new QToolButton(row);
            m_browse->setText("...");
            layout->addWidget(m_lineEdit);
            layout->addWidget(m_browse);
            m_kind = Kind::SaveFile;
            m_widget = row;
        } else {
            m_kind = Kind::Text;
            m_widget = m_lineEdit;
        }
    }
}

// Raises the decimals so that the values are not rounded on display; they never shrink again, and
// the boxes of a grid get the same treatment from all its values. Single precision matters because
// 0.1f widened to double needs 17 decimals, while as a float it needs 1.
void ParameterEditor::fitDecimals(std::vector<double> const& values, bool singlePrecision) {
    // Besides honouring the declaration, this keeps the clamp below valid: declared decimals may
    // be 15, above its upper limit of 10.
    if (m_declaredDecimals) return;
    for (QAbstractSpinBox* box : m_spinBoxes) {
        auto* real = qobject_cast<QDoubleSpinBox*>(box);
        if (!real) continue;
        int decimals = real->decimals();
        for (double value : values)
            decimals = std::clamp(
                singlePrecision ? decimalsNeeded(static_cast<float>(value)) : decimalsNeeded(value), decimals,
                kMaximumDecimals);
        if (decimals != real->decimals()) {
            // setDecimals rounds the value again and may signal a change, so the value is saved,
            // put back and kept silent.
            QSignalBlocker blocker(real);
            double const kept = real->value();
            real->setDecimals(decimals);
            real->setValue(kept);
        }
    }
}

// The casts of `m_widget` and the use of `m_spinBoxes` rest on the value having the type the
// editor was built for.
void ParameterEditor::show(Value const& value) {
    std::visit(
        [this](auto const& v) {
            using T = std::decay_t<decltype(v)>;
            using Element = typename ElementOf<T>::Type;
            constexpr bool single = std::is_same_v<Element, float>;
            // Tested before the type branches because a choice holds a text or a whole number,
            // whose own branches expect other widgets.
            if (m_kind == Kind::Choice) {
                auto* box = static_cast<QComboBox*>(m_widget);
                QSignalBlocker blocker(box);
                // A value outside the list (a stored or configured one) selects no entry and is
                // marked, so that it is neither run nor silently swapped for an entry.
                int index = -1;
                std::string shown;
                if constexpr (std::is_same_v<T, std::string>) {
                    auto const found = std::find(m_choices.begin(), m_choices.end(), v);
                    if (found != m_choices.end()) index = static_cast<int>(found - m_choices.begin());
                    shown = "'" + v + "'";
                } else if constexpr (isInteger<T>) {
                    // For whole numbers the value is an index: with three choices, 0 to 2 are
                    // listed and 3 or -1 is not.
                    bool listed = static_cast<std::uint64_t>(v) < m_choices.size();
                    if constexpr (std::is_signed_v<T>) listed = listed && v >= 0;
                    if (listed) index = static_cast<int>(v);
                    shown = std::to_string(v);
                }
                // An index of -1 leaves the box with no selection, which `read` takes as a refusal
                // until the user picks an entry.
                box->setCurrentIndex(index);
                m_unlisted.clear();
                if (index < 0) {
                    std::string list;
                    for (auto const& choice : m_choices) list += (list.empty() ? "" : ", ") + choice;
                    m_unlisted = "takes one of: " + list + ", not " + shown;
                }
            } else if constexpr (std::is_same_v<T, bool>) {
                auto* box = static_cast<QCheckBox*>(m_widget);
                QSignalBlocker blocker(box);
                box->setChecked(v);
            } else if constexpr (isNumber<T>) {
                if (m_kind == Kind::WholeNumberText) {
                    QSignalBlocker blocker(m_lineEdit);
                    m_lineEdit->setText(QString::fromStdString(numberText(v)));
                } else {
                    fitDecimals({static_cast<double>(v)}, single);
                    setSpinValue(m_spinBoxes.front(), static_cast<double>(v));
                }
            } else if constexpr (IsOptional<T>::value) {
                // Without the blocker, the toggled handler would run `showPresence` and `changed`
                // in the middle of the update.
                QSignalBlocker blocker(m_present);
                m_present->setChecked(v.has_value());
                if (v) {
                    fitDecimals({static_cast<double>(*v)}, single);
                    // Stored before `showPresence`, which takes the number it displays from this
                    // property. Without a value the property is left alone, so the number last
                    // shown can return.
                    m_spinBoxes.front()->setProperty(kLastValue, static_cast<double>(*v));
                }
                showPresence(m_spinBoxes.front(), v.has_value());
            } else if constexpr (IsEigenMatrix<T>::value) {
                std::vector<double> elements;
                for (int r = 0; r < v.rows(); ++r)
                    for (int c = 0; c < v.cols(); ++c) elements.push_back(static_cast<double>(v(r, c)));
                fitDecimals(elements, single);
                for (std::size_t i = 0; i < elements.size() && i < m_spinBoxes.size(); ++i)
                    setSpinValue(m_spinBoxes[i], elements[i]);
            } else if constexpr (IsStdVector<T>::value || std::is_same_v<T, std::string>) {
                QSignalBlocker blocker(m_lineEdit);
                if constexpr (std::is_same_v<T, std::string>)
                    m_lineEdit->setText(QString::fromStdString(v));
                else
                    m_lineEdit->setText(QString::fromStdString(listText(v)));
            }
        },
        value);
    // `m_unlisted` is filled only for a choice outside its list; otherwise this clears a problem
    // left from earlier input.
    setProblem(m_unlisted);
}

// Parses by the type `value` already holds and writes into it, so the caller must pass one of the
// setting's type. On refusal it keeps its old content.
std::string ParameterEditor::read(Value& value) const {
    return std::visit(
        [this](auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            using Element = typename ElementOf<T>::Type;
            if (m_kind == Kind::Choice) {
                auto const* box = static_cast<QComboBox const*>(m_widget);
                if (box->currentIndex() < 0) return m_unlisted.empty() ? "no entry chosen" : m_unlisted;
                // A text setting takes the entry's text, a whole number takes the entry's
                // position, mirroring `show`.
                if constexpr (std::is_same_v<T, std::string>)
                    v = box->currentText().toStdString();
                else if constexpr (isInteger<T>)
                    v = numberAs<T>(box->currentIndex());
                return {};
            }
            if constexpr (std::is_same_v<T, bool>) {
                v = static_cast<QCheckBox const*>(m_widget)->isChecked();
            } else if constexpr (isNumber<T>) {
                if (m_kind == Kind::WholeNumberText)
                    return readNumber(m_lineEdit->text().toStdString(), m_minimum, m_maximum, v);
                v = numberAs<T>(spinValue(m_spinBoxes.front()));
            } else if constexpr (IsOptional<T>::value) {
                // Reads the box only when ticked, as an unticked one sits at its minimum merely to
                // display "none".
                if (m_present->isChecked())
                    v = numberAs<Element>(spinValue(m_spinBoxes.front()));
                else
                    v.reset();
            } else if constexpr (IsEigenMatrix<T>::value) {
                for (int r = 0; r < v.rows(); ++r)
                    for (int c = 0; c < v.cols(); ++c)
                        v(r, c) = numberAs<Element>(spinValue(m_spinBoxes[std::size_t(r * v.cols() + c)]));
            } else if constexpr (std::is_same_v<T, std::string>) {
                v = m_lineEdit->text().toStdString();
            } else if constexpr (IsStdVector<T>::value) {
                // Must stay a named local: the pieces from `split` point into it.
                std::string const text = m_lineEdit->text().toStdString();
                T items;
                // A blank field means an empty list; `split` would return one empty item, which is
                // no valid number.
                if (!trimmed(text).empty()) {
                    std::vector<std::string_view> const texts = split(text, kItemSeparator<Element>);
                    for (std::size_t i = 0; i < texts.size(); ++i) {
                        // Items are counted from 1 in messages, so in "4, x" the faulty one is
                        // "item 2".
                        std::string const where = "item " + std::to_string(i + 1) + ": ";
                        Element item{};
                        if constexpr (std::is_same_v<Element, std::string>) {
                            item = std::string(texts[i]);
                        } else if constexpr (std::is_same_v<Element, Eigen::Vector3d>) {
                            std::vector<std::string_view> const coordinates = split(texts[i], ',');
                            // A closing semicolon fails here too: "1, 2, 3;" has an empty second
                            // item with just one coordinate.
                            if (coordinates.size() != 3) return where + "a point takes 3 numbers x, y, z";
                            for (int k = 0; k < 3; ++k)
                                if (std::string problem = readNumber(coordinates[std::size_t(k)], m_minimum,
                                                                     m_maximum, item[k]);
                                    !problem.empty())
                                    return where + problem;
                        } else if (std::string problem = readNumber(texts[i], m_minimum, m_maximum, item);
                                   !problem.empty()) {
                            return where + problem;
                        }
                        items.push_back(std::move(item));
                    }
                }
                // Assigned only once every item has been read, so one bad item leaves the previous
                // list intact.
                v = std::move(items);
            }
            return {};
        },
        value);
}

// Marks the line edit where there is one, so a file row colours its path field and not the button.
// An empty problem removes the colour and brings back the regular tool tip.
void ParameterEditor::setProblem(std::string const& problem) {
    QWidget* field = m_lineEdit ? static_cast<QWidget*>(m_lineEdit) : m_widget;
    field->setStyleSheet(problem.empty() ? QString() : QString("background-color: #f4c7c3;"));
    field->setToolTip(QString::fromStdString(problem.empty() ? m_toolTip : problem));
}

}  // namespace Kalvenor
