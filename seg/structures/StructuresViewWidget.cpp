/*
 * Presents the structures of a structures view as a table and writes edits straight back to them.
 * The source model holds no rows of its own and reads the view's structure list on each request, a
 * sort proxy lays a user-defined order over it, and a delegate paints the visibility icons and
 * cached thumbnails. Clicks and context menu actions start from proxy rows, which must be mapped
 * to source rows before they reach the model or the thumbnail cache. Signals from the view reset
 * the model and drop the thumbnails, except while the model itself is writing a value, which a
 * shared flag marks.
 */
#include "seg/structures/StructuresViewWidget.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDialog>
#include <QHeaderView>
#include <QPainter>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gui/input/Menu.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/services/QtHelpers.h"
#include "host/gui/services/ThumbnailManager.h"
#include "host/gui/views/GlVolumeView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/ColorPickerWidget.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "seg/structures/Structure.h"
#include "seg/structures/StructuresView.h"
#include "seg/structures/StructuresViewAlgorithm.h"

namespace Kalvenor::Seg {

namespace {

// Creates the component on first use, so callers can rely on a reference. A label map without one
// gains it as a side effect, even when the caller just wants to paint.
LabelDataComponent& labelComponentOf(SharedImageSet& labelMap) {
    if (auto* existing = labelMap.components().get<LabelDataComponent>()) return *existing;
    return *labelMap.components().add(std::make_unique<LabelDataComponent>(&labelMap));
}

// The structure's fourth colour component becomes the alpha channel, so the returned colour
// carries the opacity too.
QColor colorOf(Structure const& structure) {
    Eigen::Vector4d const c = structure.color();
    return QColor::fromRgbF(c[0], c[1], c[2], c[3]);
}

/// Runs a popup dialog near the cursor through the host's dialogs (so tests can answer it).
void runPopup(QDialog& dialog, int dy) {
    // The popup's right edge lands at the cursor: with the cursor at x = 500 and a hint width of
    // 180, the dialog starts at x = 320. The size hint is used because the dialog has not been
    // shown yet and has no final width; its content must therefore be in the layout before this
    // call.
    QPoint const cursor = QCursor::pos();
    dialog.move(cursor.x() - dialog.sizeHint().width(), cursor.y() + dy);
    GUI::Dialogs::instance().execDialog(dialog);
}

}  // namespace

// ---- model -------------------------------------------------------------------------------------

StructuresViewWidget::CustomModel::CustomModel(StructuresViewWidget& widget) : m_widget(widget) {}

// The table is flat, so a valid parent has no children. Without a structures view the table is
// empty.
int StructuresViewWidget::CustomModel::rowCount(QModelIndex const& parent) const {
    if (parent.isValid() || !m_widget.m_structuresView) return 0;
    return int(m_widget.m_structuresView->structures().size());
}

int StructuresViewWidget::CustomModel::columnCount(QModelIndex const& parent) const {
    return parent.isValid() ? 0 : 5;
}

// Fetches the list afresh and returns null for a row outside it, including the -1 of an invalid
// index. Callers must check for null, since the list can have changed since the row number was
// obtained.
Structure* StructuresViewWidget::CustomModel::structureAt(int row) const {
    if (!m_widget.m_structuresView || row < 0) return nullptr;
    std::vector<Structure*> const structures = m_widget.m_structuresView->structures();
    return row < int(structures.size()) ? structures[std::size_t(row)] : nullptr;
}

// There is nothing to do between the two calls because rows are read live from the view. The pair
// tells the proxy and the table to discard their mappings, selection and persistent indexes, which
// is why edits made in the table avoid it.
void StructuresViewWidget::CustomModel::reset() {
    beginResetModel();
    endResetModel();
}

// The display role gives text for the cell, while the edit role gives the raw value that the click
// handler reads back to preset its popups. Unhandled combinations fall through to an empty
// variant.
QVariant StructuresViewWidget::CustomModel::data(QModelIndex const& index, int role) const {
    Structure const* structure = structureAt(index.row());
    if (!structure) return {};
    switch (index.column()) {
        case VisibilityColumn:
            if (role == Qt::DecorationRole || role == Qt::EditRole) return structure->isVisible();
            break;
        case NameColumn:
            if (role == Qt::DisplayRole) return QString::fromStdString(structure->name());
            break;
        case OpacityColumn:
            // Rounds to whole percent: an alpha of 0.126 gives 12.6, shown as "13%".
            if (role == Qt::DisplayRole)
                return QString::number(std::lround(float(structure->color()[3]) * 100.0f)) + "%";
            if (role == Qt::EditRole) return float(structure->color()[3]);
            break;
        case ColorColumn:
            if (role == Qt::DecorationRole) return colorOf(*structure);
            // The colour is wrapped in a map under the key "color", and the click handler unpacks
            // it by the same key. Writing is not symmetrical: setData takes a plain colour.
            if (role == Qt::EditRole) return QVariantMap{{"color", colorOf(*structure)}};
            break;
        default:
            break;
    }
    return {};
}

// Applies one edited value to the structure and reports whether it was accepted. The flag stays
// set for the whole call so that the view's structureChanged handler does not reset the model in
// the middle of the edit, which would invalidate the index and close a popup's link to its row.
bool StructuresViewWidget::CustomModel::setData(QModelIndex const& index, QVariant const& value, int) {
    m_widget.m_settingData = true;
    // Clears the flag on each way out, including the early returns for refused values.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } const clear{m_widget.m_settingData};
    Structure* structure = structureAt(index.row());
    if (!structure) return false;
    bool changed = false;
    switch (index.column()) {
        case VisibilityColumn:
            if (!value.canConvert<bool>()) return false;
            structure->setVisible(value.toBool());
            changed = true;
            break;
        case ColorColumn:
            // Only colours change the colour column; anything else is refused. The picker never
            // changes the opacity.
            if (value.type() != QVariant::Color) return false;
            {
                QColor const color = value.value<QColor>();
                // The alpha comes from the structure's present colour, so an incoming colour with
                // a different alpha leaves the opacity alone.
                structure->setColor({color.redF(), color.greenF(), color.blueF(), structure->color()[3]});
            }
            changed = true;
            break;
        case OpacityColumn: {
            bool ok = false;
            // Expects a fraction rather than a percentage: the slider position 35 arrives here as
            // 0.35. The range is not checked here; the slider limits it to 0 through 1.
            float const alpha = value.toFloat(&ok);
            if (!ok) return false;
            Eigen::Vector4d color = structure->color();
            color[3] = double(alpha);
            structure->setColor(color);
            changed = true;
            break;
        }
        case NameColumn: {
            if (!value.canConvert<QString>()) return false;
            QString const name = value.toString();
            // An empty name is refused, so the structure keeps its previous one.
            if (name.isEmpty()) return false;
            structure->setName(name.toStdString());
            // A rename returns here and skips the display refresh that the visibility, colour and
            // opacity edits go through below.
            emit dataChanged(index, index);
            return true;
        }
        default:
            return false;
    }
    if (changed) m_widget.refreshDisplay(true);
    emit dataChanged(index, index);
    return true;
}

// Just the name is edited in place. Visibility, opacity and colour are changed through the click
// handler instead, so their cells must not open an editor.
Qt::ItemFlags StructuresViewWidget::CustomModel::flags(QModelIndex const& index) const {
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == NameColumn) flags |= Qt::ItemIsEditable;
    return flags;
}

