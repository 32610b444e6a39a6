/*
 * Plays back queued dialog answers in strict first-in, first-out order. The answer methods append
 * to one queue shared by the kinds, and the overrides that need an answer go through `take()`,
 * which records the dialog and pops the front answer if its kind matches. Mismatches and unusable
 * answers go to `fail()`, and the caller gets the cancelled result. Answers must therefore be
 * queued before the dialogs open, in the order in which they will appear.
 */
#include "host/gui/services/ScriptedDialogs.h"

#include <QDialog>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/gui/input/Menu.h"

namespace Kalvenor::GUI {

namespace {

constexpr char const* kCategory = "GUI.Dialogs";

char const* nameOf(ScriptedDialogs::Kind kind) {
    switch (kind) {
        case ScriptedDialogs::Kind::Message:
            return "message";
        case ScriptedDialogs::Kind::Text:
            return "text";
        case ScriptedDialogs::Kind::OpenFile:
            return "open-file";
        case ScriptedDialogs::Kind::SaveFile:
            return "save-file";
        case ScriptedDialogs::Kind::Menu:
            return "menu";
        case ScriptedDialogs::Kind::Progress:
            return "progress";
        case ScriptedDialogs::Kind::Dialog:
            // Gives "Unexpected panel dialog" in the failure text, where the enumerator's own name
            // would repeat the word.
            return "panel";
    }
    return "unknown";
}

std::function<void(std::string const&)>& defaultFailureHandler() {
    static std::function<void(std::string const&)> handler;
    return handler;
}

}  // namespace

// Keeps the replaced instance for the destructor to put back, so nested instances must end in
// reverse order of creation.
ScriptedDialogs::ScriptedDialogs() : m_previous(Dialogs::setInstance(this)) {}

ScriptedDialogs::~ScriptedDialogs() {
    // Comes before the restore, so a failure handler still runs with this instance installed.
    if (!m_answers.empty()) fail(std::to_string(m_answers.size()) + " dialog answers were never used");
    Dialogs::setInstance(m_previous);
}

void ScriptedDialogs::answerMessage(int button) {
    m_answers.push_back({Kind::Message, button, std::nullopt});
}
void ScriptedDialogs::answerText(std::optional<std::string> text) {
    // The -1 is only a filler: `message()` alone reads the button, and only from answers of its
    // own kind.
    m_answers.push_back({Kind::Text, -1, std::move(text)});
}
void ScriptedDialogs::answerOpenFile(std::string path) {
    m_answers.push_back({Kind::OpenFile, -1, std::move(path)});
}
void ScriptedDialogs::answerSaveFile(std::string path) {
    m_answers.push_back({Kind::SaveFile, -1, std::move(path)});
}
void ScriptedDialogs::answerMenu(std::string actionPath) {
    m_answers.push_back({Kind::Menu, -1, std::move(actionPath)});
}
void ScriptedDialogs::answerDialog(std::function<int(QDialog&)> handle) {
    m_answers.push_back({Kind::Dialog, -1, std::nullopt, std::move(handle)});
}

void ScriptedDialogs::setDefaultFailureHandler(std::function<void(std::string const&)> handler) {
    defaultFailureHandler() = std::move(handler);
}

void ScriptedDialogs::fail(std::string const& message) {
    KALVENOR_LOG(Log::Error, kCategory, message);
    m_failures.push_back(message);
    if (m_failureHandler)
        m_failureHandler(message);
    else if (defaultFailureHandler())
        defaultFailureHandler()(message);
}

std::optional<ScriptedDialogs::Answer> ScriptedDialogs::take(Kind kind, std::string const& title,
                                                             std::string const& text) {
    m_shown.push_back({kind, title, text});
    // A mismatch leaves the queue as it is. With a text and then a message answer queued, a
    // message dialog fails and both stay; a text prompt after it still gets the first.
    if (m_answers.empty() || m_answers.front().kind != kind) {
        fail(std::string("Unexpected ") + nameOf(kind) + " dialog \"" + title + "\": " + text);
        return std::nullopt;
    }
    Answer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

int ScriptedDialogs::message(MessageKind, QWidget*, std::string const& title, std::string const& text,
                             std::vector<std::string> const& buttons) {
    auto const answer = take(Kind::Message, title, text);
    // `take()` has added the entry even when it found no answer, so the buttons of a failed dialog
    // are recorded too.
    m_shown.back().buttons = buttons;
    if (!answer) return -1;
    // No buttons means the single "OK", so 0 is valid and 1 fails; with three buttons, 0 to 2 are
    // valid. -1 passes as well and equals the result of an unanswered message.
    int const count = buttons.empty() ? 1 : int(buttons.size());
    if (answer->button < -1 || answer->button >= count) {
        fail("Scripted button " + std::to_string(answer->button) + " does not exist in \"" + title + "\"");
        return -1;
    }
    return answer->button;
}

std::optional<std::string> ScriptedDialogs::getText(QWidget*, std::string const& title,
                                                    std::string const& label, std::string const&) {
    auto const answer = take(Kind::Text, title, label);
    // A missing answer and a queued cancel look the same to the caller; only the missing one is
    // recorded as a failure.
    return answer ? answer->text : std::nullopt;
}

std::string ScriptedDialogs::getOpenFileName(QWidget*, std::string const& caption, std::string const& filter,
                                             std::string const& settingsKey) {
    auto const answer = take(Kind::OpenFile, caption, filter);
    m_shown.back().settingsKey = settingsKey;
    return answer && answer->text ? *answer->text : std::string();
}

std::string ScriptedDialogs::getSaveFileName(QWidget*, std::string const& caption, std::string const& filter,
                                             std::string const& settingsKey,
                                             std::string const& proposedName) {
    auto const answer = take(Kind::SaveFile, caption, filter);
    m_shown.back().settingsKey = settingsKey;
    m_shown.back().proposedName = proposedName;
    return answer && answer->text ? *answer->text : std::string();
}

std::unique_ptr<Progress> ScriptedDialogs::progressDialog(QWidget*, std::string const& title) {
    // Bypasses `take()`, so a progress dialog between two others does not disturb the order of the
    // answers.
    m_shown.push_back({Kind::Progress, title, {}});
    return std::make_unique<Progress>();
}

bool ScriptedDialogs::execMenu(Menu const& menu, QPoint, QWidget*) {
    auto const answer = take(Kind::Menu, menu.title(), {});
    // An empty path is a deliberate dismissal and must return before `trigger()`, or it could end
    // as a failure.
    if (!answer || !answer->text || answer->text->empty()) return false;
    if (menu.trigger(*answer->text)) return true;
    fail("Scripted menu action \"" + *answer->text + "\" is not an enabled action of the menu");
    return false;
}

int ScriptedDialogs::execDialog(QDialog& dialog) {
    auto const answer = take(Kind::Dialog, dialog.windowTitle().toStdString(), {});
    // The handler runs in place of the dialog's own event loop. Without one the result is 0, the
    // value of `QDialog::Rejected`.
    return answer && answer->handle ? answer->handle(dialog) : 0;
}

}  // namespace Kalvenor::GUI
