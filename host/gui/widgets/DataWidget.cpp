/*
 * Mirrors the data model in a list widget whose rows carry a pointer to their item. Additions and
 * filter changes rebuild the list, while a removal takes out just the affected row. Both paths
 * save the selection as data pointers and restore it through `selectData`, since rows do not
 * survive a rebuild.
 */
#include "host/gui/widgets/DataWidget.h"

#include <QListWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "host/data/model/Data.h"
#include "host/data/model/DataModel.h"
#include "host/gui/widgets/DataFilterModel.h"

namespace Kalvenor {

namespace {
constexpr int kDataRole = Qt::UserRole + 1;

// The pointer travels as `void*`, so `rebuild` must store exactly a `Data*` cast to `void*` for
// this cast back to be valid.
Data* dataOf(QListWidgetItem const* item) {
    return static_cast<Data*>(item->data(kDataRole).value<void*>());
}
}  // namespace

DataWidget::DataWidget(DataModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_list(new QListWidget), m_filterModel(new DataFilterModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &DataWidget::selectedDataChanged);
    m_model.dataAddedSignal.connect(this, [this](Data*) { rebuild(); });
    connect(m_filterModel, &DataFilterModel::filterChanged, this, [this] { rebuild(); });
    // The removed item is still in the model during the signal; rebuild once it has left.
    m_model.dataRemovedSignal.connect(this, [this](Data* removed) {
        // Emits no signal, so it starts no rebuild, which would list the departing item again.
        m_filterModel->forget(removed);
        DataList selection = selectedData();
        selection.remove(removed);
        // Runs backwards so that taking a row does not shift those still to be checked. `takeItem`
        // gives up ownership, hence the `delete`.
        for (int row = m_list->count() - 1; row >= 0; --row)
            if (dataOf(m_list->item(row)) == removed) delete m_list->takeItem(row);
        selectData(selection);
    });
    rebuild();
}

DataWidget::~DataWidget() = default;

QString DataWidget::labelOf(Data const& data) {
    QString const name = QString::fromStdString(data.name());
    return name.isEmpty() ? QString::fromStdString(data.describe()) : name;
}

void DataWidget::rebuild() {
    DataList const selection = selectedData();
    {
        // Keeps the half-filled list from being reported as a selection change; `selectData`
        // announces the result once at the end.
        QSignalBlocker const blocker(m_list);
        m_list->clear();
        for (Data* data : m_model.getAll()) {
            auto* item = new QListWidgetItem(labelOf(*data), m_list);
            item->setToolTip(QString::fromStdString(data->describe()));
            item->setData(kDataRole, QVariant::fromValue(static_cast<void*>(data)));
            item->setHidden(m_filterModel->filtersOut(data));
        }
    }
    selectData(selection);
}

DataList DataWidget::selectedData() const {
    DataList selection;
    for (int row = 0; row < m_list->count(); ++row)
        if (m_list->item(row)->isSelected() && !m_list->item(row)->isHidden())
            selection.add(dataOf(m_list->item(row)));
    return selection;
}

void DataWidget::selectData(DataList const& data) {
    {
        QSignalBlocker const blocker(m_list);
        for (int row = 0; row < m_list->count(); ++row)
            m_list->item(row)->setSelected(data.contains(dataOf(m_list->item(row))));
    }
    // Emitted by this widget, not the blocked list, and also when the selection is unchanged.
    emit selectedDataChanged();
}

}  // namespace Kalvenor