// ---- sort proxy --------------------------------------------------------------------------------

void StructuresViewWidget::CustomSortModel::growOrder(int row) const {
    while (int(order.size()) <= row) order.push_back(int(order.size()));
}

// Compares ranks from the order vector, indexed by source row, and ignores the column and the cell
// contents. The comparison is inverted, so under a descending sort the smaller rank comes first.
// Missing ranks are filled in beforehand with the row's own number, so rows never moved keep their
// source order.
bool StructuresViewWidget::CustomSortModel::lessThan(QModelIndex const& left,
                                                     QModelIndex const& right) const {
    int const a = left.row();
    int const b = right.row();
    growOrder(std::max(a, b));
    return order[std::size_t(a)] > order[std::size_t(b)];
}

// ---- delegate ----------------------------------------------------------------------------------

StructuresViewWidget::CustomDelegate::CustomDelegate(StructuresViewWidget& widget) : m_widget(widget) {}

// Defined here rather than inline so that the members are destroyed where their types are
// complete.
StructuresViewWidget::CustomDelegate::~CustomDelegate() = default;

// Rebuilds both icons when the product of device pixel ratio and interface scaling changes, and
// otherwise returns at once, since this runs for each painted cell.
void StructuresViewWidget::CustomDelegate::updatePixmaps() const {
    double const ratio = QtHelpers::devicePixelRatio() * QtHelpers::customUiScaling();
    if (ratio == m_pixelRatio) return;
    QWindow* window = nullptr;
    // Walks up the parents until one has a native window, because a child widget usually has none.
    // The result stays null if no ancestor has one yet.
    for (QWidget const* w = &m_widget; w && !window; w = w->parentWidget()) window = w->windowHandle();
    int const size = int(32.0 * QtHelpers::customUiScaling());
    m_visiblePixmap = QtHelpers::generateMultiSizeIcon("IconDataVisible.png")
                          .pixmap(window, QSize(size, size), QIcon::Normal, QIcon::Off);
    m_hiddenPixmap = QtHelpers::generateMultiSizeIcon("IconDataHidden.png")
                         .pixmap(window, QSize(size, size), QIcon::Normal, QIcon::Off);
    // Stored last, as the mark that both pixmaps match this ratio.
    m_pixelRatio = ratio;
}

