#pragma once

#include "host/core/signals/SignalImpl.h"
#include "host/data/component/DataComponentBase.h"
#include "host/data/component/DataComponentWithParentInterface.h"

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace Kalvenor {

class Data;
class Properties;

/// The side records of one data object, at most one of each kind, in order of insertion.
///
/// Kinds are told apart by exact dynamic type (a derived class is a different kind); components whose
/// type name contains "PyDataComponent" (script-defined kinds sharing one C++ type) are further told
/// apart by their `id()`, and only among entries of that same type. Components are read and changed
/// on the thread that owns the data object.
class DataComponentList {
public:
    /// Creates a component for a saved id; null when the id is unknown.
    using Creator = std::function<std::unique_ptr<DataComponentBase>(std::string const& id)>;

    explicit DataComponentList(Data* parent = nullptr) : m_parent(parent) {}
    DataComponentList(DataComponentList const&) = delete;
    DataComponentList& operator=(DataComponentList const&) = delete;
    ~DataComponentList();

    /// Emitted when a component is appended or removed (not when `add` updates one in place).
    SignalImpl<false> componentsChanged;

    /// Puts `component` in: if the list holds one of the same kind, that one takes over the new one's
    /// state (`assign`), is returned, and the new one is destroyed without any emission; otherwise the new
    /// one is appended (after being handed the parent when it wants it), `componentsChanged` is emitted and
    /// it is returned. Null in, null out. An exception leaves the list unchanged.
    template <typename T>
    T* add(std::unique_ptr<T> component) {
        if (!component) return nullptr;
        if (DataComponentBase* existing = findMatch(*component)) {
            // A match always has the new component's dynamic type, hence is a T.
            existing->assign(*component);
            return static_cast<T*>(existing);
        }
        T* raw = component.get();
        append(std::unique_ptr<DataComponentBase>(std::move(component)));
        return raw;
    }

    /// The component of exact type `T`, created with its default constructor (and appended, announced)
    /// when there is none. The result is always an entry of the list.
    template <typename T>
    T& getOrCreate() {
        if (T* existing = get<T>()) return *existing;
        // `add` never declines a non-null component: it appends it or returns the entry that matched.
        return *add(std::make_unique<T>());
    }

    /// The component of exact type `T`, or null.
    template <typename T>
    T* get() const {
        for (DataComponentBase* entry : m_entries)
            if (typeid(*entry) == typeid(T)) return static_cast<T*>(entry);
        return nullptr;
    }

    /// The first component with this id, or null (the empty id of temporary components never matches).
    DataComponentBase* get(std::string const& id) const;
    std::vector<DataComponentBase*> const& getAll() const { return m_entries; }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

    /// Removes and destroys the component; false when it is not in the list.
    bool remove(DataComponentBase const* component);
    /// Removes and destroys the first component with this id; false when there is none.
    bool remove(std::string const& id);
    /// Removes every component (one emission when there were any).
    void clear();

    /// Replaces the contents by copies of the components of `other`.
    void copyFrom(DataComponentList const& other);

    Data* parent() const { return m_parent; }
    void setParent(Data* parent) { m_parent = parent; }

    /// Writes each saved component's configuration into a block named after its id.
    void configuration(Properties* properties) const;
    /// Reads the blocks written by `configuration`: a block whose id the list holds configures that
    /// component; for another id `create` is asked for a new component, which is handed the parent
    /// (when it wants it), configured and added.
    /// Unknown ids are skipped with a warning in "Data.DataComponentList".
    void configure(Properties const* properties, Creator const& create);

private:
    DataComponentBase* findMatch(DataComponentBase const& component) const;
    void append(std::unique_ptr<DataComponentBase> component);

    std::vector<DataComponentBase*> m_entries;  ///< owned
    Data* m_parent = nullptr;
};

}  // namespace Kalvenor
