#pragma once

#include <string>

#include "host/data/model/DataList.h"

namespace Kalvenor {

/// A relation the data model keeps between some of its items (for instance that they share one
/// pose). The link lists its items without owning them; the model drops an item from its links when
/// the item leaves the model.
class DataLink {
public:
    explicit DataLink(DataList const& data = {});
    DataLink(DataLink const&) = delete;
    DataLink& operator=(DataLink const&) = delete;
    virtual ~DataLink();

    /// A short name of the kind of link, e.g. "LinkPose".
    virtual std::string typeName() const = 0;

    DataList const& data() const { return m_data; }
    bool contains(Data const* item) const { return m_data.contains(item); }
    /// Adds an item once (null and items already linked are ignored); true when it was added.
    bool add(Data* item);
    /// Removes an item; false when it was not linked.
    bool remove(Data const* item) { return m_data.remove(item); }

private:
    DataList m_data;
};

/// The items of this link keep one pose: whoever moves one of them moves them all.
class LinkPose : public DataLink {
public:
    explicit LinkPose(DataList const& data = {});
    ~LinkPose() override;

    std::string typeName() const override { return "LinkPose"; }
};

}  // namespace Kalvenor
