#pragma once

#include <QAbstractTableModel>
#include <QImage>
#include <QPixmap>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <memory>
#include <set>
#include <vector>

#include "host/core/signals/SignalReceiver.h"

namespace Kalvenor {
class DisplayWidgetMulti;
class SharedImage;
}  // namespace Kalvenor

namespace Kalvenor::Seg {

class Structure;
class StructuresView;
class StructuresViewAlgorithm;

/// The table of the structures panel: one row per structure with visibility, thumbnail, name,
/// opacity and colour, edited in place; rows can be reordered by hand; a context menu hands a
/// structure to an editing tool, deletes it or shows its statistics. Follows the structures view
/// through its signals and the label maps' images for the thumbnails. GUI thread only.
class StructuresViewWidget : public QTableView, public SignalReceiver {
    Q_OBJECT
public:
    enum Column {
        VisibilityColumn = 0,
        ThumbnailColumn = 1,
        NameColumn = 2,
        OpacityColumn = 3,
        ColorColumn = 4
    };

    class CustomModel : public QAbstractTableModel {
    public:
        explicit CustomModel(StructuresViewWidget& widget);
        int rowCount(QModelIndex const& parent = QModelIndex()) const override;
        int columnCount(QModelIndex const& parent = QModelIndex()) const override;
        QVariant data(QModelIndex const& index, int role) const override;
        bool setData(QModelIndex const& index, QVariant const& value, int role) override;
        Qt::ItemFlags flags(QModelIndex const& index) const override;
        /// The structure of a source row, or null.
        Structure* structureAt(int row) const;
        void reset();

    private:
        StructuresViewWidget& m_widget;
    };

    class CustomSortModel : public QSortFilterProxyModel {
    public:
        bool filterAcceptsRow(int, QModelIndex const&) const override { return true; }
        bool lessThan(QModelIndex const& left, QModelIndex const& right) const override;
        /// Display rank of each source row, made on demand (entry i starts as i).
        mutable std::vector<int> order;
        void growOrder(int row) const;
    };

    class CustomDelegate : public QStyledItemDelegate, public SignalReceiver {
    public:
        explicit CustomDelegate(StructuresViewWidget& widget);
        ~CustomDelegate() override;
        void paint(QPainter* painter, QStyleOptionViewItem const& option,
                   QModelIndex const& index) const override;

        mutable std::vector<std::unique_ptr<QImage>> thumbnails;  ///< by source row; empty: to be rendered

    private:
        void updatePixmaps() const;
        void paintThumbnail(QPainter* painter, QRect const& rect, int sourceRow) const;

        mutable double m_pixelRatio = -1.0;
        mutable QPixmap m_visiblePixmap;
        mutable QPixmap m_hiddenPixmap;
        StructuresViewWidget& m_widget;
    };

    StructuresViewWidget(DisplayWidgetMulti* displayWidget, StructuresViewAlgorithm* algorithm,
                         QWidget* parent = nullptr);
    ~StructuresViewWidget() override;

    void setStructuresView(StructuresView* view);
    StructuresView* structuresView() const { return m_structuresView; }

    void refreshThumbnailsOfLabelMap(SharedImage const* image);
    void refreshAllThumbnails();
    /// Back to list order at the next sort.
    void resetSorting();
    void moveSelectedLabelUp();
    void moveSelectedLabelDown();
    /// Deletes the selected structure after confirmation.
    void removeSelected();
    void createStatsDialog(Structure const* structure);

    /// For tests and the panel.
    CustomModel* customModel() const { return m_model.get(); }
    CustomSortModel* sortModel() const { return m_sortModel.get(); }
    CustomDelegate* delegate() const { return m_delegate.get(); }
    /// The click handling of a proxy index (what a mouse click on the cell does).
    void onClicked(QModelIndex const& proxyIndex);
    /// The context menu of the single selected row, as shown at a row.
    void showContextMenu(QPoint const& position, QPoint const& globalPosition);

signals:
    void editStructureSignal(Kalvenor::Seg::Structure* structure);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class CustomModel;
    friend class CustomDelegate;

    int sourceRowOf(int proxyRow) const;
    int selectedProxyRow() const;
    void followImageOf(Structure* structure);
    void resetModel();
    void refreshDisplay(bool volume);
    void moveSelected(int offset);

    StructuresView* m_structuresView = nullptr;
    DisplayWidgetMulti* m_displayWidget;
    std::unique_ptr<CustomModel> m_model;
    std::unique_ptr<CustomSortModel> m_sortModel;
    std::unique_ptr<CustomDelegate> m_delegate;
    bool m_settingData = false;
    QString const m_editStructureText = "Edit Structure";
    QString const m_deleteStructureText = "Delete Structure";
    QString const m_showStatisticsText = "Show Statistics";
    StructuresViewAlgorithm* m_algorithm;
    /// The images whose change signal reaches this widget already.
    std::vector<std::weak_ptr<SharedImage>> m_followedImages;
};

}  // namespace Kalvenor::Seg
