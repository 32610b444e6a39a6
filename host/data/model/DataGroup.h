#pragma once

#include <string>

#include "host/data/model/DataList.h"

namespace Kalvenor {

class DataModel;

/// A named folder of a data model's items. Groups belong to their model, which creates them
/// (`DataModel::addGroup`) and destroys them with itself; an item is in at most one group.
class DataGroup {
public:
    DataGroup(DataGroup const&) = delete;
    DataGroup& operator=(DataGroup const&) = delete;
    ~DataGroup();

    std::string const& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }
    /// The enclosing group; null for a group at the top level of its model.
    DataGroup* parent() const { return m_parent; }
    /// The items directly in this group, in order of addition.
    DataList const& items() const { return m_items; }

private:
    friend class DataModel;
    DataGroup(std::string name, DataGroup* parent);

    std::string m_name;
    DataGroup* m_parent;
    DataList m_items;
};

}  // namespace Kalvenor
