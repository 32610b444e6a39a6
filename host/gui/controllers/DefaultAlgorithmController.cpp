#include "host/gui/controllers/DefaultAlgorithmController.h"

#include "host/core/progress/Progress.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/model/Data.h"
#include "host/gui/services/Dialogs.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

namespace Kalvenor {

namespace {

using PropertiesDetail::Value;

template <typename T>
constexpr bool isIntegerType = std::is_integral_v<T> && !std::is_same_v<T, bool>;

bool holdsInteger(Value const& value) {
    return std::visit([](auto const& v) { return isIntegerType<std::decay_t<decltype(v)>>; }, value);
}

bool holdsReal(Value const& value) {
    return std::visit([](auto const& v) { return std::is_floating_point_v<std::decay_t<decltype(v)>>; }, value);
}

double numberOf(Value const& value) {
    return std::visit(
        [](auto const& v) -> double {
            using T = std::decay_t<decltype(v)>;
            if constexpr (isIntegerType<T> || std::is_floating_point_v<T>)
                return static_cast<double>(v);
            else
                return 0.0;
        },
        value);
}

/// `number` stored in the alternative `like` holds; integers round to nearest and clamp to the
/// type's range.
Value numberAs(Value const& like, double number) {
    return std::visit(
        [number](auto const& v) -> Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (isIntegerType<T>) {
                double const low = static_cast<double>(std::numeric_limits<T>::lowest());
                double const high = static_cast<double>(std::numeric_limits<T>::max());
                double const rounded = std::round(std::clamp(number, low, high));
                // The double nearest to a 64-bit maximum lies above it; stay inside the range.
                if (rounded >= high) return std::numeric_limits<T>::max();
                return static_cast<T>(rounded);
            } else if constexpr (std::is_floating_point_v<T>) {
                return static_cast<T>(number);
            } else {
                return v;
            }
        },
        like);
}

std::optional<std::string> attributeOf(Properties::Param const& param, char const* key) {
    for (auto const& attribute : param.attributes)
        if (attribute.key == key) return attribute.text;
    return std::nullopt;
}

std::optional<double> numberAttribute(Properties::Param const& param, char const* key) {
    auto text = attributeOf(param, key);
    if (!text) return std::nullopt;
    bool ok = false;
    double number = QString::fromStdString(*text).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

QStringList choicesOf(Properties::Param const& param) {
    QStringList choices;
    if (auto values = attributeOf(param, "values"))
        for (auto const& choice : QString::fromStdString(*values).split(',')) choices << choice.trimmed();
    return choices;
}

/// Enough decimals to show the step.
int decimalsFor(std::optional<double> step) {
    if (!step || *step <= 0.0 || *step >= 1.0) return 2;
    return std::clamp(static_cast<int>(std::ceil(-std::log10(*step))) + 1, 2, 8);
}

}  // namespace

DefaultAlgorithmController::DefaultAlgorithmController(Algorithm* algorithm, QString const& title, bool firstFlag,
                                                       bool editsInPlace, QWidget* parent)
    : QWidget(parent), AlgorithmController(algorithm), m_title(title), m_firstFlag(firstFlag),
      m_editsInPlace(editsInPlace) {
    if (m_title.isEmpty() && algorithm) m_title = QString::fromStdString(algorithm->factoryInfo().name);
    setWindowTitle(m_title);
    buildForm();
}

DefaultAlgorithmController::~DefaultAlgorithmController() = default;

void DefaultAlgorithmController::buildForm() {
    m_layout = new QVBoxLayout(this);
    m_form = new QFormLayout;
    m_layout->addLayout(m_form);
    Properties const configuration = algorithmConfiguration();
    for (auto const& param : configuration.params()) {
        Editor editor = createEditor(param);
        auto label = attributeOf(param, "label").value_or(param.key);
        m_form->addRow(QString::fromStdString(label), editor.widget);
        m_editors[param.key] = editor;
        showValue(editor, param);
    }
    m_computeButton = new QPushButton(tr("Compute"), this);
    m_computeButton->setObjectName("pushButtonCompute");
    m_computeButton->setEnabled(algorithm() != nullptr);
    connect(m_computeButton, &QPushButton::clicked, this, [this] { onCompute(); });
    m_layout->addWidget(m_computeButton);
    m_statusLabel = new QLabel(this);
    m_layout->addWidget(m_statusLabel);
}

DefaultAlgorithmController::Editor DefaultAlgorithmController::createEditor(Properties::Param const& param) {
    std::string const key = param.key;
    auto changed = [this, key] { onParameterChanged(key); };
    QStringList const choices = choicesOf(param);
    bool const isText = std::holds_alternative<std::string>(param.value);
    Editor editor;

    if (std::holds_alternative<bool>(param.value)) {
        auto* box = new QCheckBox(this);
        connect(box, &QCheckBox::toggled, this, changed);
        editor = {EditorKind::Check, box};
    } else if (!choices.isEmpty() && (holdsInteger(param.value) || isText)) {
        auto* box = new QComboBox(this);
        box->addItems(choices);
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, changed);
        editor = {EditorKind::Choice, box};
    } else if (holdsInteger(param.value)) {
        auto* box = new QSpinBox(this);
        box->setRange(static_cast<int>(std::max<double>(numberAttribute(param, "min").value_or(INT_MIN), INT_MIN)),
                      static_cast<int>(std::min<double>(numberAttribute(param, "max").value_or(INT_MAX), INT_MAX)));
        box->setSingleStep(std::max(1, static_cast<int>(std::lround(numberAttribute(param, "step").value_or(1)))));
        box->setSuffix(QString::fromStdString(attributeOf(param, "suffix").value_or("")));
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, changed);
        editor = {EditorKind::Integer, box};
    } else if (holdsReal(param.value)) {
        auto* box = new QDoubleSpinBox(this);
        auto const step = numberAttribute(param, "step");
        box->setDecimals(decimalsFor(step));
        box->setRange(numberAttribute(param, "min").value_or(-1e12), numberAttribute(param, "max").value_or(1e12));
        if (step && *step > 0.0) box->setSingleStep(*step);
        box->setSuffix(QString::fromStdString(attributeOf(param, "suffix").value_or("")));
        connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this, changed);
        editor = {EditorKind::Real, box};
    } else if (isText && attributeOf(param, "type") == std::optional<std::string>("SaveFile")) {
        auto* row = new QWidget(this);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* edit = new QLineEdit(row);
        edit->setObjectName("lineEditPath");
        auto* browse = new QToolButton(row);
        browse->setText("...");
        rowLayout->addWidget(edit);
        rowLayout->addWidget(browse);
        connect(edit, &QLineEdit::editingFinished, this, changed);
        connect(browse, &QToolButton::clicked, this, [this, key] { chooseSaveFile(key); });
        editor = {EditorKind::SaveFile, row};
    } else if (isText) {
        auto* edit = new QLineEdit(this);
        connect(edit, &QLineEdit::editingFinished, this, changed);
        editor = {EditorKind::Text, edit};
    } else {
        editor = {EditorKind::ReadOnly, new QLabel(PropertiesDetail::typeName(param.value), this)};
    }
    editor.widget->setObjectName(editor.widget->objectName().isEmpty() ? QString::fromStdString(key)
                                                                        : editor.widget->objectName());
    return editor;
}

