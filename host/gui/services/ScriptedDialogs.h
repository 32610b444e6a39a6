#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/gui/services/Dialogs.h"

namespace Kalvenor::GUI {

/// Dialogs for tests: installed for its lifetime, it answers each dialog with the next queued
/// answer and never blocks. A dialog without a queued answer of its kind is a failure: it is
/// answered as cancelled, logged at level 4 in "GUI.Dialogs", recorded in `failures()` and handed
/// to the failure handler, or to the process-wide default handler when none is set (the test
/// executables make both fail the running test). Answers still queued when it is destroyed are a
/// failure as well. Progress dialogs need no answer: they are recorded and get a plain sink.
class ScriptedDialogs : public Dialogs {
public:
    enum class Kind { Message, Text, OpenFile, SaveFile, Menu, Progress, Dialog };

    struct Shown {
        Kind kind;
        std::string title;
        std::string text;
        /// The button texts of a message (empty for the single "OK" button).
        std::vector<std::string> buttons = {};
        /// The settings key a file dialog remembers its folder under.
        std::string settingsKey = {};
        /// The file name (or path) a save dialog proposes.
        std::string proposedName = {};
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;

    /// The index of the button to press.
    void answerMessage(int button);
    /// The text to enter; nothing cancels.
    void answerText(std::optional<std::string> text);
    /// The file to choose; empty cancels.
    void answerOpenFile(std::string path);
    void answerSaveFile(std::string path);
    /// The ";"-separated path of the menu action to choose; empty dismisses the menu.
    void answerMenu(std::string actionPath);
    /// Handles the next panel dialog: `handle` gets the dialog (to inspect it or press its
    /// buttons) and returns the result code.
    void answerDialog(std::function<int(QDialog&)> handle);

    void setFailureHandler(std::function<void(std::string const&)> handler) {
        m_failureHandler = std::move(handler);
    }
    /// The handler of every instance that has none of its own (null: failures are only logged and
    /// recorded).
    static void setDefaultFailureHandler(std::function<void(std::string const&)> handler);

    std::vector<Shown> const& shown() const { return m_shown; }
    std::vector<std::string> const& failures() const { return m_failures; }
    int pendingAnswers() const { return int(m_answers.size()); }
    std::string const& clipboardText() const { return m_clipboard; }

    int message(MessageKind kind, QWidget* parent, std::string const& title, std::string const& text,
                std::vector<std::string> const& buttons = {}) override;
    std::optional<std::string> getText(QWidget* parent, std::string const& title, std::string const& label,
                                       std::string const& initial = {}) override;
    std::string getOpenFileName(QWidget* parent, std::string const& caption, std::string const& filter,
                                std::string const& settingsKey = {}) override;
    std::string getSaveFileName(QWidget* parent, std::string const& caption, std::string const& filter,
                                std::string const& settingsKey = {},
                                std::string const& proposedName = {}) override;
    bool execMenu(Menu const& menu, QPoint globalPosition, QWidget* parent = nullptr) override;
    void setClipboardText(std::string const& text) override { m_clipboard = text; }
    std::unique_ptr<Kalvenor::Progress> progressDialog(QWidget* parent, std::string const& title) override;
    int execDialog(QDialog& dialog) override;

private:
    struct Answer {
        Kind kind;
        int button = -1;
        std::optional<std::string> text;
        std::function<int(QDialog&)> handle = {};
    };

    /// The next answer when it is of this kind; records the dialog either way.
    std::optional<Answer> take(Kind kind, std::string const& title, std::string const& text);
    void fail(std::string const& message);

    std::deque<Answer> m_answers;
    std::vector<Shown> m_shown;
    std::vector<std::string> m_failures;
    std::function<void(std::string const&)> m_failureHandler;
    std::string m_clipboard;
    Dialogs* m_previous;
};

}  // namespace Kalvenor::GUI
