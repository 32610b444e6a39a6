#pragma once

#include "host/core/signals/SignalImpl.h"
#include "host/data/model/DataList.h"

#include <memory>
#include <string>
#include <vector>

namespace Kalvenor {

class Data;

/// The application's data items: owns them, announces additions and removals.
class DataModel {
public:
    DataModel();
    DataModel(DataModel const&) = delete;
    DataModel& operator=(DataModel const&) = delete;
    /// Destroys the items in reverse order of addition (each announced as removed first).
    ~DataModel();

    /// Takes the item over (null is ignored and gives null), names it when `name` is not empty, emits
    /// `dataAddedSignal` and returns it.
    Data* add(std::unique_ptr<Data> item, std::string const& name = "");
    /// Hands the item back to the caller after emitting `dataRemovedSignal`; null when not in the model.
    std::unique_ptr<Data> take(Data const* item);
    /// Removes and destroys the item; false when not in the model.
    bool remove(Data const* item);

    int size() const { return int(m_items.size()); }
    bool contains(Data const* item) const;
    /// The items of this kind and modality (0 = any), in order of addition.
    DataList getAll(int kind = 0, int modality = 0) const;

    SignalImpl<false, Data*> dataAddedSignal;
    /// Emitted while the item still exists, before it leaves the model.
    SignalImpl<false, Data*> dataRemovedSignal;

private:
    std::vector<std::unique_ptr<Data>> m_items;
};

}  // namespace Kalvenor