void DefaultAlgorithmController::showValue(Editor const& editor, Properties::Param const& param) {
    QSignalBlocker blocker(editor.widget);
    switch (editor.kind) {
        case EditorKind::Check:
            static_cast<QCheckBox*>(editor.widget)->setChecked(std::get<bool>(param.value));
            break;
        case EditorKind::Choice: {
            auto* box = static_cast<QComboBox*>(editor.widget);
            if (auto const* text = std::get_if<std::string>(&param.value))
                box->setCurrentText(QString::fromStdString(*text));
            else
                box->setCurrentIndex(static_cast<int>(std::lround(numberOf(param.value))));
            break;
        }
        case EditorKind::Integer:
            static_cast<QSpinBox*>(editor.widget)->setValue(static_cast<int>(
                std::clamp<double>(std::round(numberOf(param.value)), INT_MIN, INT_MAX)));
            break;
        case EditorKind::Real:
            static_cast<QDoubleSpinBox*>(editor.widget)->setValue(numberOf(param.value));
            break;
        case EditorKind::Text:
            static_cast<QLineEdit*>(editor.widget)->setText(QString::fromStdString(std::get<std::string>(param.value)));
            break;
        case EditorKind::SaveFile: {
            auto* edit = editor.widget->findChild<QLineEdit*>();
            QSignalBlocker editBlocker(edit);
            edit->setText(QString::fromStdString(std::get<std::string>(param.value)));
            break;
        }
        case EditorKind::ReadOnly:
            break;
    }
}

