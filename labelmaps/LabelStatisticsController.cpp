#include "labelmaps/LabelStatisticsController.h"

#include <QAbstractScrollArea>
#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "host/gui/services/Dialogs.h"
#include "host/gui/services/QtHelpers.h"
#include "labelmaps/LabelStatisticsAlgorithm.h"

namespace Kalvenor {

namespace {

/// The statistics table with a button that copies the CSV text it was built from.
class CsvDialog : public QDialog {
    Q_OBJECT

public:
    explicit CsvDialog(std::string csvText)
        : QDialog(nullptr, Qt::WindowFlags()), m_csvText(std::move(csvText)) {}

public slots:
    /// The text up to its first NUL byte, as the clipboard's text holds it.
    void copyToClipboard() const {
        GUI::Dialogs::instance().setClipboardText(m_csvText.substr(0, m_csvText.find('\0')));
    }

public:
    std::string const& csvText() const { return m_csvText; }

private:
    std::string m_csvText;
};

QString utf8(std::string const& text) {
    return QString::fromUtf8(text.data(), int(text.size()));
}

/// Header cells title the columns (the corner cell is not used); every further line is a row titled
/// by its first cell. Cells beyond the header's columns are not shown.
void fill(QTableWidget& table, std::string const& csvText) {
    LabelStatisticsTable::Rows const lines = LabelStatisticsTable::parseCsv(csvText);
    if (lines.empty()) return;
    std::vector<std::string> const& header = lines.front();
    table.setColumnCount(int(header.size()) - 1);
    for (std::size_t k = 1; k < header.size(); ++k)
        table.setHorizontalHeaderItem(int(k) - 1, new QTableWidgetItem(utf8(header[k])));
    for (std::size_t r = 1; r < lines.size(); ++r) {
        int const row = int(r) - 1;
        table.insertRow(row);
        std::vector<std::string> const& cells = lines[r];
        for (std::size_t k = 0; k < cells.size(); ++k) {
            auto* item = new QTableWidgetItem(utf8(cells[k]));
            item->setData(Qt::TextAlignmentRole, int(Qt::AlignRight));
            if (k == 0)
                table.setVerticalHeaderItem(row, item);
            else
                table.setItem(row, int(k) - 1, item);
        }
    }
}

}  // namespace

LabelStatisticsController::LabelStatisticsController(LabelStatisticsAlgorithm* algorithm)
    : DefaultAlgorithmController(algorithm, QString(), true, false) {}

LabelStatisticsController::~LabelStatisticsController() = default;

void LabelStatisticsController::onCompute() {
    DefaultAlgorithmController::onCompute();
    auto* statistics = dynamic_cast<LabelStatisticsAlgorithm*>(algorithm());
    if (!statistics || statistics->status() != 0) return;
    if (statistics->csvFileFailed())
        GUI::Dialogs::instance().warning(this, "Label Statistics",
                                         "Could not open CSV path: " + statistics->csvPath.value());

    CsvDialog dialog(statistics->csvText());
    dialog.setWindowTitle("Label Statistics");
    auto* table = new QTableWidget(0, 0);
    table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A table wider than the screen allows scrolls sideways rather than cutting its columns.
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* button = new QPushButton("Copy CSV to Clipboard");
    connect(button, &QPushButton::clicked, &dialog, &CsvDialog::copyToClipboard);
    fill(*table, dialog.csvText());
    // Each column as wide as its title and its widest value, so that every number reads whole;
    // the table, and with it the dialog, then takes the columns' width.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    auto* layout = new QVBoxLayout;
    layout->addWidget(table);
    layout->addWidget(button);
    dialog.setLayout(layout);
    // As large as the table needs, as far as the screen allows.
    QtHelpers::fitDialogToTable(dialog, *table);
    GUI::Dialogs::instance().execDialog(dialog);
}

}  // namespace Kalvenor

#include "LabelStatisticsController.moc"
