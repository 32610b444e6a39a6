#pragma once

#include <QMainWindow>

#include "host/gui/window/ApplicationController.h"

namespace Kalvenor {

class AnnotationModel;
class DataWidget;
class DisplayWidgetMulti;
class Progress;

/// The application's main window as panels see it: besides the application controller, the
/// selection, the annotation model, the progress sink for long runs and the data list. Panels also
/// use it as the parent of their dialogs. GUI thread only, except for the progress sink.
class MainWindowBase : public QMainWindow, public ApplicationController {
    Q_OBJECT
public:
    explicit MainWindowBase(QWidget* parent = nullptr);
    ~MainWindowBase() override;

    /// Selects exactly these items (items not in the data model are ignored).
    virtual void selectData(DataList const& data) = 0;
    virtual AnnotationModel& annotationModel() = 0;
    /// The sink that shows the progress of long runs; it lives as long as the window. Its tasks may
    /// be driven from any thread.
    virtual Progress* progress() = 0;
    virtual DataWidget* dataWidget() const = 0;
    virtual DisplayWidgetMulti* display() const = 0;
    /// A panel's own undo history gained or lost an edit (`AlgorithmController::canUndo`): the
    /// window brings its Undo entry up to date. Nothing by default.
    virtual void undoHistoryChanged() {}
};

}  // namespace Kalvenor