bool DefaultAlgorithmController::readValue(Editor const& editor, Properties::Param& param) const {
    switch (editor.kind) {
        case EditorKind::Check:
            param.value = static_cast<QCheckBox*>(editor.widget)->isChecked();
            return true;
        case EditorKind::Choice: {
            auto* box = static_cast<QComboBox*>(editor.widget);
            if (std::holds_alternative<std::string>(param.value))
                param.value = box->currentText().toStdString();
            else
                param.value = numberAs(param.value, box->currentIndex());
            return true;
        }
        case EditorKind::Integer:
            param.value = numberAs(param.value, static_cast<QSpinBox*>(editor.widget)->value());
            return true;
        case EditorKind::Real:
            param.value = numberAs(param.value, static_cast<QDoubleSpinBox*>(editor.widget)->value());
            return true;
        case EditorKind::Text:
            param.value = static_cast<QLineEdit*>(editor.widget)->text().toStdString();
            return true;
        case EditorKind::SaveFile:
            param.value = editor.widget->findChild<QLineEdit*>()->text().toStdString();
            return true;
        case EditorKind::ReadOnly:
            return false;
    }
    return false;
}

Properties DefaultAlgorithmController::algorithmConfiguration() const {
    Properties properties;
    if (algorithm()) algorithm()->configuration(&properties);
    return properties;
}

QWidget* DefaultAlgorithmController::parameterWidget(std::string const& key) const {
    auto it = m_editors.find(key);
    return it == m_editors.end() ? nullptr : it->second.widget;
}

Properties DefaultAlgorithmController::formProperties() const {
    Properties properties = algorithmConfiguration();
    Properties form(properties.name());
    for (auto param : properties.params()) {
        auto it = m_editors.find(param.key);
        if (it != m_editors.end()) readValue(it->second, param);
        std::visit([&](auto const& value) { form.setParam(param.key, value); }, param.value);
    }
    return form;
}

void DefaultAlgorithmController::onParameterChanged(std::string const& key) {
    auto it = m_editors.find(key);
    if (!algorithm() || it == m_editors.end()) return;
    Properties const configuration = algorithmConfiguration();
    auto const* current = configuration.find(key);
    if (!current) return;
    Properties::Param param = *current;
    Properties single;
    if (!readValue(it->second, param)) return;
    std::visit([&](auto const& value) { single.setParam(key, value); }, param.value);
    algorithm()->configure(&single);
}

void DefaultAlgorithmController::updatePropertiesWidget() {
    Properties const configuration = algorithmConfiguration();
    for (auto const& param : configuration.params()) {
        auto it = m_editors.find(param.key);
        if (it != m_editors.end()) showValue(it->second, param);
    }
}

void DefaultAlgorithmController::onCompute() {
    Algorithm* const target = algorithm();
    if (!target) return;
    std::optional<OwningDataList> result;
    {
        std::unique_ptr<Progress> progress =
            GUI::Dialogs::instance().progressDialog(this, m_title.toStdString());
        result = AlgorithmUtils::execute(*target, formProperties(), progress.get());
        target->setProgress(nullptr);  // the dialog's sink goes away here
    }
    if (!result) {
        m_statusLabel->setText(tr("Failed (status %1)").arg(target->status()));
        return;
    }
    m_statusLabel->setText(tr("Done"));
    if (m_editsInPlace) return;
    OwningDataList output = postprocessOutput(std::move(*result));
    if (m_outputHandler) {
        m_outputHandler(std::move(output));
        return;
    }
    // Outputs not yet taken stay; the new ones are appended.
    for (auto& item : output.extractAll()) m_output.add(std::move(item));
}

OwningDataList DefaultAlgorithmController::takeOutput() { return std::move(m_output); }

QString DefaultAlgorithmController::statusText() const { return m_statusLabel->text(); }

void DefaultAlgorithmController::chooseSaveFile(std::string const& key) {
    auto it = m_editors.find(key);
    Properties const configuration = algorithmConfiguration();
    auto const* param = configuration.find(key);
    if (it == m_editors.end() || it->second.kind != EditorKind::SaveFile || !param) return;
    auto* edit = it->second.widget->findChild<QLineEdit*>();
    QString const caption = QString::fromStdString(attributeOf(*param, "label").value_or(key));
    QString const filter = QString::fromStdString(attributeOf(*param, "filter").value_or(""));
    std::string const path =
        GUI::Dialogs::instance().getSaveFileName(this, caption.toStdString(), filter.toStdString());
    if (path.empty()) return;
    edit->setText(QString::fromStdString(path));
    onParameterChanged(key);
}

}  // namespace Kalvenor
