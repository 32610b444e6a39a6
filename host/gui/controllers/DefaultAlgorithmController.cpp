#include "host/gui/controllers/DefaultAlgorithmController.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <memory>
#include <optional>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/image/FrameUndo.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/Data.h"
#include "host/gui/controllers/ParameterEditor.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/window/MainWindowBase.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "GUI.DefaultAlgorithmController";

std::optional<std::string> attributeOf(Properties::Param const& param, char const* key) {
    for (auto const& attribute : param.attributes)
        if (attribute.key == key) return attribute.text;
    return std::nullopt;
}

}  // namespace

DefaultAlgorithmController::DefaultAlgorithmController(Algorithm* algorithm, QString const& title,
                                                       bool firstFlag, bool editsInPlace, QWidget* parent)
    : QWidget(parent),
      AlgorithmController(algorithm),
      m_title(title),
      m_firstFlag(firstFlag),
      m_editsInPlace(editsInPlace),
      m_undo(std::make_unique<FrameUndo>()) {
    if (m_title.isEmpty() && algorithm) m_title = QString::fromStdString(algorithm->factoryInfo().name);
    setWindowTitle(m_title);
    buildForm();
}

DefaultAlgorithmController::~DefaultAlgorithmController() {
    // The editors' widgets report edits to this panel: they go while the panel is whole.
    for (auto& entry : m_rows) delete entry.second.editor->widget();
}

void DefaultAlgorithmController::buildForm() {
    m_layout = new QVBoxLayout(this);
    m_form = new QFormLayout;
    m_layout->addLayout(m_form);
    syncRows(algorithmConfiguration());
    m_computeButton = new QPushButton(tr("Compute"), this);
    m_computeButton->setObjectName("pushButtonCompute");
    m_computeButton->setEnabled(algorithm() != nullptr);
    connect(m_computeButton, &QPushButton::clicked, this, [this] { onCompute(); });
    m_layout->addWidget(m_computeButton);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setWordWrap(true);
    m_layout->addWidget(m_statusLabel);
}

void DefaultAlgorithmController::syncRows(Properties const& configuration) {
    std::vector<std::string> keys;
    for (auto const& param : configuration.params()) keys.push_back(param.key);
    if (keys == m_keys) return;
    for (std::size_t index = m_keys.size(); index-- > 0;) {
        if (std::find(keys.begin(), keys.end(), m_keys[index]) != keys.end()) continue;
        // The edit that removes a setting may come from a widget of this row: the widgets go once
        // their signal has returned.
        QFormLayout::TakeRowResult const taken = m_form->takeRow(int(index));
        for (QLayoutItem* item : {taken.labelItem, taken.fieldItem}) {
            if (item && item->widget()) item->widget()->deleteLater();
            delete item;
        }
        m_rows.erase(m_keys[index]);
        m_keys.erase(m_keys.begin() + long(index));
    }
    int index = 0;
    for (auto const& param : configuration.params()) {
        if (m_rows.count(param.key) == 0) addRow(index, param);
        ++index;
    }
}

void DefaultAlgorithmController::addRow(int index, Properties::Param const& param) {
    std::string const key = param.key;
    Row row;
    row.editor = std::make_unique<ParameterEditor>(param, this, [this, key] { onParameterChanged(key); });
    row.label = QString::fromStdString(attributeOf(param, "label").value_or(key));
    QWidget* widget = row.editor->widget();
    widget->setObjectName(QString::fromStdString(key));
    if (QToolButton* browse = row.editor->browseButton())
        connect(browse, &QToolButton::clicked, this, [this, key] { chooseSaveFile(key); });
    row.editor->show(param.value);
    m_form->insertRow(index, row.label, widget);
    m_keys.insert(m_keys.begin() + index, key);
    m_rows[key] = std::move(row);
}

std::string DefaultAlgorithmController::readValue(Row const& row, Properties::Param& param) const {
    return row.editor->read(param.value);
}

Properties DefaultAlgorithmController::algorithmConfiguration() const {
    Properties properties;
    if (algorithm()) algorithm()->configuration(&properties);
    return properties;
}

QWidget* DefaultAlgorithmController::parameterWidget(std::string const& key) const {
    auto it = m_rows.find(key);
    return it == m_rows.end() ? nullptr : it->second.editor->widget();
}

Properties DefaultAlgorithmController::formProperties() const {
    Properties properties = algorithmConfiguration();
    Properties form(properties.name());
    for (auto param : properties.params()) {
        // A value that cannot be read keeps the algorithm's; `onCompute` does not get this far then.
        if (auto it = m_rows.find(param.key); it != m_rows.end()) {
            Properties::Param edited = param;
            if (readValue(it->second, edited).empty()) param = edited;
        }
        std::visit([&](auto const& value) { form.setParam(param.key, value); }, param.value);
    }
    return form;
}

std::string DefaultAlgorithmController::formProblem() const {
    Properties const configuration = algorithmConfiguration();
    for (std::string const& key : m_keys) {
        Properties::Param const* current = configuration.find(key);
        if (!current) continue;
        Properties::Param param = *current;
        Row const& row = m_rows.at(key);
        if (std::string problem = readValue(row, param); !problem.empty())
            return row.label.toStdString() + ": " + problem;
    }
    return {};
}