void StructuresViewWidget::CustomDelegate::paint(QPainter* painter, QStyleOptionViewItem const& option,
                                                 QModelIndex const& index) const {
    updatePixmaps();
    // The index handed to the delegate belongs to the proxy, while thumbnails are cached by source
    // row. Moving a row in the table therefore leaves its cached image valid.
    int const sourceRow = m_widget.sourceRowOf(index.row());
    // The base class paints the background and selection first, so the icon or thumbnail lies on
    // top of them.
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() == VisibilityColumn) {
        QVariant const visible = index.data(Qt::DecorationRole);
        QPixmap const& pixmap =
            visible.canConvert<bool>() && visible.toBool() ? m_visiblePixmap : m_hiddenPixmap;
        // Pixmap sizes are in device pixels but the cell rectangle is in logical ones. A 64 pixel
        // wide pixmap at ratio 2 covers 32 logical pixels, so half of it, 16, is subtracted from
        // the centre.
        double const d = pixmap.devicePixelRatio() > 0 ? pixmap.devicePixelRatio() : 1.0;
        int const w = qRound(pixmap.width() / (2.0 * d));
        int const h = qRound(pixmap.height() / (2.0 * d));
        QPoint const centre = option.rect.center();
        painter->drawPixmap(centre.x() - w, centre.y() - h, pixmap);
    } else if (index.column() == ThumbnailColumn) {
        paintThumbnail(painter, option.rect, sourceRow);
    }
}

// Draws the cached image if there is one, and otherwise renders the label map with just this
// structure's label visible and caches the result. A null cache entry means "render at the next
// paint", which is how the other methods request a refresh.
void StructuresViewWidget::CustomDelegate::paintThumbnail(QPainter* painter, QRect const& rect,
                                                          int sourceRow) const {
    if (sourceRow < 0) return;
    if (int(thumbnails.size()) <= sourceRow) thumbnails.resize(std::size_t(sourceRow) + 1);
    // This reference is written at the end of the function, so the cache must not be resized or
    // cleared in between.
    auto& cached = thumbnails[std::size_t(sourceRow)];
    if (cached) {
        painter->drawImage(rect, *cached);
        return;
    }
    Structure* structure = m_widget.m_model->structureAt(sourceRow);
    if (!structure) return;
    LabelDataComponent& component = labelComponentOf(structure->labelMap());
    // A full copy, needed to put the configurations back exactly as they were. With labels 1, 2
    // and 3 and a structure of label 2, the second copy has 1 and 3 hidden in 2D while label 2
    // keeps its own setting.
    std::map<int, LabelDataComponent::LabelConfig> const kept = component.getLabelConfigs();
    std::map<int, LabelDataComponent::LabelConfig> alone = kept;
    for (auto& [value, config] : alone)
        if (value != structure->labelValue()) config.visible2d = false;
    // The configurations are swapped only for the rendering: nobody is told, and the previous
    // block of the component's signal is restored afterwards.
    bool const wasBlocked = component.changedSignal.setBlocked(true);
    component.setLabelConfigs(alone);
    std::unique_ptr<QImage> image = ThumbnailManager::instance().renderThumbnail(
        &structure->labelMap(), rect.size(), {0.f, 0.f, 0.f, 0.f});
    // Restored before the result is checked, so a failed rendering cannot leave the other labels
    // hidden. The signal is unblocked after that, or listeners would hear of the swap.
    component.setLabelConfigs(kept);
    component.changedSignal.setBlocked(wasBlocked);
    // A failed rendering is not cached, so the next paint tries again.
    if (!image) return;
    painter->drawImage(rect, *image);
    cached = std::move(image);
}

