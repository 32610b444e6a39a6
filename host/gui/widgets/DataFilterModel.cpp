/*
 * Stores the hidden items as bare pointers; an equal set returns early, sparing listeners a
 * needless rebuild.
 */
#include "host/gui/widgets/DataFilterModel.h"

namespace Kalvenor {

DataFilterModel::DataFilterModel(QObject* parent) : QObject(parent) {}

DataFilterModel::~DataFilterModel() = default;

void DataFilterModel::setFilterOutData(std::set<Data*> const& data) {
    if (data == m_filteredOut) return;
    m_filteredOut = data;
    emit filterChanged();
}

}  // namespace Kalvenor
