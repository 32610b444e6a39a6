#include "host/data/model/DataModel.h"

#include "host/data/model/Data.h"

#include <algorithm>

namespace Kalvenor {

DataModel::DataModel() = default;

DataModel::~DataModel() {
    while (!m_items.empty()) remove(m_items.back().get());
}

Data* DataModel::add(std::unique_ptr<Data> item, std::string const& name) {
    if (!item) return nullptr;
    if (!name.empty()) item->setName(name);
    Data* raw = item.get();
    m_items.push_back(std::move(item));
    dataAddedSignal.emitSignal(raw);
    return raw;
}

std::unique_ptr<Data> DataModel::take(Data const* item) {
    auto it = std::find_if(m_items.begin(), m_items.end(), [item](auto const& owned) { return owned.get() == item; });
    if (it == m_items.end()) return nullptr;
    dataRemovedSignal.emitSignal(it->get());
    // The slot may have changed the list; look the item up again.
    it = std::find_if(m_items.begin(), m_items.end(), [item](auto const& owned) { return owned.get() == item; });
    if (it == m_items.end()) return nullptr;
    std::unique_ptr<Data> taken = std::move(*it);
    m_items.erase(it);
    return taken;
}

bool DataModel::remove(Data const* item) { return take(item) != nullptr; }

bool DataModel::contains(Data const* item) const {
    return std::any_of(m_items.begin(), m_items.end(), [item](auto const& owned) { return owned.get() == item; });
}

DataList DataModel::getAll(int kind, int modality) const {
    DataList all;
    for (auto const& owned : m_items) all.add(owned.get());
    return DataList(all.getAll(kind, modality));
}

}  // namespace Kalvenor