// ---- widget ------------------------------------------------------------------------------------

StructuresViewWidget::StructuresViewWidget(DisplayWidgetMulti* displayWidget,
                                           StructuresViewAlgorithm* algorithm, QWidget* parent)
    : QTableView(parent),
      m_displayWidget(displayWidget),
      m_model(std::make_unique<CustomModel>(*this)),
      m_sortModel(std::make_unique<CustomSortModel>()),
      m_delegate(std::make_unique<CustomDelegate>(*this)),
      m_algorithm(algorithm) {
    // The models must be in place before the headers are configured below: a header has no
    // sections until a model supplies columns, and the per-column calls need existing sections.
    m_sortModel->setSourceModel(m_model.get());
    setModel(m_sortModel.get());
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSortingEnabled(true);
    // The view does not take ownership of a delegate, so the widget keeps it and must release it
    // in its destructor.
    setItemDelegateForColumn(VisibilityColumn, m_delegate.get());
    setItemDelegateForColumn(ThumbnailColumn, m_delegate.get());

    // Used for both the row height and the two fixed columns, which makes the icon and thumbnail
    // cells square.
    int const s = int(50.0 * QtHelpers::customUiScaling());
    verticalHeader()->setDefaultSectionSize(s);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->hide();
    for (int column : {VisibilityColumn, ThumbnailColumn}) {
        horizontalHeader()->resizeSection(column, s);
        horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
    }
    horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(OpacityColumn, QHeaderView::ResizeToContents);
    horizontalHeader()->setSectionResizeMode(ColorColumn, QHeaderView::ResizeToContents);

    auto* up = new QAction(QtHelpers::generateMultiSizeIcon("IconArrowUp.png"), tr("Move Up"), this);
    auto* down = new QAction(QtHelpers::generateMultiSizeIcon("IconArrowDown.png"), tr("Move Down"), this);
    connect(up, &QAction::triggered, this, &StructuresViewWidget::moveSelectedLabelUp);
    connect(down, &QAction::triggered, this, &StructuresViewWidget::moveSelectedLabelDown);
    addAction(up);
    addAction(down);
    connect(this, &QAbstractItemView::clicked, this, &StructuresViewWidget::onClicked);
}

// The table lets go of the proxy before anything is destroyed, and the proxy goes before the
// source model it refers to. The model and the delegate hold references to this widget, so they
// must not outlive it.
StructuresViewWidget::~StructuresViewWidget() {
    setModel(nullptr);
    m_delegate.reset();
    m_sortModel.reset();
    m_model.reset();
}

// Returns -1 for a proxy row that does not exist, because mapping an invalid index gives an
// invalid index.
int StructuresViewWidget::sourceRowOf(int proxyRow) const {
    return m_sortModel->mapToSource(m_sortModel->index(proxyRow, 0)).row();
}

// Returns -1 unless exactly one row is selected. The result is a proxy row.
int StructuresViewWidget::selectedProxyRow() const {
    QModelIndexList const rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.size() == 1 ? rows.front().row() : -1;
}

// Connects once to each distinct image, however many structures share its label map; a second
// connection would repeat the thumbnail refresh. The list holds weak pointers, so following an
// image does not keep it alive, and expired entries are dropped on the way.
void StructuresViewWidget::followImageOf(Structure* structure) {
    std::shared_ptr<SharedImage> const image = structure->labelMap().getShared(-1);
    if (!image) return;
    m_followedImages.erase(std::remove_if(m_followedImages.begin(), m_followedImages.end(),
                                          [](auto const& followed) { return followed.expired(); }),
                           m_followedImages.end());
    for (auto const& followed : m_followedImages)
        if (followed.lock() == image) return;
    m_followedImages.push_back(image);
    // The handler captures a plain pointer because a shared one would make the image own itself
    // through its signal. It serves as a key for comparison.
    SharedImage const* key = image.get();
    image->changedSignal.connect(this, [this, key](SharedImage const*) { refreshThumbnailsOfLabelMap(key); });
}

