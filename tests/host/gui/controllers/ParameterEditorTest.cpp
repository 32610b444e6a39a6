/*
 * Checks that an editor widget built for a typed setting shows its value, reads it back in the
 * same type and refuses input that does not fit. The Editor helper wraps the ParameterEditor in a
 * form, counts its change callbacks and keeps the message of the last read. A test builds a
 * setting with paramOf(), acts on the Qt widgets directly, then calls read() and looks at both the
 * value and the problem text. The problem text is only up to date after a read().
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/gui/controllers/ParameterEditor.h"

using namespace Kalvenor;
using PropertiesDetail::Attribute;
using PropertiesDetail::Value;

namespace {

Properties::Param paramOf(Value value, std::vector<Attribute> attributes = {}) {
    Properties::Param param;
    param.key = "setting";
    param.value = std::move(value);
    param.attributes = std::move(attributes);
    return param;
}

/// An editor of `param` in a form of its own, showing the param's value.
struct Editor {
    explicit Editor(Properties::Param const& param)
        : editor(param, &form, [this] { ++changes; }), like(param.value) {
        editor.show(param.value);
    }
    /// The value read back, in the type of the param's value.
    Value read() {
        // The read starts from a copy of the param's value, and a refused read leaves that copy
        // alone, so the result is then the param's own value and not the one last shown. An empty
        // problem means the input was accepted.
        Value value = like;
        problem = editor.read(value);
        return value;
    }
    template <typename W>
    W* find(char const* name = nullptr) const {
        // Some kinds are a single widget and others a container, so the editor's own widget is
        // tried first, and a match there ignores `name`. Otherwise the first fitting child of the
        // form is returned, or null.
        if (auto* self = qobject_cast<W*>(editor.widget())) return self;
        return name ? form.findChild<W*>(name) : form.findChild<W*>();
    }

    // The form and the counter come before the editor because members are initialised in this
    // order and the editor is given a pointer to the form and a callback that counts up `changes`.
    QWidget form;
    int changes = 0;
    ParameterEditor editor;
    Value like;
    std::string problem;
};

Value valueOfType(Value const& like) {
    // The result is dereferenced unchecked, so makeValueOfType() has to know the type name of
    // `like`.
    return *PropertiesDetail::makeValueOfType(PropertiesDetail::typeName(like));
}

}  // namespace

// Every value type a setting can hold is shown and read back unchanged, also values that a double
// does not hold exactly and the "none" of optional numbers.
TEST(ParameterEditor, EveryValueTypeRoundTrips) {
    Eigen::Matrix3d rotation;
    rotation << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose(0, 3) = 12.5;
    // The 64-bit entries would be spoiled by a detour through double: -9007199254740993 is -(2^53
    // + 1) and would round to -9007199254740992, and the largest unsigned value would round up to
    // 2^64.
    std::vector<Value> const values = {
        true,
        -7,
        static_cast<unsigned char>(200),
        static_cast<unsigned short>(60000),
        std::int64_t(-9007199254740993),
        std::numeric_limits<std::uint64_t>::max(),
        0.05f,
        1e-05,
        std::string("some text"),
        Eigen::Vector2i(3, -4),
        Eigen::Vector3i(1, 2, 3),
        Eigen::Vector2d(0.5, -1.25),
        Eigen::Vector3d(0.001, 2, -3.5),
        Eigen::Vector4d(1, 0, 0, 0.75),
        rotation,
        pose,
        std::vector<unsigned char>{0, 17, 255},
        std::vector<unsigned short>{0, 65535},
        std::vector<int>{-3, 0, 2147483647},
        std::vector<double>{0.001, 250, -1e-07},
        std::vector<std::string>{"first", "second one"},
        std::vector<Eigen::Vector3d>{{1, 2, 3}, {4.5, -5, 0.25}},
        std::optional<int>(5),
        std::optional<int>(),
        std::optional<double>(-2.5),
        std::optional<double>(),
    };
    // Compares counts only, and the two optional types take two entries each, so a new alternative
    // of Value needs an entry of its own in the list.
    ASSERT_GE(values.size(), std::variant_size_v<Value>);
    for (Value const& value : values) {
        SCOPED_TRACE(PropertiesDetail::typeName(value));
        // The param is made from the type name alone, so the value under test reaches the editor
        // only through show().
        Properties::Param param = paramOf(valueOfType(value));
        Editor editor(param);
        editor.editor.show(value);
        Value const shown = editor.read();
        EXPECT_EQ(editor.problem, "");
        EXPECT_TRUE(shown == value);
        EXPECT_EQ(editor.changes, 0) << "showing a value is no edit";
    }
}

// The widgets of the kinds a user meets: optional numbers have a "none" state, vectors one spin box
// per element, lists a text field.
TEST(ParameterEditor, OptionalVectorAndListEditorsAreEditedAsAUserDoes) {
    {
        Editor editor(paramOf(std::optional<double>(), {{"min", "-1000"}, {"max", "1000"}}));
        auto* present = editor.find<QCheckBox>("checkBoxPresent");
        auto* box = editor.find<QDoubleSpinBox>("spinBoxValue");
        ASSERT_TRUE(present && box);
        EXPECT_FALSE(present->isChecked());
        EXPECT_FALSE(box->isEnabled()) << "no value: nothing to edit";
        EXPECT_EQ(box->text(), "none");
        present->setChecked(true);
        EXPECT_TRUE(box->isEnabled());
        EXPECT_EQ(box->text(), "0.00");
        // The number has to lie within the declared -1000 to 1000, as a Qt spin box clamps what it
        // is given to its range.
        box->setValue(-350.0);
        // One change for the check box and one for the number; the show() in the constructor
        // counts for none.
        EXPECT_EQ(editor.changes, 2);
        EXPECT_TRUE(editor.read() == Value(std::optional<double>(-350.0)));
        present->setChecked(false);
        EXPECT_TRUE(editor.read() == Value(std::optional<double>()));
        EXPECT_EQ(box->text(), "none");
        present->setChecked(true);
        EXPECT_TRUE(editor.read() == Value(std::optional<double>(-350.0))) << "the number comes back";
        editor.editor.show(std::optional<double>());
        EXPECT_EQ(box->text(), "none");
        EXPECT_FALSE(present->isChecked());
    }
    {
        Editor editor(paramOf(Eigen::Vector2i(-1, -1), {{"min", "-1"}}));
        EXPECT_EQ(editor.editor.kind(), ParameterEditor::Kind::Grid);
        // Element names count from 0, so this is the y value. Editing it leaves x at -1.
        auto* second = editor.find<QSpinBox>("spinBoxElement1");
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->minimum(), -1);
        second->setValue(40);
        EXPECT_TRUE(editor.read() == Value(Eigen::Vector2i(-1, 40)));
    }
    {
        Editor editor(paramOf(std::vector<double>{}));
        auto* field = editor.find<QLineEdit>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), "");
        // Commas part the items and the blanks around them are dropped, so this reads as 20, 200
        // and 1000.
        field->setText(" 20,200 , 1e3");
        EXPECT_TRUE(editor.read() == Value(std::vector<double>{20, 200, 1000}));
        field->setText("");
        EXPECT_TRUE(editor.read() == Value(std::vector<double>{})) << "an empty text is an empty list";
    }
}

// Numbers keep within their type and the "min" and "max" attributes: spin boxes stop there, list
// items outside are refused with the item and the reason, and the value stays as it was.
TEST(ParameterEditor, NumbersKeepWithinTheirTypeAndRange) {
    // The temporary editor lives until the end of the full expression, which keeps the spin box
    // valid for the maximum() call.
    EXPECT_EQ(Editor(paramOf(static_cast<unsigned char>(1))).find<QSpinBox>()->maximum(), 255);
    // The tighter limit wins: 300 is more than an unsigned char holds, so the maximum stays 255.
    EXPECT_EQ(Editor(paramOf(static_cast<unsigned char>(1), {{"max", "300"}})).find<QSpinBox>()->maximum(),
              255);
    {
        Editor editor(paramOf(3, {{"min", "1"}, {"max", "10"}}));
        EXPECT_EQ(editor.find<QSpinBox>()->minimum(), 1);
        EXPECT_EQ(editor.find<QSpinBox>()->maximum(), 10);
    }
    {
        Editor editor(paramOf(std::optional<double>(2.0), {{"min", "1"}, {"max", "5"}}));
        EXPECT_DOUBLE_EQ(editor.find<QDoubleSpinBox>("spinBoxValue")->minimum(), 1.0);
        EXPECT_DOUBLE_EQ(editor.find<QDoubleSpinBox>("spinBoxValue")->maximum(), 5.0);
    }

    struct Case {
        Value value;
        std::vector<Attribute> attributes;
        char const* text;
        char const* problem;
    };
    // Items are numbered from 1. A breach of the type's own limits reads "is out of range", as for
    // 256 in an unsigned char, while a breach of the attributes names the interval, where a bound
    // not declared comes from the type: "3, 11" with only a max of 10 gives "0 to 10". The 64-bit
    // numbers are typed as text too, since a QSpinBox holds only an int, and their messages carry
    // no item number.
    std::vector<Case> const cases = {
        {std::vector<unsigned char>{}, {{"max", "10"}}, "3, 11", "item 2: '11' lies outside 0 to 10"},
        {std::vector<unsigned char>{}, {}, "256", "item 1: '256' is out of range"},
        {std::vector<unsigned short>{}, {}, "-1", "item 1: '-1' is out of range"},
        {std::vector<int>{}, {}, "1, x", "item 2: 'x' is not a whole number"},
        {std::vector<int>{}, {}, "1.5", "item 1: '1.5' is not a whole number"},
        {std::vector<double>{}, {{"min", "0"}}, "1, -0.5", "item 2: '-0.5' lies outside 0 to"},
        {std::vector<double>{}, {}, "1,,2", "item 2: '' is not a number"},
        {std::vector<double>{}, {}, "inf", "item 1: 'inf' is out of range"},
        {std::vector<Eigen::Vector3d>{}, {}, "1, 2", "item 1: a point takes 3 numbers x, y, z"},
        {std::int64_t(0), {}, "9223372036854775808", "'9223372036854775808' is out of range"},
        {std::uint64_t(0), {{"max", "100"}}, "101", "'101' lies outside 0 to 100"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        Editor editor(paramOf(c.value, c.attributes));
        editor.editor.lineEdit()->setText(c.text);
        Value const read = editor.read();
        // With position 0, rfind() matches only at the start, so the expected text is a prefix.
        // This lets the case ending in "0 to" leave the upper bound of a double open.
        EXPECT_EQ(editor.problem.rfind(c.problem, 0), 0u) << editor.problem;
        EXPECT_TRUE(read == c.value) << "a refused text leaves the value";
    }
}

// A decimal spin box shows the declared "decimals", else what the value, step and bounds need.
TEST(ParameterEditor, DecimalNumbersShowThePrecisionTheyNeed) {
    struct Case {
        Value value;
        std::vector<Attribute> attributes;
        char const* shown;
    };
    // Without "decimals" at least two places are shown, so 0.5 gives "0.50", and at most ten, so
    // 1e-15 shows as zero. A step of 0.0005 brings 2.0 to four places. The float 0.05f is slightly
    // more than 0.05 as a double, yet must not show the extra digits.
    std::vector<Case> const cases = {
        {0.001, {}, "0.001"},
        {1e-05, {}, "0.00001"},
        {0.5, {}, "0.50"},
        {100.0, {}, "100.00"},
        {0.05f, {}, "0.05"},
        {0.01, {{"min", "0.001"}, {"max", "10"}, {"step", "0.01"}, {"decimals", "3"}}, "0.010"},
        {1e-05, {{"decimals", "6"}}, "0.000010"},
        {2.0, {{"step", "0.0005"}}, "2.0000"},
        {1e-15, {}, "0.0000000000"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.shown);
        Editor editor(paramOf(c.value, c.attributes));
        auto* box = editor.find<QDoubleSpinBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), c.shown);
    }
    // A later value that needs more decimals gets them.
    Editor editor(paramOf(0.5));
    editor.editor.show(0.0025);
    EXPECT_EQ(editor.find<QDoubleSpinBox>()->text(), "0.0025");
}

// An integer setting stores the position in the "values" list and a text setting stores the entry
// itself. Blanks after the commas are not part of an entry.
TEST(ParameterEditor, ChoicesHoldTheIndexOrTheEntry) {
    Editor index(paramOf(1, {{"values", "Labelmap, Probability"}}));
    auto* box = index.find<QComboBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText(), "Probability");
    box->setCurrentIndex(0);
    EXPECT_TRUE(index.read() == Value(0));

    Editor entry(paramOf(std::string("b"), {{"values", "a,b,c"}}));
    entry.find<QComboBox>()->setCurrentIndex(2);
    EXPECT_TRUE(entry.read() == Value(std::string("c")));
}

// A value that is no entry of the list (a stored index past the last, a negative one, a text not
// listed) selects none and is refused with the list, rather than read back as some entry; choosing
// an entry mends it.
TEST(ParameterEditor, AValueOutsideTheListIsRefused) {
    struct Case {
        Value value;
        std::string problem;
    };
    // 2 is the first index past the two entries, and -1 is also what QComboBox uses for no
    // selection, yet it is refused like the others. An unsigned char is reported as a number, and
    // a text in quotes.
    std::vector<Case> const cases = {
        {7, "takes one of: Mode2D, Mode3D, not 7"},
        {-1, "takes one of: Mode2D, Mode3D, not -1"},
        {2, "takes one of: Mode2D, Mode3D, not 2"},
        {static_cast<unsigned char>(200), "takes one of: Mode2D, Mode3D, not 200"},
        {std::string("Mode4D"), "takes one of: Mode2D, Mode3D, not 'Mode4D'"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.problem);
        Editor editor(paramOf(c.value, {{"values", "Mode2D, Mode3D"}}));
        auto* box = editor.find<QComboBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->currentIndex(), -1);
        EXPECT_TRUE(editor.read() == c.value) << "the value is left as it was";
        EXPECT_EQ(editor.problem, c.problem);
        EXPECT_EQ(box->toolTip().toStdString(), c.problem);
        box->setCurrentIndex(1);
        // Called for its effect on `problem`; the value it returns is not needed.
        editor.read();
        EXPECT_EQ(editor.problem, "");
    }
    // A listed value shown later clears the mark.
    Editor editor(paramOf(9, {{"values", "Mode2D, Mode3D"}}));
    // The param still holds 9, so reading 0 shows that the later value was accepted.
    editor.editor.show(0);
    EXPECT_TRUE(editor.read() == Value(0));
    EXPECT_EQ(editor.problem, "");
    EXPECT_EQ(editor.find<QComboBox>()->toolTip(), "");
}
