/*
 * Stores which frames are selected as nothing, a stepped range or a sorted list, next to an
 * independent focus index. The two setters normalise their input, and the queries rely on that: a
 * stored range ends on a selected frame, and a stored list is not empty. Saving flattens either
 * form to a list of indices, so a saved range is read back as a list.
 */
#include "host/data/model/Selection.h"

#include "host/core/properties/Properties.h"

#include <algorithm>

namespace Kalvenor {

Selection::Selection(std::vector<int> indices, int focus) : m_focus(focus) { setIrregular(std::move(indices)); }

Selection::~Selection() = default;

void Selection::setRegular(int first, int last, int step) {
    // A negative start moves to 0 and the steps count from there: -1 to 5 by 2 selects 0, 2, 4,
    // not 1, 3, 5.
    first = std::max(first, 0);
    if (last < first) {
        m_selection = None{};
        return;
    }
    step = std::max(step, 1);
    // The end is pulled back to the last frame the step reaches: 2 to 9 by 3 stores 8, since 7 / 3
    // * 3 is 6. lastSelected and size depend on this; here size gives 6 / 3 + 1 = 3.
    m_selection = Regular{first, first + (last - first) / step * step, step};
}

void Selection::setIrregular(std::vector<int> indices) {
    indices.erase(std::remove_if(indices.begin(), indices.end(), [](int i) { return i < 0; }), indices.end());
    // Sorting must come first: unique removes only adjacent duplicates, and isSelected does a
    // binary search.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    // An empty list becomes None, so that front and back in the queries have an element to return.
    if (indices.empty()) m_selection = None{};
    else m_selection = Irregular{std::move(indices)};
}

int Selection::size() const {
    if (auto const* regular = std::get_if<Regular>(&m_selection))
        return (regular->last - regular->first) / regular->step + 1;
    if (auto const* irregular = std::get_if<Irregular>(&m_selection)) return int(irregular->indices.size());
    return 0;
}

int Selection::firstSelected() const {
    if (auto const* regular = std::get_if<Regular>(&m_selection)) return regular->first;
    if (auto const* irregular = std::get_if<Irregular>(&m_selection)) return irregular->indices.front();
    return -1;
}

int Selection::lastSelected() const {
    if (auto const* regular = std::get_if<Regular>(&m_selection)) return regular->last;
    if (auto const* irregular = std::get_if<Irregular>(&m_selection)) return irregular->indices.back();
    return -1;
}

bool Selection::isSelected(int index, NonePolicy policy) const {
    if (auto const* regular = std::get_if<Regular>(&m_selection))
        return index >= regular->first && index <= regular->last && (index - regular->first) % regular->step == 0;
    if (auto const* irregular = std::get_if<Irregular>(&m_selection))
        return std::binary_search(irregular->indices.begin(), irregular->indices.end(), index);
    // Reached only for None; an explicit selection has already answered and ignores the policy.
    switch (policy) {
        case FocusOnly: return index == m_focus;
        case Everything: return index >= 0;
        default: return false;
    }
}

std::vector<int> Selection::selectedIndices(int count, NonePolicy policy) const {
    std::vector<int> indices;
    // Under FocusOnly a focus at or beyond count yields an empty result, because only indices
    // below count are tested.
    for (int i = 0; i < count; ++i)
        if (isSelected(i, policy)) indices.push_back(i);
    return indices;
}

void Selection::configure(Properties const* properties) {
    if (!properties) return;
    properties->param("focus", m_focus);
    std::vector<int> indices;
    // A missing key clears the selection, which mirrors how None is saved; a key that is present
    // but cannot be read as a list leaves the selection as it was.
    if (properties->param("indices", indices)) setIrregular(std::move(indices));
    else if (!properties->contains("indices")) clear();
}

void Selection::configuration(Properties* properties) const {
    if (!properties) return;
    properties->setParam("focus", m_focus);
    if (!isNone()) {
        std::vector<int> indices;
        for (int i = firstSelected(); i <= lastSelected(); ++i)
            if (isSelected(i)) indices.push_back(i);
        properties->setParam("indices", indices);
    }
}

}  // namespace Kalvenor
