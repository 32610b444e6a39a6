#pragma once

#include <QPoint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace Kalvenor {
class Progress;
}

namespace Kalvenor::GUI {

class Menu;

/// Every modal interaction of the host (message boxes, questions, text input, file dialogs,
/// context menus, progress dialogs) and the clipboard go through the installed `Dialogs`, so that
/// tests can answer them with `ScriptedDialogs` instead of blocking. The default instance shows
/// Qt's dialogs. All of it belongs to the GUI thread, except that the tasks of a progress dialog may
/// be driven from any thread.
class Dialogs {
public:
    enum MessageKind : int { Information = 0, Warning = 1, Critical = 2, Question = 3 };

    Dialogs() = default;
    virtual ~Dialogs();
    Dialogs(Dialogs const&) = delete;
    Dialogs& operator=(Dialogs const&) = delete;

    /// The installed instance (Qt's dialogs unless another one is installed).
    static Dialogs& instance();
    /// Installs `dialogs` (not owned; null goes back to Qt's dialogs) and returns the previous one.
    static Dialogs* setInstance(Dialogs* dialogs);

    /// A message box with the given buttons (one "OK" button when empty); the index of the button
    /// pressed, -1 when the box was closed otherwise.
    virtual int message(MessageKind kind, QWidget* parent, std::string const& title, std::string const& text,
                        std::vector<std::string> const& buttons = {});
    /// A line of text; nothing when cancelled.
    virtual std::optional<std::string> getText(QWidget* parent, std::string const& title,
                                               std::string const& label, std::string const& initial = {});
    /// A file to open or to save to; empty when cancelled. `settingsKey`, when given, stores the
    /// folder of the chosen file in the host `Settings` and starts the next dialog of that key there.
    /// A save dialog proposes `proposedName` when one is given: a file name without folder, in that
    /// folder, or an absolute path, in its own folder.
    virtual std::string getOpenFileName(QWidget* parent, std::string const& caption,
                                        std::string const& filter, std::string const& settingsKey = {});
    virtual std::string getSaveFileName(QWidget* parent, std::string const& caption,
                                        std::string const& filter, std::string const& settingsKey = {},
                                        std::string const& proposedName = {});
    /// Shows the menu at a global position and runs the chosen action; false when none was chosen.
    virtual bool execMenu(Menu const& menu, QPoint globalPosition, QWidget* parent = nullptr);
    virtual void setClipboardText(std::string const& text);
    /// A progress sink shown as a dialog titled `title` while tasks are open on it, with a Cancel
    /// button that cancels them (so do Escape and closing the dialog); from then on the dialog
    /// says "Cancelling..." with its Cancel disabled, shown at once. The dialog goes away with the
    /// returned sink, which the caller destroys on the GUI thread. Long runs on the GUI thread keep
    /// the dialog responsive through their task updates.
    virtual std::unique_ptr<Progress> progressDialog(QWidget* parent, std::string const& title);
    /// Runs a panel's own modal dialog (`QDialog::exec`) and returns its result code.
    virtual int execDialog(QDialog& dialog);

    /// A question with the buttons "Yes" and "No": true for "Yes".
    bool question(QWidget* parent, std::string const& title, std::string const& text);
    void information(QWidget* parent, std::string const& title, std::string const& text);
    void warning(QWidget* parent, std::string const& title, std::string const& text);
};

}  // namespace Kalvenor::GUI
