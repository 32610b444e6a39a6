#pragma once

#include <vector>

namespace Kalvenor {

class Data;
class Mesh;
class SharedImageSet;

/// A non-owning, ordered list of data items, as handed to algorithms. Kind and modality 0 in the
/// look-ups mean "any".
class DataList {
public:
    DataList() = default;
    DataList(std::vector<Data*> items);

    int size() const { return int(m_items.size()); }
    bool empty() const { return m_items.empty(); }
    Data* operator[](int index) const { return m_items[std::size_t(index)]; }
    std::vector<Data*>::const_iterator begin() const { return m_items.begin(); }
    std::vector<Data*>::const_iterator end() const { return m_items.end(); }

    /// Appends the item (null is ignored).
    void add(Data* item);
    /// Removes every occurrence; false when there was none.
    bool remove(Data const* item);
    bool contains(Data const* item) const;

    /// The image sets of this kind and modality, in list order.
    std::vector<SharedImageSet*> getImages(int kind = 0, int modality = 0) const;
    /// The first of `getImages`, or null.
    SharedImageSet* getImage(int kind = 0, int modality = 0) const;
    /// The first item of this kind, or null.
    Data* getFirst(int kind = 0) const;
    /// The items of this kind and modality, in list order.
    std::vector<Data*> getAll(int kind = 0, int modality = 0) const;
    /// The meshes, in list order.
    std::vector<Mesh*> getSurfaces() const;

private:
    std::vector<Data*> m_items;
};

}  // namespace Kalvenor
