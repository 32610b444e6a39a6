/*
 * Owns items, groups and links, while groups and links refer to items by plain pointer. Additions
 * are announced once the item is filed, removals before anything is undone, so slots see a
 * complete entry in both cases. Every removal runs through `take`, which clears the group and link
 * references.
 */
#include "host/data/model/DataModel.h"

#include <algorithm>

#include "host/core/log/Log.h"
#include "host/data/model/Data.h"
#include "host/data/model/DataGroup.h"
#include "host/data/model/DataLink.h"

namespace Kalvenor {

namespace {
constexpr char const* kCategory = "Data.DataModel";
}

DataModel::DataModel() = default;

DataModel::~DataModel() {
    while (!m_items.empty()) remove(m_items.back().get());
}

Data* DataModel::add(std::unique_ptr<Data> item, std::string const& name, DataGroup* group) {
    if (!item) return nullptr;
    // Ownership is tested by pointer identity, so a group with the same name in another model does
    // not pass.
    if (group && !containsGroup(group)) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     "The group '" + group->name() +
                         "' belongs to another data model; the item is added at the top level");
        group = nullptr;
    }
    if (!name.empty()) item->setName(name);
    Data* raw = item.get();
    m_items.push_back(std::move(item));
    // Filed before the signal, so a slot calling `groupOf` already gets the right group.
    if (group) group->m_items.add(raw);
    dataAddedSignal.emitSignal(raw);
    return raw;
}

std::unique_ptr<Data> DataModel::take(Data const* item) {
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [item](auto const& owned) { return owned.get() == item; });
    if (it == m_items.end()) return nullptr;
    dataRemovedSignal.emitSignal(it->get());
    // The slot may have changed the list; look the item up again.
    it = std::find_if(m_items.begin(), m_items.end(),
                      [item](auto const& owned) { return owned.get() == item; });
    // A slot may itself have taken or removed this item; then nothing is left to hand over.
    if (it == m_items.end()) return nullptr;
    if (DataGroup* group = groupOf(item)) group->m_items.remove(item);
    // A link never names an item outside the model.
    for (auto const& link : m_links) link->remove(item);
    // Ownership is moved out first, because erasing the entry would otherwise destroy the item.
    std::unique_ptr<Data> taken = std::move(*it);
    m_items.erase(it);
    return taken;
}

DataLink* DataModel::addLink(std::unique_ptr<DataLink> link) {
    if (!link) return nullptr;
    m_links.push_back(std::move(link));
    return m_links.back().get();
}

bool DataModel::removeLink(DataLink const* link) {
    auto it = std::find_if(m_links.begin(), m_links.end(),
                           [link](auto const& owned) { return owned.get() == link; });
    if (it == m_links.end()) return false;
    // Destroys the link only; its items stay in the model.
    m_links.erase(it);
    return true;
}

std::vector<DataLink*> DataModel::links() const {
    std::vector<DataLink*> result;
    for (auto const& link : m_links) result.push_back(link.get());
    return result;
}

bool DataModel::remove(Data const* item) {
    // The temporary returned by `take` destroys the item here, so `deletedSignal` follows
    // `dataRemovedSignal`, when the item has already left the model.
    return take(item) != nullptr;
}

bool DataModel::contains(Data const* item) const {
    return std::any_of(m_items.begin(), m_items.end(),
                       [item](auto const& owned) { return owned.get() == item; });
}

DataList DataModel::getAll(int kind, int modality) const {
    DataList all;
    for (auto const& owned : m_items) all.add(owned.get());
    // Collects everything first so that `DataList` applies its own filter rules, then wraps the
    // resulting vector in a list again.
    return DataList(all.getAll(kind, modality));
}

DataGroup* DataModel::addGroup(std::string name, DataGroup* parent) {
    // A parent must already be in `m_groups`, so parents precede their children there.
    if (parent && !containsGroup(parent)) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     "Cannot create the group '" + name + "' inside a group of another data model");
        return nullptr;
    }
    // The constructor is private to `DataGroup` and its friend, so `std::make_unique` could not
    // call it.
    m_groups.push_back(std::unique_ptr<DataGroup>(new DataGroup(std::move(name), parent)));
    return m_groups.back().get();
}

std::vector<DataGroup*> DataModel::groups() const {
    std::vector<DataGroup*> groups;
    for (auto const& group : m_groups) groups.push_back(group.get());
    return groups;
}

bool DataModel::containsGroup(DataGroup const* group) const {
    return std::any_of(m_groups.begin(), m_groups.end(),
                       [group](auto const& owned) { return owned.get() == group; });
}

DataGroup* DataModel::groupOf(Data const* item) const {
    if (!item) return nullptr;
    // The first hit is enough, since `add` files an item in one group at most.
    for (auto const& group : m_groups)
        if (group->items().contains(item)) return group.get();
    return nullptr;
}

}  // namespace Kalvenor
