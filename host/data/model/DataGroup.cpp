/*
 * Creates groups empty; the parent is only pointed to.
 */
#include "host/data/model/DataGroup.h"

namespace Kalvenor {

DataGroup::DataGroup(std::string name, DataGroup* parent) : m_name(std::move(name)), m_parent(parent) {}

DataGroup::~DataGroup() = default;

}  // namespace Kalvenor
