#pragma once

#include <QWidget>

#include "host/core/signals/SignalReceiver.h"
#include "host/data/model/DataList.h"

class QListWidget;

namespace Kalvenor {

class Data;
class DataFilterModel;
class DataModel;

/// The list of the data model's items, one row per item in order of addition, with the selection
/// the host's algorithms work on.
class DataWidget : public QWidget, public SignalReceiver {
    Q_OBJECT
public:
    /// The model must outlive the widget.
    explicit DataWidget(DataModel& model, QWidget* parent = nullptr);
    ~DataWidget() override;

    /// The selected items, in list order.
    DataList selectedData() const;
    /// Selects exactly these items (items not in the list are ignored).
    void selectData(DataList const& data);

    QListWidget* list() const { return m_list; }
    /// The items left out of the list; hidden items are also taken out of the selection.
    DataFilterModel* filterModel() const { return m_filterModel; }

signals:
    void selectedDataChanged();

private:
    void rebuild();
    static QString labelOf(Data const& data);

    DataModel& m_model;
    QListWidget* m_list;
    DataFilterModel* m_filterModel;
};

}  // namespace Kalvenor
