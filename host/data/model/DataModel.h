#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core/signals/SignalImpl.h"
#include "host/data/model/DataList.h"

namespace Kalvenor {

class Data;
class DataGroup;
class DataLink;

/// The application's data items: owns them, files them in groups, announces additions and
/// removals.
class DataModel {
public:
    DataModel();
    DataModel(DataModel const&) = delete;
    DataModel& operator=(DataModel const&) = delete;
    /// Destroys the items in reverse order of addition (each announced as removed first), then the
    /// groups.
    ~DataModel();

    /// Takes the item over (null is ignored and gives null), names it when `name` is not empty, files
    /// it in `group` (null: the top level), emits `dataAddedSignal` and returns it. A group of another
    /// model is refused with a warning; the item then goes to the top level.
    Data* add(std::unique_ptr<Data> item, std::string const& name = "", DataGroup* group = nullptr);
    /// Hands the item back to the caller after emitting `dataRemovedSignal`; it leaves its group.
    /// Null when not in the model.
    std::unique_ptr<Data> take(Data const* item);
    /// Removes and destroys the item; false when not in the model.
    bool remove(Data const* item);

    int size() const { return int(m_items.size()); }
    bool contains(Data const* item) const;
    /// The items of this kind and modality (0 = any), in order of addition.
    DataList getAll(int kind = 0, int modality = 0) const;

    /// A new empty group inside `parent` (null: the top level); null when `parent` is not one of
    /// this model's groups.
    DataGroup* addGroup(std::string name, DataGroup* parent = nullptr);
    /// The groups in order of creation.
    std::vector<DataGroup*> groups() const;
    bool containsGroup(DataGroup const* group) const;
    /// The group the item is filed in; null at the top level or when the item is not in the model.
    DataGroup* groupOf(Data const* item) const;

    /// Takes the link over (null is ignored and gives null) and returns it.
    DataLink* addLink(std::unique_ptr<DataLink> link);
    /// Removes and destroys the link; false when it is not one of this model's.
    bool removeLink(DataLink const* link);
    /// The links in order of addition.
    std::vector<DataLink*> links() const;

    SignalImpl<false, Data*> dataAddedSignal;
    /// Emitted while the item still exists, before it leaves the model.
    SignalImpl<false, Data*> dataRemovedSignal;

private:
    std::vector<std::unique_ptr<Data>> m_items;
    std::vector<std::unique_ptr<DataGroup>> m_groups;
    std::vector<std::unique_ptr<DataLink>> m_links;
};

}  // namespace Kalvenor
