#pragma once

#include <QMainWindow>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/data/model/DataList.h"

class QAction;
class QDockWidget;
class QMenu;

namespace Kalvenor {

class Algorithm;
class AlgorithmController;
class AlgorithmControllerFactory;
class Data;
class DataModel;
class DataWidget;
class DisplayWidgetMulti;
class SharedImageSet;

/// The host application's window: the data list on the left, the display (2D, slice and 3D
/// views) in the middle, the panel of the open algorithm on the right, a File menu and the
/// algorithm menu built from the registered menu paths. The views show the selected data.
///
/// The logic lives in plain methods (open, save, open an algorithm, refresh the menu) that tests
/// call directly; menu actions only forward to them. Messages and file choices go through
/// `GUI::Dialogs`.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    /// Panels come from the first factory that makes one for an algorithm, else the host's
    /// default panel. The factories are not owned and must outlive the window.
    explicit MainWindow(std::vector<AlgorithmControllerFactory const*> controllerFactories = {},
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    DataModel& dataModel() { return *m_dataModel; }
    DataWidget* dataWidget() const { return m_dataWidget; }
    DisplayWidgetMulti* display() const { return m_display; }
    QMenu* algorithmMenu() const { return m_algorithmMenu; }

    /// Adds data to the model under `name` and selects it (and only it); returns it.
    Data* addData(std::unique_ptr<Data> data, std::string const& name);
    DataList selectedData() const;
    void selectData(DataList const& data);

    /// Loads a MetaImage file and selects it; false (with a message) when it cannot be read.
    bool openImage(std::string const& path);
    /// Writes the first selected image set as MetaImage; false (with a message) on failure.
    bool saveSelectedImage(std::string const& path);
    /// Adds the generated sample volume and its seed label map and shows the volume.
    void loadSample();

    /// Rebuilds the algorithm menu from the registered factories.
    void rebuildAlgorithmMenu();
    /// Enables each entry whose algorithm accepts the current selection.
    void refreshAlgorithmMenu();
    /// The menu entry of an algorithm id, or null.
    QAction* algorithmAction(std::string const& id) const;

    /// Creates the algorithm on the selection and opens its panel beside the views, closing the
    /// open one first. Null (with a message) when the id is unknown or the selection does not suit it.
    AlgorithmController* openAlgorithm(std::string const& id);
    /// Closes the panel, then the algorithm.
    void closeAlgorithm();
    AlgorithmController* controller() const { return m_controller; }
    Algorithm* algorithm() const { return m_algorithm.get(); }

public slots:
    void chooseAndOpenImage();
    void chooseAndSaveImage();

private:
    void createMenus();
    void onSelectionChanged();
    void addOutputs(std::vector<std::unique_ptr<Data>> outputs);
    void reportError(std::string const& title, std::string const& text);

    std::vector<AlgorithmControllerFactory const*> m_controllerFactories;
    std::unique_ptr<DataModel> m_dataModel;
    DataWidget* m_dataWidget = nullptr;
    DisplayWidgetMulti* m_display = nullptr;
    QDockWidget* m_panelDock = nullptr;
    QMenu* m_algorithmMenu = nullptr;
    std::map<std::string, QAction*> m_algorithmActions;
    std::unique_ptr<Algorithm> m_algorithm;
    AlgorithmController* m_controller = nullptr;
};

}  // namespace Kalvenor
