/*
 * Keeps a vector of separately allocated component lists parallel to an owner's elements.
 * Inserting or removing a list shifts the indices of the later ones.
 */
#include "host/data/component/ElementwiseDataComponentList.h"

#include <algorithm>

namespace Kalvenor {

ElementwiseDataComponentList::~ElementwiseDataComponentList() = default;

DataComponentList* ElementwiseDataComponentList::elementComponents(int index) const {
    if (index < 0 || index >= int(m_lists.size())) return nullptr;
    return m_lists[std::size_t(index)].get();
}

void ElementwiseDataComponentList::insertElementComponents(int index) {
    // Out-of-range positions go to the nearest end: with 3 lists, index 7 appends and index -1
    // inserts at the front.
    index = std::clamp(index, 0, int(m_lists.size()));
    m_lists.insert(m_lists.begin() + index, std::make_unique<DataComponentList>());
}

void ElementwiseDataComponentList::removeElementComponents(int index) {
    if (index >= 0 && index < int(m_lists.size())) m_lists.erase(m_lists.begin() + index);
}

void ElementwiseDataComponentList::copyElementComponentsFrom(ElementwiseDataComponentList const& other) {
    std::vector<std::unique_ptr<DataComponentList>> copies;
    copies.reserve(other.m_lists.size());
    for (auto const& list : other.m_lists) {
        copies.push_back(std::make_unique<DataComponentList>());
        copies.back()->copyFrom(*list);
    }
    // Swapping after the copies are complete keeps the old lists if copying throws, and lets
    // `other` be this object.
    m_lists.swap(copies);
}

}  // namespace Kalvenor
