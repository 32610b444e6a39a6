#pragma once

#include <QObject>
#include <set>

namespace Kalvenor {

class Data;

/// Which items of the data model the data list leaves out. Panels hide the data they manage
/// (for instance label maps shown as structures) by adding it to the set.
class DataFilterModel : public QObject {
    Q_OBJECT
public:
    explicit DataFilterModel(QObject* parent = nullptr);
    ~DataFilterModel() override;

    std::set<Data*> const& filterOutData() const { return m_filteredOut; }
    /// Replaces the hidden items; emits `filterChanged` when the set differs.
    void setFilterOutData(std::set<Data*> const& data);
    bool filtersOut(Data const* data) const { return m_filteredOut.count(const_cast<Data*>(data)) > 0; }
    /// Forgets an item that left the data model (no signal).
    void forget(Data const* data) { m_filteredOut.erase(const_cast<Data*>(data)); }

signals:
    void filterChanged();

private:
    std::set<Data*> m_filteredOut;
};

}  // namespace Kalvenor
