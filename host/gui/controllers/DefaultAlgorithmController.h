#pragma once

#include "host/core/properties/Properties.h"
#include "host/data/model/OwningDataList.h"
#include "host/gui/controllers/AlgorithmController.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <utility>

class QBoxLayout;
class QFormLayout;
class QLabel;
class QPushButton;

namespace Kalvenor {

/// The host's generic panel: a form generated from the algorithm's `configuration()` and a
/// compute button.
///
/// Editors by parameter: a check box for bool; a combo box for a "values" list (comma-separated;
/// an integer holds the index, a text the entry) or an enumeration; spin boxes for numbers with
/// the attributes "min", "max", "step" and "suffix"; a line edit for text, with a file picker when
/// "type" is "SaveFile" ("filter" is the dialog's filter). The row label is the "label"
/// attribute, else the key. Other value types are shown read-only and left unchanged.
///
/// Every edit is written into the algorithm at once (`onParameterChanged`); `onCompute` runs the
/// host's sequence (`AlgorithmUtils::execute`) with the whole form as settings and a progress
/// dialog from the dialog service.
class DefaultAlgorithmController : public QWidget, public AlgorithmController {
    Q_OBJECT

public:
    /// `title`: the panel's title, the algorithm's display name when empty. `firstFlag` is stored
    /// for the host; `editsInPlace`: the algorithm changes its input and produces no outputs.
    DefaultAlgorithmController(Algorithm* algorithm, QString const& title = {}, bool firstFlag = false,
                               bool editsInPlace = false, QWidget* parent = nullptr);
    ~DefaultAlgorithmController() override;

    QString title() const { return m_title; }
    /// The two flags given at construction.
    std::pair<bool, bool> flags() const { return {m_firstFlag, m_editsInPlace}; }
    bool editsInPlace() const { return m_editsInPlace; }

    /// The panel's main layout; derived panels add their widgets to it.
    QBoxLayout* layout() const { return m_layout; }
    QPushButton* computeButton() const { return m_computeButton; }
    /// The editor of a parameter, or null.
    QWidget* parameterWidget(std::string const& key) const;

    /// The algorithm's configuration with the values shown in the form.
    Properties formProperties() const;
    /// Writes the value of one editor into the algorithm.
    void onParameterChanged(std::string const& key);
    /// Shows the algorithm's current parameter values.
    void updatePropertiesWidget();
    /// Asks for the file of a "SaveFile" parameter and stores the choice (nothing when cancelled).
    void chooseSaveFile(std::string const& key);

    /// Receives the outputs of each successful run; without a handler they are kept until
    /// `takeOutput`.
    void setOutputHandler(std::function<void(OwningDataList)> handler) { m_outputHandler = std::move(handler); }
    OwningDataList takeOutput();
    /// The last run's status as shown under the compute button.
    QString statusText() const;

    void onAlgorithmParametersChanged() override { updatePropertiesWidget(); }

    /// Last chance to change the outputs before they are handed on; returns them unchanged.
    virtual OwningDataList postprocessOutput(OwningDataList output) { return output; }

public slots:
    /// Writes the form into the algorithm, computes, and hands the outputs on.
    virtual void onCompute();

private:
    enum class EditorKind { Check, Integer, Real, Choice, Text, SaveFile, ReadOnly };
    struct Editor {
        EditorKind kind = EditorKind::ReadOnly;
        QWidget* widget = nullptr;
    };

    void buildForm();
    Editor createEditor(Properties::Param const& param);
    void showValue(Editor const& editor, Properties::Param const& param);
    /// The editor's value stored in the type of `param`'s value; false for read-only editors.
    bool readValue(Editor const& editor, Properties::Param& param) const;
    Properties algorithmConfiguration() const;

    QString m_title;
    bool m_firstFlag;
    bool m_editsInPlace;
    QBoxLayout* m_layout = nullptr;
    QFormLayout* m_form = nullptr;
    QPushButton* m_computeButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    std::map<std::string, Editor> m_editors;
    std::function<void(OwningDataList)> m_outputHandler;
    OwningDataList m_output;
};

}  // namespace Kalvenor
