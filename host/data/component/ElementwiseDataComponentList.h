#pragma once

#include "host/data/component/DataComponentList.h"

#include <memory>
#include <vector>

namespace Kalvenor {

/// One `DataComponentList` per element (frame) of a data object, kept in step with the elements by the
/// owner through the protected operations.
class ElementwiseDataComponentList {
public:
    ElementwiseDataComponentList() = default;
    ElementwiseDataComponentList(ElementwiseDataComponentList const&) = delete;
    ElementwiseDataComponentList& operator=(ElementwiseDataComponentList const&) = delete;
    virtual ~ElementwiseDataComponentList();

    /// The components of element `index`; null when there is no such element.
    DataComponentList* elementComponents(int index) const;
    int numElementComponentLists() const { return int(m_lists.size()); }

protected:
    void insertElementComponents(int index);
    void removeElementComponents(int index);
    void clearElementComponents() { m_lists.clear(); }
    /// Replaces every list by copies of the lists of `other`.
    void copyElementComponentsFrom(ElementwiseDataComponentList const& other);

private:
    std::vector<std::unique_ptr<DataComponentList>> m_lists;
};

}  // namespace Kalvenor
