/*
 * Keeps linked items distinct: the constructor also uses `add`, so null and repeated entries in
 * its input are dropped.
 */
#include "host/data/model/DataLink.h"

namespace Kalvenor {

DataLink::DataLink(DataList const& data) {
    for (Data* item : data) add(item);
}

DataLink::~DataLink() = default;

bool DataLink::add(Data* item) {
    if (!item || m_data.contains(item)) return false;
    m_data.add(item);
    return true;
}

LinkPose::LinkPose(DataList const& data) : DataLink(data) {}

LinkPose::~LinkPose() = default;

}  // namespace Kalvenor
