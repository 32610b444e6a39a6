#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/core/properties/Properties.h"

class QAbstractSpinBox;
class QCheckBox;
class QLineEdit;
class QToolButton;
class QWidget;

namespace Kalvenor {

/// The editor of one setting in the generated parameter panel: a widget for the value type the
/// setting holds that shows a value and reads it back in that same type, within what the setting's
/// attributes allow.
///
/// Widgets by value type:
/// - bool: a check box;
/// - an integer or a text with a "values" list (comma-separated): a combo box; an integer holds the
///   entry's index, a text the entry. A value shown that is no entry (an index past the list, a text
///   not in it) selects none, is marked, and cannot be read until an entry is chosen;
/// - int, uchar, ushort, float, double: a spin box;
/// - int64 and uint64, which a spin box cannot hold: a text field read as a whole number;
/// - int? and double?: a check box that says whether there is a value, beside a spin box; unticked
///   means none and disables the spin box;
/// - fixed vectors and matrices (vec2i ... mat4d): one spin box per element, a row per matrix row;
/// - lists (uchar[], ushort[], int[], double[], string[]): a text field of comma-separated items;
///   lists of points (vec3d[]) take "x, y, z; x, y, z";
/// - a text: a text field, with a file picker beside it when "type" is "SaveFile".
///
/// Numbers stay within their type's range and the "min" and "max" attributes, list items and
/// vector elements one by one: spin boxes stop there, a list with an item outside is refused. Spin
/// boxes step by "step" and show "suffix". A decimal number shows the declared "decimals", else as
/// many as its value, step and bounds need (at least 2, at most 10), so that 0.001 and 1e-05 read
/// as such and not as 0.00. Text fields take numbers in the C locale (a point before decimals), as
/// the command line does.
///
/// The widgets belong to the parent given; GUI thread only.
class ParameterEditor {
public:
    enum class Kind { Check, Choice, Number, WholeNumberText, Optional, Grid, List, Text, SaveFile };

    /// Builds the widget for `param` (its value gives the type) as a child of `parent`; `changed`
    /// runs after every edit of the user, never for `show`.
    ParameterEditor(Properties::Param const& param, QWidget* parent, std::function<void()> changed);

    Kind kind() const { return m_kind; }
    /// The widget placed in the form.
    QWidget* widget() const { return m_widget; }
    /// The file picker of a "SaveFile" editor; null for the others.
    QToolButton* browseButton() const { return m_browse; }
    /// The text field of a "SaveFile", text, list or whole-number editor; null for the others.
    QLineEdit* lineEdit() const { return m_lineEdit; }

    /// Shows `value`, which must hold the type the editor was built for, without running `changed`.
    void show(PropertiesDetail::Value const& value);
    /// Writes the value shown into `value` (whose alternative gives the type) and returns an empty
    /// text; when the text cannot be read in that type or lies outside the bounds, returns why and
    /// leaves `value` unchanged.
    std::string read(PropertiesDetail::Value& value) const;

    /// Marks the editor as holding a value that cannot be used (an empty `problem` clears the mark):
    /// the field turns red and its tool tip says why.
    void setProblem(std::string const& problem);

private:
    void build(Properties::Param const& param, QWidget* parent, std::function<void()> const& changed);
    template <typename T>
    void buildFor(T const& value, Properties::Param const& param, QWidget* parent,
                  std::function<void()> const& changed);
    template <typename T>
    QAbstractSpinBox* makeSpinBox(Properties::Param const& param, QWidget* parent,
                                  std::function<void()> const& changed) const;
    /// Raises the decimals of the decimal spin boxes to what `values` need, unless declared.
    void fitDecimals(std::vector<double> const& values, bool singlePrecision);

    Kind m_kind = Kind::Text;
    QWidget* m_widget = nullptr;
    QLineEdit* m_lineEdit = nullptr;
    QToolButton* m_browse = nullptr;
    QCheckBox* m_present = nullptr;              ///< Optional: whether there is a value
    std::vector<QAbstractSpinBox*> m_spinBoxes;  ///< Number, Optional, Grid (row by row)
    std::vector<std::string> m_choices;          ///< Choice: the "values" entries
    std::string m_unlisted;                      ///< Choice: why the value shown is no entry
    double m_minimum;                            ///< bounds of numbers, list items and elements
    double m_maximum;
    bool m_declaredDecimals = false;
    std::string m_toolTip;
};

}  // namespace Kalvenor
