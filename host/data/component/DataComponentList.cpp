/*
 * Owns a data object's components through raw pointers, and looks them up, copies, saves and
 * restores them. New entries go through append, which hands over the parent, stores the pointer
 * and then emits componentsChanged; add gets there only when findMatch finds no entry of the same
 * kind. configure works by id, either updating an entry in place or building one and passing it to
 * add.
 */
#include "host/data/component/DataComponentList.h"

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"

#include <algorithm>
#include <cstring>

namespace Kalvenor {

namespace {

bool isScriptComponent(DataComponentBase const& component) {
    return std::strstr(typeid(component).name(), "PyDataComponent") != nullptr;
}

}  // namespace

DataComponentList::~DataComponentList() {
    for (DataComponentBase* entry : m_entries) delete entry;
}

DataComponentBase* DataComponentList::findMatch(DataComponentBase const& component) const {
    bool const byId = isScriptComponent(component);
    // Only script components need the id; for others the exact type decides alone.
    std::string const id = byId ? component.id() : std::string();
    for (DataComponentBase* entry : m_entries) {
        // Ids alone would also match an entry of another type (temporary components and script
        // components without a kind share the empty id), which `add` could not return as a T.
        if (typeid(*entry) != typeid(component)) continue;
        if (!byId || entry->id() == id) return entry;
    }
    return nullptr;
}

void DataComponentList::append(std::unique_ptr<DataComponentBase> component) {
    if (auto* withParent = dynamic_cast<DataComponentWithParentInterface*>(component.get()))
        withParent->setParent(m_parent);
    // Storing the pointer can throw, so ownership is released only afterwards; until then the
    // unique_ptr still frees the component.
    m_entries.push_back(component.get());
    component.release();
    componentsChanged.emitSignal();
}

DataComponentBase* DataComponentList::get(std::string const& id) const {
    if (id.empty()) return nullptr;
    for (DataComponentBase* entry : m_entries)
        if (entry->id() == id) return entry;
    return nullptr;
}

bool DataComponentList::remove(DataComponentBase const* component) {
    auto it = std::find(m_entries.begin(), m_entries.end(), component);
    if (it == m_entries.end()) return false;
    // Holds the component until the function returns, so it is out of the list but still alive
    // while listeners of componentsChanged run.
    std::unique_ptr<DataComponentBase> removed(*it);
    m_entries.erase(it);
    componentsChanged.emitSignal();
    return true;
}

// An unknown id gives null, which matches no entry, so the result is false.
bool DataComponentList::remove(std::string const& id) { return remove(get(id)); }

void DataComponentList::clear() {
    if (m_entries.empty()) return;
    std::vector<DataComponentBase*> removed;
    // The list is emptied before the deletes, so a destructor that looks at it finds no dangling
    // pointers. Unlike remove, the signal goes out after the components are gone.
    removed.swap(m_entries);
    for (DataComponentBase* entry : removed) delete entry;
    componentsChanged.emitSignal();
}

void DataComponentList::copyFrom(DataComponentList const& other) {
    if (&other == this) return;
    // The clones are all made before clear, so one that throws leaves this list as it was.
    std::vector<std::unique_ptr<DataComponentBase>> copies;
    copies.reserve(other.m_entries.size());
    for (DataComponentBase const* entry : other.m_entries) copies.push_back(entry->clone());
    clear();
    // Each append emits: replacing 3 entries by 2 copies gives three emissions, one from clear and
    // one per copy.
    for (auto& copy : copies)
        if (copy) append(std::move(copy));
}

void DataComponentList::configuration(Properties* properties) const {
    if (!properties) return;
    for (DataComponentBase const* entry : m_entries) {
        std::string const id = entry->id();
        if (id.empty()) continue;
        entry->configuration(properties->addSubProperties(id));
    }
}

void DataComponentList::configure(Properties const* properties, Creator const& create) {
    if (!properties) return;
    for (Properties const* block : properties->subProperties()) {
        std::string const& id = block->name();
        if (DataComponentBase* existing = get(id)) {
            existing->configure(block);
            continue;
        }
        // An empty Creator is treated as knowing no id, since calling an empty std::function
        // throws.
        std::unique_ptr<DataComponentBase> created = create ? create(id) : nullptr;
        if (!created) {
            KALVENOR_LOG(Log::Warning, "Data.DataComponentList", "Skipping data component of unknown kind '" + id + "'");
            continue;
        }
        // A component that reads differently depending on its data (say, no more per-frame
        // entries than the data has frames) learns the data before it reads.
        if (auto* withParent = dynamic_cast<DataComponentWithParentInterface*>(created.get()))
            withParent->setParent(m_parent);
        created->configure(block);
        add(std::move(created));
    }
}

}  // namespace Kalvenor