void DefaultAlgorithmController::reportProblem(std::string const& problem) {
    m_statusLabel->setText(QString::fromStdString(problem));
}

void DefaultAlgorithmController::onParameterChanged(std::string const& key) {
    auto it = m_rows.find(key);
    if (!algorithm() || it == m_rows.end()) return;
    Properties const configuration = algorithmConfiguration();
    auto const* current = configuration.find(key);
    if (!current) return;
    Properties::Param param = *current;
    Row const& row = it->second;
    std::string const problem = readValue(row, param);
    row.editor->setProblem(problem);
    if (!problem.empty()) {
        reportProblem(row.label.toStdString() + ": " + problem);
        return;
    }
    // The whole form goes in: an algorithm may read settings together (lists of equal length), and
    // one given alone would lose the others.
    Properties const form = formProperties();
    algorithm()->configure(&form);
    // A switch may offer further settings, or take some away.
    Properties const after = algorithmConfiguration();
    syncRows(after);
    if (formProblem().empty()) reportProblem({});
}

void DefaultAlgorithmController::updatePropertiesWidget() {
    Properties const configuration = algorithmConfiguration();
    syncRows(configuration);
    for (auto const& param : configuration.params()) {
        auto it = m_rows.find(param.key);
        if (it != m_rows.end()) it->second.editor->show(param.value);
    }
}

void DefaultAlgorithmController::onCompute() {
    Algorithm* const target = algorithm();
    if (!target) return;
    if (std::string const problem = formProblem(); !problem.empty()) {
        // Refused as the command line refuses a setting it cannot take: nothing runs.
        target->setStatus(2);
        KALVENOR_LOG(Log::Error, kCategory, m_title.toStdString() + " not run: " + problem);
        reportProblem(tr("Not run: %1").arg(QString::fromStdString(problem)).toStdString());
        return;
    }
    std::optional<OwningDataList> result;
    keepFramesBeforeRun();
    AlgorithmUtils::FinishedLine finished;
    {
        std::unique_ptr<Progress> progress =
            GUI::Dialogs::instance().progressDialog(this, m_title.toStdString());
        // The run keeps the GUI thread, and an algorithm may report nothing for long, or nothing at
        // all: the run is reported before it starts, so that its dialog shows at once.
        Progress::Task run(progress.get(), 0, tr("Computing %1...").arg(m_title).toStdString());
        run.setCurrentStep(0);
        result = AlgorithmUtils::execute(*target, formProperties(), progress.get());
        run.end();
        // Cancel clicked after the algorithm's last check: it finished, but the user asked for
        // nothing. What it made is not added (an algorithm that edits in place has done its edit).
        if (result && !m_editsInPlace && progress && progress->wasCanceled()) {
            result.reset();
            target->setStatus(AlgorithmUtils::kCancelledStatus);
            AlgorithmUtils::logCancelled(*target);
        }
        target->setProgress(nullptr);  // the dialog's sink goes away here
    }
    // A failed run writes nothing; what an earlier run left to take back stays so.
    if (!result) {
        m_undo->discardKept();
        m_statusLabel->setText(target->status() == AlgorithmUtils::kCancelledStatus
                                   ? tr("Cancelled")
                                   : tr("Failed (status %1)").arg(target->status()));
        return;
    }
    m_statusLabel->setText(tr("Done"));
    finished.close(*target);
    if (m_editsInPlace) {
        m_undo->keepChanged();
        if (MainWindowBase* window = mainWindow()) window->undoHistoryChanged();
        return;
    }
    OwningDataList output = postprocessOutput(std::move(*result));
    if (m_outputHandler) {
        m_outputHandler(std::move(output));
        return;
    }
    // Outputs not yet taken stay; the new ones are appended.
    for (auto& item : output.extractAll()) m_output.add(std::move(item));
}

void DefaultAlgorithmController::keepFramesBeforeRun() {
    Algorithm const* target = algorithm();
    // Data an algorithm outlives may go while the panel stays: its frames are not kept.
    if (!m_editsInPlace || !target || target->survivesDataDeletion()) return;
    for (Data* data : target->input().getAll(0))
        if (auto* set = dynamic_cast<SharedImageSet*>(data)) m_undo->keep(*set, set->focusedIndex());
}

bool DefaultAlgorithmController::canUndo() const {
    return m_undo->canUndo();
}

bool DefaultAlgorithmController::undo() {
    return m_undo->undo();
}

OwningDataList DefaultAlgorithmController::takeOutput() {
    return std::move(m_output);
}

QString DefaultAlgorithmController::statusText() const {
    return m_statusLabel->text();
}

void DefaultAlgorithmController::chooseSaveFile(std::string const& key) {
    auto it = m_rows.find(key);
    Properties const configuration = algorithmConfiguration();
    auto const* param = configuration.find(key);
    if (it == m_rows.end() || it->second.editor->kind() != ParameterEditor::Kind::SaveFile || !param) return;
    QString const caption = QString::fromStdString(attributeOf(*param, "label").value_or(key));
    QString const filter = QString::fromStdString(attributeOf(*param, "filter").value_or(""));
    std::string const path =
        GUI::Dialogs::instance().getSaveFileName(this, caption.toStdString(), filter.toStdString());
    if (path.empty()) return;
    it->second.editor->lineEdit()->setText(QString::fromStdString(path));
    onParameterChanged(key);
}

}  // namespace Kalvenor