// Thumbnails are cached by row number, so once rows may have been added or removed the whole cache
// has to go along with the model's state.
void StructuresViewWidget::resetModel() {
    m_model->reset();
    refreshAllThumbnails();
}

// Switches the table to another view or, with null, empties it. The previous view is still
// accessed here to disconnect from it, so it must be alive when this is called.
void StructuresViewWidget::setStructuresView(StructuresView* view) {
    if (m_structuresView) {
        m_structuresView->structureAdded.disconnect(this);
        m_structuresView->structureRemoved.disconnect(this);
        m_structuresView->structureChanged.disconnect(this);
    }
    m_structuresView = view;
    if (!view) {
        resetModel();
        return;
    }
    for (Structure* structure : view->structures()) followImageOf(structure);
    view->structureAdded.connect(this, [this](Structure* structure) {
        // The new structure may bring a label map whose image is not followed yet.
        followImageOf(structure);
        resetModel();
    });
    view->structureRemoved.connect(this, [this](Structure*) { resetModel(); });
    view->structureChanged.connect(this, [this](Structure*) {
        // Edits made in the table keep the selection and the open editor.
        if (!m_settingData) resetModel();
    });
    resetModel();
}

// Drops the cached thumbnails of the structures whose label map currently holds this image.
// Structures sharing the label map are all affected, and rows without a cached thumbnail need no
// work.
void StructuresViewWidget::refreshThumbnailsOfLabelMap(SharedImage const* image) {
    auto& thumbnails = m_delegate->thumbnails;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (row >= int(thumbnails.size()) || !thumbnails[std::size_t(row)]) continue;
        Structure* structure = m_model->structureAt(row);
        if (structure && structure->labelMap().get(-1) == image) thumbnails[std::size_t(row)].reset();
    }
    update();
}

void StructuresViewWidget::refreshAllThumbnails() {
    m_delegate->thumbnails.clear();
    update();
}

void StructuresViewWidget::resetSorting() {
    m_sortModel->order.clear();
    update();
}

// Moves the selected row by swapping its rank with that of the row at the target position; the
// structures themselves keep their order in the view. Nothing happens without a selection or at
// either end of the table.
void StructuresViewWidget::moveSelected(int offset) {
    int const row = selectedProxyRow();
    if (row < 0) return;
    int const target = row + offset;
    if (target < 0 || target >= m_sortModel->rowCount()) return;
    int const a = sourceRowOf(row);
    int const b = sourceRowOf(target);
    // Both ranks must exist before the swap indexes them. With ranks 0, 1, 2, moving source row 1
    // past source row 0 gives 1, 0, 2.
    m_sortModel->growOrder(std::max(a, b));
    std::swap(m_sortModel->order[std::size_t(a)], m_sortModel->order[std::size_t(b)]);
    // Makes the proxy sort again with the new ranks. The selection follows the moved structure, so
    // repeated moves carry on with the same one.
    m_sortModel->invalidate();
    scrollTo(m_sortModel->index(target, 0), QAbstractItemView::EnsureVisible);
}

void StructuresViewWidget::moveSelectedLabelUp() {
    moveSelected(-1);
}

void StructuresViewWidget::moveSelectedLabelDown() {
    moveSelected(1);
}

// The flag adds an explicit update of the first 3D view, if it is showing a volume view; the
// display widget itself is updated either way. Without a display widget this does nothing.
void StructuresViewWidget::refreshDisplay(bool volume) {
    if (!m_displayWidget) return;
    if (volume && m_displayWidget->view3D(0))
        if (auto* view = dynamic_cast<GlVolumeView*>(m_displayWidget->view3D(0)->glView())) view->update();
    m_displayWidget->update();
}

