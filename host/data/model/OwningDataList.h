#pragma once

#include "host/data/model/DataList.h"

#include <memory>
#include <vector>

namespace Kalvenor {

/// An ordered list that owns its data items: what algorithms hand out as their results.
class OwningDataList {
public:
    OwningDataList();
    OwningDataList(OwningDataList&&) noexcept;
    OwningDataList& operator=(OwningDataList&&) noexcept;
    ~OwningDataList();

    int size() const { return int(m_items.size()); }
    bool empty() const { return m_items.empty(); }

    /// Takes the item over; null is ignored.
    void add(std::unique_ptr<Data> item);
    /// Takes out and returns the first image set of this kind and modality (0 = any), or null.
    std::unique_ptr<SharedImageSet> extractFirstImage(int kind = 0, int modality = 0);
    /// Takes out every image set, in list order.
    std::vector<std::unique_ptr<SharedImageSet>> extractAllImages();
    /// Takes out every item.
    std::vector<std::unique_ptr<Data>> extractAll();
    /// A non-owning view of the items.
    DataList dataListView() const;

private:
    std::vector<std::unique_ptr<Data>> m_items;
};

}  // namespace Kalvenor
