#pragma once

#include "host/core/properties/Configurable.h"

#include <variant>
#include <vector>

namespace Kalvenor {

/// Which frames of a set are selected, and which one has the focus.
///
/// The selection is one of: nothing explicit (`None`), a regular range (`Regular`: first, first + step,
/// ... up to last) or a list of indices (`Irregular`, kept sorted and free of duplicates). The focus is
/// the frame that single-frame views and tools show; it is independent of the selected frames.
class Selection : public Configurable {
public:
    struct None {
        bool operator==(None const&) const { return true; }
    };
    struct Regular {
        int first = 0;
        int last = 0;
        int step = 1;
        bool operator==(Regular const& other) const {
            return first == other.first && last == other.last && step == other.step;
        }
    };
    struct Irregular {
        std::vector<int> indices;
        bool operator==(Irregular const& other) const { return indices == other.indices; }
    };

    /// How `isSelected` answers when nothing is selected explicitly.
    enum NonePolicy : int {
        FocusOnly = 0,   ///< only the focused frame counts
        Nothing = 1,     ///< no frame counts
        Everything = 2,  ///< every frame counts
    };

    Selection() = default;
    /// An irregular selection of these indices (negative ones dropped); `None` for an empty list.
    explicit Selection(std::vector<int> indices, int focus = 0);
    Selection(Selection const& other) = default;
    Selection(Selection&& other) noexcept = default;
    Selection& operator=(Selection const& other) = default;
    Selection& operator=(Selection&& other) noexcept = default;
    ~Selection() override;

    int focus() const { return m_focus; }
    void setFocus(int focus) { m_focus = focus; }

    /// Selects first, first + step, ... up to last (a step below 1 counts as 1; an empty range as none).
    void setRegular(int first, int last, int step = 1);
    void setIrregular(std::vector<int> indices);
    void clear() { m_selection = None{}; }
    bool isNone() const { return std::holds_alternative<None>(m_selection); }
    std::variant<None, Regular, Irregular> const& value() const { return m_selection; }

    /// Number of explicitly selected frames (0 for `None`).
    int size() const;
    /// Smallest and largest explicitly selected index; -1 when nothing is selected.
    int firstSelected() const;
    int lastSelected() const;
    /// Whether frame `index` is to be processed; an explicit selection answers by itself, `None` by `policy`.
    bool isSelected(int index, NonePolicy policy = FocusOnly) const;
    /// The frames below `count` for which `isSelected(i, policy)` holds, ascending.
    std::vector<int> selectedIndices(int count, NonePolicy policy = FocusOnly) const;

    /// Keys "focus" and, for explicit selections, "indices".
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    bool operator==(Selection const& other) const {
        return m_focus == other.m_focus && m_selection == other.m_selection;
    }
    bool operator!=(Selection const& other) const { return !(*this == other); }

private:
    std::variant<None, Regular, Irregular> m_selection;
    int m_focus = 0;
};

}  // namespace Kalvenor