// Toggles visibility directly and opens popups for opacity and colour. Values go through the
// proxy's setData, so they pass the same checks and refresh as any other edit. A click on a
// thumbnail discards its cached image.
void StructuresViewWidget::onClicked(QModelIndex const& proxyIndex) {
    if (!proxyIndex.isValid()) return;
    int const sourceRow = sourceRowOf(proxyIndex.row());
    auto dropThumbnail = [this, sourceRow] {
        auto& thumbnails = m_delegate->thumbnails;
        if (sourceRow >= 0 && sourceRow < int(thumbnails.size())) thumbnails[std::size_t(sourceRow)].reset();
    };
    switch (proxyIndex.column()) {
        case VisibilityColumn: {
            QVariant const current = m_sortModel->data(proxyIndex, Qt::EditRole);
            // A cell that yields no boolean counts as hidden, so the click makes it visible.
            m_sortModel->setData(proxyIndex, current.canConvert<bool>() ? !current.toBool() : true,
                                 Qt::EditRole);
            break;
        }
        case ThumbnailColumn:
            dropThumbnail();
            break;
        case OpacityColumn: {
            QVariant const current = m_sortModel->data(proxyIndex, Qt::EditRole);
            bool ok = false;
            float const opacity = current.toFloat(&ok);
            QDialog dialog(this, Qt::Popup);
            auto* layout = new QVBoxLayout(&dialog);
            auto* slider = new QSlider(Qt::Horizontal);
            slider->setRange(0, 100);
            // Set before the signal is connected below, so presetting the slider does not write a
            // rounded opacity back to the structure.
            slider->setValue(int(std::lround(100.0f * (ok ? opacity : 0.0f))));
            slider->setObjectName("opacitySlider");
            layout->addWidget(slider);
            // A persistent index follows the row if the table is sorted again while the popup is
            // open, and turns invalid if the model is reset. The handler checks for that instead
            // of writing to the wrong structure.
            QPersistentModelIndex const index(proxyIndex);
            connect(slider, &QSlider::valueChanged, &dialog, [this, index](int v) {
                if (index.isValid()) m_sortModel->setData(index, float(v) / 100.0f, Qt::EditRole);
            });
            // Runs until the popup closes, with edits applied live meanwhile. That is why the
            // dialog can live on the stack.
            runPopup(dialog, 0);
            break;
        }
        case ColorColumn: {
            QVariant const current = m_sortModel->data(proxyIndex, Qt::EditRole);
            QColor color;
            if (current.canConvert<QVariantMap>()) color = current.toMap().value("color").value<QColor>();
            QDialog dialog(this, Qt::Popup);
            dialog.setProperty("isFloating", true);
            auto* layout = new QVBoxLayout(&dialog);
            auto* picker = new ColorPickerWidget;
            // Opacity has its own column, and the model ignores the alpha of a picked colour.
            picker->showOpacitySlider(false);
            picker->setColor(color);
            layout->addWidget(picker);
            QPersistentModelIndex const index(proxyIndex);
            connect(picker, &ColorPickerWidget::colorChanged, &dialog, [this, index](QColor c) {
                if (index.isValid()) m_sortModel->setData(index, c, Qt::EditRole);
            });
            runPopup(dialog, 40);
            // The cached image still shows the old colour. It is dropped once, after the popup has
            // closed, rather than for each intermediate colour.
            dropThumbnail();
            break;
        }
        default:
            break;
    }
}

void StructuresViewWidget::contextMenuEvent(QContextMenuEvent* event) {
    showContextMenu(event->pos(), event->globalPos());
    event->accept();
}

// Opens the menu if the position lies on a row, but the actions apply to the selected row. The
// position is in viewport coordinates, as rowAt expects.
void StructuresViewWidget::showContextMenu(QPoint const& position, QPoint const& globalPosition) {
    if (rowAt(position.y()) < 0) return;
    int const row = selectedProxyRow();
    if (row < 0) return;
    Structure* structure = m_model->structureAt(sourceRowOf(row));
    if (!structure) return;
    GUI::Menu menu;
    menu.addAction(m_editStructureText.toStdString(),
                   [this, structure] { emit editStructureSignal(structure); });
    menu.addAction(m_deleteStructureText.toStdString(), [this] { removeSelected(); });
    menu.addAction(m_showStatisticsText.toStdString(), [this, structure] { createStatsDialog(structure); });
    GUI::Dialogs::instance().execMenu(menu, globalPosition, this);
}

