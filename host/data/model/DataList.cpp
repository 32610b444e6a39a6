/*
 * Implements an ordered list of plain item pointers. Null is dropped on entry, so the look-ups
 * dereference without checking, but duplicates are kept and listed items must still be alive when
 * a look-up runs.
 */
#include "host/data/model/DataList.h"

#include "host/data/geometry/Mesh.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/Data.h"

#include <algorithm>

namespace Kalvenor {

namespace {

// A filter of 0 passes its half of the test; otherwise both must match.
bool matches(Data const& item, int kind, int modality) {
    return (kind == 0 || item.kind() == kind) && (modality == 0 || item.modality() == modality);
}

}  // namespace

DataList::DataList(std::vector<Data*> items) {
    for (Data* item : items) add(item);
}

void DataList::add(Data* item) {
    if (item) m_items.push_back(item);
}

bool DataList::remove(Data const* item) {
    // `std::remove` moves the kept pointers forward: removing b from a, b, c, b gives a, c and a
    // new end at index 2. The comparison with `end()` must precede the erase, which invalidates
    // the iterator.
    auto const newEnd = std::remove(m_items.begin(), m_items.end(), item);
    bool const found = newEnd != m_items.end();
    m_items.erase(newEnd, m_items.end());
    return found;
}

bool DataList::contains(Data const* item) const {
    return std::find(m_items.begin(), m_items.end(), item) != m_items.end();
}

std::vector<SharedImageSet*> DataList::getImages(int kind, int modality) const {
    std::vector<SharedImageSet*> images;
    // The list stores base pointers, so the cast selects the image sets before the filter applies.
    for (Data* item : m_items)
        if (auto* set = dynamic_cast<SharedImageSet*>(item); set && matches(*set, kind, modality))
            images.push_back(set);
    return images;
}

SharedImageSet* DataList::getImage(int kind, int modality) const {
    std::vector<SharedImageSet*> images = getImages(kind, modality);
    return images.empty() ? nullptr : images.front();
}

Data* DataList::getFirst(int kind) const {
    for (Data* item : m_items)
        if (matches(*item, kind, 0)) return item;
    return nullptr;
}

std::vector<Data*> DataList::getAll(int kind, int modality) const {
    std::vector<Data*> all;
    for (Data* item : m_items)
        if (matches(*item, kind, modality)) all.push_back(item);
    return all;
}

std::vector<Mesh*> DataList::getSurfaces() const {
    std::vector<Mesh*> meshes;
    for (Data* item : m_items)
        if (auto* mesh = dynamic_cast<Mesh*>(item)) meshes.push_back(mesh);
    return meshes;
}

}  // namespace Kalvenor
