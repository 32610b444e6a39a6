/*
 * Keeps data items under single ownership and hands them out again, one image set at a time or all
 * at once. Image lookups go through a temporary non-owning view, whose result is matched by
 * address against the owning pointers. Nulls are refused on entry, so a failed lookup, which
 * yields null, matches no element.
 */
#include "host/data/model/OwningDataList.h"

#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

OwningDataList::OwningDataList() = default;
OwningDataList::OwningDataList(OwningDataList&&) noexcept = default;
OwningDataList& OwningDataList::operator=(OwningDataList&&) noexcept = default;
OwningDataList::~OwningDataList() = default;

void OwningDataList::add(std::unique_ptr<Data> item) {
    if (item) m_items.push_back(std::move(item));
}

std::unique_ptr<SharedImageSet> OwningDataList::extractFirstImage(int kind, int modality) {
    SharedImageSet* wanted = dataListView().getImage(kind, modality);
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
        if (it->get() == wanted) {
            // Ownership is given up before the erase; otherwise erasing the element would delete
            // the image that is about to be returned.
            it->release();
            m_items.erase(it);
            return std::unique_ptr<SharedImageSet>(wanted);
        }
    return nullptr;
}

std::vector<std::unique_ptr<SharedImageSet>> OwningDataList::extractAllImages() {
    // Each round takes the first remaining image set out of the list, so the loop ends once none
    // is left; other items keep their order.
    std::vector<std::unique_ptr<SharedImageSet>> images;
    while (std::unique_ptr<SharedImageSet> image = extractFirstImage()) images.push_back(std::move(image));
    return images;
}

std::vector<std::unique_ptr<Data>> OwningDataList::extractAll() {
    std::vector<std::unique_ptr<Data>> all;
    all.swap(m_items);
    return all;
}

DataList OwningDataList::dataListView() const {
    DataList view;
    for (auto const& item : m_items) view.add(item.get());
    return view;
}

}  // namespace Kalvenor