// After confirmation, removes the label's configuration and then clears its voxels, so that no
// voxel keeps a value without a label.
void StructuresViewWidget::removeSelected() {
    int const row = selectedProxyRow();
    if (row < 0) return;
    Structure* structure = m_model->structureAt(sourceRowOf(row));
    if (!structure) return;
    bool const yes =
        GUI::Dialogs::instance().question(this, tr("Confirm Deletion of Structure").toStdString(),
                                          tr("Really delete the following structure: '%1'?")
                                              .arg(QString::fromStdString(structure->name()))
                                              .toStdString());
    if (yes) {
        // The structure goes with its label configuration: read everything needed first.
        SharedImageSet& labelMap = structure->labelMap();
        // Both this value and the label map reference are taken before the removal, after which
        // the structure pointer must not be used.
        int const value = structure->labelValue();
        labelComponentOf(labelMap).removeLabel(value);
        // Handles label maps with 8-bit unsigned voxels. Removing label 3 turns the voxels 0, 3,
        // 5, 3 into 0, 0, 5, 0, leaving the other structures untouched.
        if (auto* voxels = dynamic_cast<TypedImage<unsigned char>*>(labelMap.mem(-1))) {
            unsigned char* data = voxels->pointer();
            std::uint64_t const count = voxels->elementCount();
            for (std::uint64_t i = 0; i < count; ++i)
                if (data[i] == value) data[i] = 0;
            // Direct writes through the pointer go unnoticed by the image, so it has to be told
            // that its memory content has changed.
            labelMap.get(-1)->setDirtyMem();
        }
    }
    refreshDisplay(true);
}

// Computes the statistics once and shows them as a two-column table in a modal dialog. Does
// nothing without a structure or an algorithm.
void StructuresViewWidget::createStatsDialog(Structure const* structure) {
    if (!structure || !m_algorithm) return;
    StructureStatistics const statistics = m_algorithm->computeStatistics(*structure);
    QDialog dialog(this);
    auto* layout = new QVBoxLayout(&dialog);
    auto* table = new QTableWidget(this);
    // Adding the table to the layout hands it to the dialog, so it is destroyed with the dialog
    // and not kept by this widget.
    layout->addWidget(table);
    table->setColumnCount(2);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    // Three significant digits per coordinate, so 1234.5 reads "1.23e+03".
    auto vector = [](Eigen::Vector3d const& v) {
        return QString::number(v.x(), 'g', 3) + ", " + QString::number(v.y(), 'g', 3) + ", " +
               QString::number(v.z(), 'g', 3);
    };
    std::vector<std::pair<QString, QString>> rows;
    rows.emplace_back(statistics.is3d ? "Voxel Count" : "Pixel Count",
                      QString::number(double(statistics.voxelCount), 'g', 5));
    // A count of zero or less leaves the row out instead of showing it.
    if (statistics.connectedComponents > 0)
        rows.emplace_back("Connected components count",
                          QString::number(double(statistics.connectedComponents), 'g', 3));
    rows.emplace_back(statistics.is3d ? "Volume (mm³)" : "Surface (mm²)",
                      QString::number(statistics.volume, 'g', 3));
    // The bounding box rows apply to volumes. A 2-D structure ends up with two rows, or three when
    // the component count is listed.
    if (statistics.is3d) {
        rows.emplace_back("Bounding Box Extent (mm, mm, mm)", vector(statistics.extent));
        rows.emplace_back("Bounding Box Center (mm, mm, mm)", vector(statistics.center));
    }
    // One table row per filled row: a 2-D structure keeps its surface row.
    table->setRowCount(int(rows.size()));
    for (int i = 0; i < int(rows.size()); ++i) {
        table->setItem(i, 0, new QTableWidgetItem(rows[std::size_t(i)].first));
        table->setItem(i, 1, new QTableWidgetItem(rows[std::size_t(i)].second));
    }
    // The two stretched columns share the dialog's width: it is made wide enough for the longest
    // row title, so that the titles read whole and tell the rows apart.
    QtHelpers::fitDialogToTable(dialog, *table);
    GUI::Dialogs::instance().execDialog(dialog);
}

}  // namespace Kalvenor::Seg
