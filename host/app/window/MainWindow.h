#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/data/model/DataList.h"
#include "host/gui/window/MainWindowBase.h"

class QAction;
class QCloseEvent;
class QDockWidget;
class QMenu;

namespace Kalvenor {

class Algorithm;
class AlgorithmController;
class AlgorithmControllerFactory;
class Data;
class MessageDock;
class SavedLabelMaps;
class SharedImageSet;
class SignalConnection;
class WindowProgress;
class UndoDirectory;
class ViewTool;

/// The host application's window: the data list on the left, the display (2D, slice and 3D
/// views) in the middle, the panels of the open algorithms beside it, a File menu and the
/// algorithm menu built from the registered menu paths. The views show the selected data and the
/// annotations attached to it.
///
/// Several algorithms may be open at once, each with its panel in a dock of its own, titled with
/// the algorithm's name and the data it works on (an algorithm keeps the data it was created on);
/// a panel taller than the room beside the views scrolls in its dock. Panels are
/// destroyed before their algorithms, and an algorithm is closed with its panel when data it was
/// created on leaves the data model (unless it survives data deletion).
///
/// Plug-ins add to the views through the application controller: label maps are drawn by the
/// objects of the label map renderer they set, and their interactive tools are listed in the Tools
/// menu. At most one tool is on at a time, for the data selected when it was switched on; the
/// window switches it off when the selection changes or that data leaves the model.
///
/// Algorithms opened here report to the window's progress sink unless they have their own: a run on
/// the GUI thread shows a modal dialog with Cancel (see `WindowProgress`). What the log accepts, from
/// any thread, shows in the window: in the Messages dock below the views
/// and, the latest message, in the status bar.
///
/// Closing the window (File > Quit included) first names the label maps changed since they were
/// opened or saved, or made during the run, and those that open panels keep with unsaved work, and
/// offers to save them, to discard them or to cancel. A panel's unsaved work is not lost when the
/// panel goes first either: closing its dock asks the same (Cancel keeps the panel open), and a panel
/// that closes without a question (its data left the model, or it asked to close) leaves a copy of
/// that work with the window, which the question on closing names. Marks of a panel's work in
/// progress in a label map of the model (`AlgorithmController::holdsMarksIn`) never reach a file:
/// every save writes the map without them, and the panel takes them out of the map when it goes.
///
/// The logic lives in plain methods (open, save, open an algorithm, refresh the menu, switch a
/// tool) that tests call directly; menu actions only forward to them. Messages and file choices go
/// through `GUI::Dialogs`.
class MainWindow : public MainWindowBase {
    Q_OBJECT
public:
    /// Panels come from the first factory that makes one for an algorithm, else the host's
    /// default panel. The factories are not owned and must outlive the window.
    explicit MainWindow(std::vector<AlgorithmControllerFactory const*> controllerFactories = {},
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    DataModel& dataModel() override { return *m_dataModel; }
    DataList selectedData() const override;
    AlgorithmController* openAlgorithm(Algorithm* algorithm, bool floating = false) override;
    AlgorithmController* findController(std::string const& name) const override;
    void setLabelMapRenderer(LabelMapRendererFactory factory) override;
    void addViewTool(std::unique_ptr<ViewTool> tool) override;
    /// This run's undo folder (see `UndoDirectory`), made at the first request.
    std::string undoFolder() override;

    void selectData(DataList const& data) override;
    AnnotationModel& annotationModel() override { return *m_annotationModel; }
    Progress* progress() override;
    DataWidget* dataWidget() const override { return m_dataWidget; }
    DisplayWidgetMulti* display() const override { return m_display; }

    QMenu* algorithmMenu() const { return m_algorithmMenu; }
    MessageDock* messageDock() const { return m_messageDock; }

    /// Adds data to the model under `name` (numbered when an item has that name already) and
    /// selects it (and only it); returns it. A label map added here counts as saved as it is now.
    Data* addData(std::unique_ptr<Data> data, std::string const& name);

    /// Loads a MetaImage file and selects it; false (with a message) when it cannot be read. A
    /// relative path is taken from the working folder as it is now.
    bool openImage(std::string const& path);
    /// Writes the first selected image set as MetaImage and logs where it went; false (with a
    /// message) on failure. The file becomes the image's own (see `fileOf`); a relative path is
    /// taken as `openImage` takes it.
    bool saveSelectedImage(std::string const& path);
    /// The file an image set of the model was opened from or last saved to, as an absolute path;
    /// empty when it has none.
    std::string fileOf(Data const* data) const;

    /// The label maps of the model changed since they were opened or saved, or made during the run
    /// and never saved, in the model's order; then the copies of unsaved work that closed panels left
    /// (see `closeAlgorithm`) and those the open panels keep with unsaved work
    /// (`AlgorithmController::unsavedLabelMaps`), each unless the window saved it as it is now.
    std::vector<SharedImageSet*> changedLabelMaps() const;
    /// Whether the window may close: without changed label maps at once; otherwise after a question
    /// that names them (a panel's own one as "Labels of" the panel; names that repeat numbered from
    /// 2 in that order), with "Save" (each is written to its file, or to one chosen for it, a name
    /// proposed, a panel's as the panel gives it, `AlgorithmController::labelMapToSave`; true when
    /// all were written), "Discard" (true) and "Cancel" (false).
    bool confirmClose();
    /// Adds the generated sample volume and its seed label map and shows them together, the planes
    /// of the 2D and slice views through the seeds.
    void loadSample();

    /// Rebuilds the algorithm menu from the registered factories.
    void rebuildAlgorithmMenu();
    /// Enables each entry whose algorithm accepts the current selection.
    void refreshAlgorithmMenu();
    /// The menu entry of an algorithm id, or null.
    QAction* algorithmAction(std::string const& id) const;

    /// Creates the algorithm registered under `id` on the selection and opens it with its panel;
    /// when one of this id is open on the same data, shows its panel instead. Null (with a message)
    /// when the id is unknown or the selection does not suit it.
    AlgorithmController* openAlgorithm(std::string const& id);
    /// Closes the panel, then its algorithm; false when the panel is not open here. Unsaved work the
    /// panel keeps is first copied, as it would be saved, and kept until the window closes, whose
    /// question offers to save it; a message says so. This is the close a panel asks for itself,
    /// and the one of every panel whose data leaves the model.
    bool closeAlgorithm(AlgorithmController* panel) override;
    /// Closes every panel and its algorithm, unsaved work with them: for a window that closes.
    void closeAllAlgorithms();
    /// The open panels, oldest first.
    std::vector<AlgorithmController*> controllers() const;
    /// The algorithm of an open panel, or null.
    Algorithm* algorithmOf(AlgorithmController const* panel) const;
    /// The dock that holds an open panel, or null.
    QDockWidget* dockOf(AlgorithmController const* panel) const;

    QMenu* toolMenu() const { return m_toolMenu; }
    /// The tools offered, in the order they were added.
    std::vector<ViewTool*> tools() const;
    /// The tool of this name, or null.
    ViewTool* tool(std::string const& name) const;
    /// The menu entry of a tool, or null.
    QAction* toolAction(ViewTool const* tool) const;
    /// Switches the tool on for the selection, after switching off the one that is on. False (with
    /// a message) when the tool is not offered here, does not suit the selection or cannot start.
    bool switchToolOn(ViewTool* tool);
    /// Switches off the tool that is on, if any.
    void switchToolOff();
    ViewTool* activeTool() const { return m_activeTool; }
    /// Enables each tool entry whose tool suits the current selection and checks the one that is on.
    void refreshToolMenu();
    /// Takes back the last edit (Edit > Undo, Ctrl+Z): of the tool that is on, else of a panel's
    /// tool placed in the views, which gets the undo key (Ctrl+Z) as if pressed in its view. False
    /// when nothing took it back.
    bool undo();
    /// Whether Edit > Undo has something to reach: the tool that is on has an edit to take back, or
    /// (no tool on) a panel has one of its own or a panel's stroke handler in the views has one
    /// (`GUI::ViewObject::canUndo`). The entry, and with it Ctrl+Z, is enabled by this, refreshed when
    /// a tool is switched, a label map changes, a panel's history changes and the menu opens.
    bool canUndo() const;
    void refreshUndoAction();
    void undoHistoryChanged() override { refreshUndoAction(); }
    QAction* undoAction() const { return m_undoAction; }
    /// The open panel whose own history has an edit to take back (`AlgorithmController::undo`), the
    /// one opened last first; null when none has.
    AlgorithmController* panelToUndo() const;

public slots:
    void chooseAndOpenImage();
    void chooseAndSaveImage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Closes only when `confirmClose` allows it.
    void closeEvent(QCloseEvent* event) override;

private:
    struct OpenAlgorithm {
        std::unique_ptr<Algorithm> algorithm;
        AlgorithmController* controller = nullptr;
        QDockWidget* dock = nullptr;
    };

    /// A label map whose changes the user is asked about, with the name the user knows it by.
    struct UnsavedLabelMap {
        SharedImageSet* labelMap = nullptr;
        std::string name;
        /// The open panel that keeps it and gives what its file holds; null for the others.
        AlgorithmController* panel = nullptr;
    };
    /// A copy of unsaved work that a closed panel left, named as the panel's map was.
    struct KeptLabelMap {
        std::unique_ptr<SharedImageSet> copy;
        std::string name;
    };

    void createMenus();
    void onSelectionChanged();
    void onDataRemoved(Data* data);
    /// Destroys the panel, its dock and its algorithm (see `closeAlgorithm`), keeping nothing.
    bool removePanel(AlgorithmController* panel);
    /// Copies the unsaved work of an open panel into the kept label maps, with a message.
    void keepUnsavedWork(AlgorithmController* panel);
    /// Whether the dock of an open panel may close: at once when the panel keeps no unsaved work,
    /// otherwise as the user answers the question (see `askToSave`).
    bool confirmPanelClose(AlgorithmController* panel);
    AlgorithmController* createController(Algorithm* algorithm);
    void placeDock(QDockWidget* dock, AlgorithmController const& controller, bool floating);
    /// Makes the side of a docked panel as wide as its widest panel asks (size hints as they are now).
    void fitDockSide(QDockWidget* dock);
    /// Adds a run's outputs to the data model and selects them. An output without a name of its own,
    /// or with the name of the data it was made from, is named after that data and the algorithm;
    /// a name already in the data list gets a number.
    void addOutputs(Algorithm const& algorithm, std::vector<std::unique_ptr<Data>> outputs);
    void addOutputAnnotations(Algorithm* algorithm);
    void reportError(std::string const& title, std::string const& text);
    /// `name`, or when an item of the data model has that name, `name` with the first free number
    /// from 2 ("mr (Intensity Clustering) 2"), so that the user tells the items apart.
    std::string uniqueName(std::string const& name) const;
    /// The image File > Save writes: the first selected image set, or null.
    SharedImageSet* imageToSave() const;
    /// Writes a set as MetaImage; one the tool that is on works on, as the tool has it written
    /// (`ViewTool::copyToSave`), and a label map without the marks open panels keep in it
    /// (`AlgorithmController::removeMarks`). False when it cannot be written.
    bool writeMetaImage(SharedImageSet const& set, std::string const& path) const;
    /// Confirms a save in the Messages list and the status bar.
    void reportSaved(std::string const& name, std::string const& path);
    /// The changed label maps (see `changedLabelMaps`) with the names the user knows them by, told
    /// apart.
    std::vector<UnsavedLabelMap> unsavedLabelMaps() const;
    /// Names the label maps in a question titled `title`, ending in `question`, with "Save",
    /// "Discard" and "Cancel"; whether their loss may go ahead: true without maps, for "Discard" and
    /// for "Save" when each was written; false for "Cancel" and when a save did not happen.
    bool askToSave(std::vector<UnsavedLabelMap> const& unsaved, std::string const& title,
                   std::string const& question);
    /// Writes a changed label map to its file, or to one the user chooses; false when cancelled or
    /// not written (with a message).
    bool saveLabelMap(UnsavedLabelMap const& unsaved);

    std::vector<AlgorithmControllerFactory const*> m_controllerFactories;
    std::unique_ptr<DataModel> m_dataModel;
    std::unique_ptr<AnnotationModel> m_annotationModel;
    std::unique_ptr<WindowProgress> m_progress;
    DataWidget* m_dataWidget = nullptr;
    MessageDock* m_messageDock = nullptr;
    DisplayWidgetMulti* m_display = nullptr;
    QMenu* m_algorithmMenu = nullptr;
    std::map<std::string, QAction*> m_algorithmActions;
    std::vector<OpenAlgorithm> m_open;
    QMenu* m_toolMenu = nullptr;
    std::vector<std::pair<std::unique_ptr<ViewTool>, QAction*>> m_tools;
    ViewTool* m_activeTool = nullptr;
    QAction* m_undoAction = nullptr;
    /// The change listener of the frames, which refreshes the Undo entry; a refresh queued and not
    /// yet run.
    std::uint64_t m_changeListener = 0;
    std::atomic<bool> m_undoRefreshQueued{false};
    /// The data the tool that is on works on.
    DataList m_toolData;
    std::shared_ptr<SignalConnection> m_dataRemovedConnection;
    std::unique_ptr<SavedLabelMaps> m_savedLabelMaps;
    /// The file each image set of the model was opened from or last saved to.
    std::map<Data const*, std::string> m_files;
    std::vector<KeptLabelMap> m_keptLabelMaps;
    /// Outlives the tools, whose undo files it holds (they are destroyed in the destructor's body).
    std::unique_ptr<UndoDirectory> m_undoDirectory;
};

}  // namespace Kalvenor
