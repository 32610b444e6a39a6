#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/core/properties/Properties.h"
#include "host/data/model/OwningDataList.h"
#include "host/gui/controllers/AlgorithmController.h"

class QBoxLayout;
class QFormLayout;
class QLabel;
class QPushButton;

namespace Kalvenor {

class FrameUndo;
class ParameterEditor;

/// The host's generic panel: a form generated from the algorithm's `configuration()` and a
/// compute button.
///
/// Every setting gets the editor of its value type (`ParameterEditor`: check boxes, choices, spin
/// boxes, optional numbers, vectors, matrices, lists, texts and file paths, all within the
/// setting's range); a "SaveFile" path opens the dialog service's file dialog with "filter" as its
/// filter. The row label is the "label" attribute, else the key. The form follows the
/// configuration: settings that appear or go with an edit (a switch that offers further settings)
/// gain or lose their rows.
///
/// Every edit is written into the algorithm at once, with the rest of the form, since algorithms may
/// read settings together (`onParameterChanged`). A text that cannot be
/// read in its setting's type, or lies outside its range, is not written: its field is marked and
/// the status line under the compute button says why. `onCompute` runs the host's sequence
/// (`AlgorithmUtils::execute`) with the whole form as settings and a progress dialog from the
/// dialog service; while a field is marked it runs nothing, sets the algorithm's status to 2 and
/// reports the field (status line and a level-4 log line). A choice whose value is no entry of its
/// list (a stored index past the last) is marked so as well.
///
/// A panel whose algorithm edits its input in place keeps the frames its last run changed as they
/// were before it: Edit > Undo takes the run back (`undo`) while nothing else has changed them.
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
    /// Writes the form into the algorithm after an edit of `key`; when that editor's value cannot be
    /// read it is marked and nothing is written.
    void onParameterChanged(std::string const& key);
    /// The first setting whose editor holds a value that cannot be used, as "label: why"; empty when
    /// every value can be used.
    std::string formProblem() const;
    /// Shows the algorithm's current parameter values.
    void updatePropertiesWidget();
    /// Asks for the file of a "SaveFile" parameter and stores the choice (nothing when cancelled).
    void chooseSaveFile(std::string const& key);

    /// Receives the outputs of each successful run; without a handler they are kept until
    /// `takeOutput`.
    void setOutputHandler(std::function<void(OwningDataList)> handler) {
        m_outputHandler = std::move(handler);
    }
    OwningDataList takeOutput();
    /// The last run's status as shown under the compute button.
    QString statusText() const;

    void onAlgorithmParametersChanged() override { updatePropertiesWidget(); }

    /// With `editsInPlace`: restores the frames the last successful run changed as they were before
    /// it, as long as nothing has changed them since; once.
    bool undo() override;
    bool canUndo() const override;

    /// Last chance to change the outputs before they are handed on; returns them unchanged.
    virtual OwningDataList postprocessOutput(OwningDataList output) { return output; }

public slots:
    /// Writes the form into the algorithm, computes, and hands the outputs on.
    virtual void onCompute();

private:
    struct Row {
        std::unique_ptr<ParameterEditor> editor;
        QString label;
    };

    void buildForm();
    /// Adds rows for settings the configuration gained and removes those of settings it lost, keeping
    /// the configuration's order.
    void syncRows(Properties const& configuration);
    void addRow(int index, Properties::Param const& param);
    /// The editor's value in the type of `param`'s value; the reason when it cannot be read.
    std::string readValue(Row const& row, Properties::Param& param) const;
    void reportProblem(std::string const& problem);
    Properties algorithmConfiguration() const;

    /// With `editsInPlace`, copies the focused frames of the input's image sets before a run.
    void keepFramesBeforeRun();

    QString m_title;
    bool m_firstFlag;
    bool m_editsInPlace;
    QBoxLayout* m_layout = nullptr;
    QFormLayout* m_form = nullptr;
    QPushButton* m_computeButton = nullptr;
    QLabel* m_statusLabel = nullptr;
    std::map<std::string, Row> m_rows;
    /// The keys shown, in the form's order.
    std::vector<std::string> m_keys;
    std::function<void(OwningDataList)> m_outputHandler;
    OwningDataList m_output;
    /// The frames the last in-place run changed, as they were before it.
    std::unique_ptr<FrameUndo> m_undo;
};

}  // namespace Kalvenor
