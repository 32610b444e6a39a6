#include "host/gui/services/Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "host/core/progress/DisplayedProgress.h"
#include "host/core/settings/Settings.h"
#include "host/gui/input/Menu.h"
#include "host/gui/services/RunEventPass.h"

namespace Kalvenor::GUI {

namespace {

Dialogs* g_installed = nullptr;

QMessageBox::Icon iconOf(Dialogs::MessageKind kind) {
    switch (kind) {
        case Dialogs::Warning:
            return QMessageBox::Warning;
        case Dialogs::Critical:
            return QMessageBox::Critical;
        case Dialogs::Question:
            return QMessageBox::Question;
        default:
            return QMessageBox::Information;
    }
}

/// Builds the Qt menu entries; the chosen QAction maps back to its callback.
void fillMenu(QMenu& target, Menu const& menu, std::map<QAction*, std::function<void()>>& callbacks) {
    if (!menu.toolTip().empty()) target.setToolTip(QString::fromStdString(menu.toolTip()));
    for (Menu::Entry const& entry : menu.entries()) {
        if (auto const* action = std::get_if<Menu::Action>(&entry)) {
            QAction* qtAction = target.addAction(QString::fromStdString(action->text));
            qtAction->setEnabled(action->enabled);
            qtAction->setCheckable(action->checkable);
            qtAction->setChecked(action->checked);
            callbacks[qtAction] = action->callback;
        } else if (std::holds_alternative<Menu::Separator>(entry)) {
            target.addSeparator();
        } else if (auto const* sub = std::get_if<Menu::SubMenu>(&entry)) {
            QMenu* nested = target.addMenu(QString::fromStdString(sub->menu().title()));
            fillMenu(*nested, sub->menu(), callbacks);
        }
    }
}

QString startFolder(std::string const& settingsKey) {
    if (settingsKey.empty()) return {};
    return Settings::value(QString::fromStdString(settingsKey)).toString();
}

void rememberFolder(std::string const& settingsKey, QString const& path) {
    if (settingsKey.empty() || path.isEmpty()) return;
    Settings::setValue(QString::fromStdString(settingsKey), QFileInfo(path).absolutePath());
}

/// Qt's progress dialog of a run whose Cancel is asked for by closing the dialog as well, or by
/// Escape, always through `canceled`: the dialog stays until the run has stopped.
class RunProgressDialog : public QProgressDialog {
public:
    RunProgressDialog(QString const& title, QWidget* parent)
        : QProgressDialog(title, QString(), 0, 0, parent) {}

    void reject() override { emit canceled(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        emit canceled();
    }
};

/// Shows the newest open task in a window-modal QProgressDialog. The sink is made and destroyed on
/// the GUI thread; the dialog is touched only there: changes made on other threads are queued to
/// it, and a queued refresh is dropped when the dialog (which lives at most as long as this sink)
/// is gone.
class ProgressDialogSink : public DisplayedProgress {
public:
    ProgressDialogSink(QWidget* parent, QString const& title)
        : m_dialog(new RunProgressDialog(title, parent)), m_cancel(new QPushButton(QObject::tr("Cancel"))) {
        m_dialog->setCancelButton(m_cancel);  // the dialog's own from now on
        m_dialog->setWindowTitle(title);
        m_dialog->setWindowModality(Qt::WindowModal);
        m_dialog->setAutoReset(false);
        m_dialog->setAutoClose(false);
        m_dialog->setMinimumDuration(500);
        m_dialog->reset();  // no task yet: nothing to show, and no timer that shows it anyway
        // The dialog stays up until the run has stopped, so that the window takes no input in the
        // meantime; it says that the run is being cancelled, and its Cancel is disabled. The run
        // goes on to its next cancellation point, which may be far, and keeps the thread meanwhile:
        // the screen shows before the run goes on that the Cancel was taken.
        QObject::disconnect(m_dialog, SIGNAL(canceled()), m_dialog, SLOT(cancel()));
        QObject::connect(m_dialog, &QProgressDialog::canceled, m_dialog, [this] {
            cancel();
            if (m_cancel) m_cancel->setEnabled(false);
            refresh();
            m_dialog->repaint();
        });
    }
    ~ProgressDialogSink() override { delete m_dialog.data(); }

protected:
    void changed() override {
        QProgressDialog* dialog = m_dialog.data();
        if (!dialog) return;  // its parent window closed it
        if (QThread::currentThread() == dialog->thread())
            refresh();
        else
            QMetaObject::invokeMethod(
                dialog, [this] { refresh(); }, Qt::QueuedConnection);
    }

private:
    void refresh() {
        if (!m_dialog) return;
        auto const state = current();
        if (!state) {
            m_dialog->reset();
            m_shownText.reset();
            return;
        }
        m_dialog->setLabelText(wasCanceled() ? QObject::tr("Cancelling...")
                                             : QString::fromStdString(state->text));
        m_dialog->setMaximum(std::max(0, state->numSteps));
        if (state->numSteps > 0)
            m_dialog->setValue(std::clamp(state->currentStep, 0, state->numSteps));
        else
            m_dialog->setValue(0);
        // A run on the GUI thread may keep it long between two reports, and the dialog's own timer
        // needs the event loop: it shows at the first report. QProgressDialog lets the events
        // through in setValue only when the value changed and it showed itself, which a task
        // without steps, or a phase that reports the same step again, never does: the events go
        // through here, at the pace of `RunEventPass`, with a new phase (another text) or the
        // dialog just shown as what starts something new.
        bool const showing = !m_dialog->isVisible();
        if (showing) m_dialog->show();
        bool const newPhase = m_shownText != state->text;
        m_shownText = state->text;
        m_events.report(showing || newPhase);
    }

    QPointer<QProgressDialog> m_dialog;
    QPointer<QPushButton> m_cancel;
    std::optional<std::string> m_shownText;
    RunEventPass m_events;
};

using FileDialog = QString (*)(QWidget*, QString const&, QString const&, QString const&, QString*,
                               QFileDialog::Options);

/// Runs one of Qt's file dialogs, starting in and remembering the folder of `settingsKey`, with
/// `proposedName` filled in.
std::string chooseFile(FileDialog dialog, QWidget* parent, std::string const& caption,
                       std::string const& filter, std::string const& settingsKey,
                       std::string const& proposedName = {}) {
    QString start = startFolder(settingsKey);
    if (!proposedName.empty())
        start = start.isEmpty() ? QString::fromStdString(proposedName)
                                : QDir(start).filePath(QString::fromStdString(proposedName));
    QString const path = dialog(parent, QString::fromStdString(caption), start,
                                QString::fromStdString(filter), nullptr, QFileDialog::Options());
    rememberFolder(settingsKey, path);
    return path.toStdString();
}

}  // namespace

Dialogs::~Dialogs() {
    if (g_installed == this) g_installed = nullptr;
}

Dialogs& Dialogs::instance() {
    static Dialogs qtDialogs;
    return g_installed ? *g_installed : qtDialogs;
}

Dialogs* Dialogs::setInstance(Dialogs* dialogs) {
    Dialogs* previous = g_installed;
    g_installed = dialogs;
    return previous;
}

int Dialogs::message(MessageKind kind, QWidget* parent, std::string const& title, std::string const& text,
                     std::vector<std::string> const& buttons) {
    QMessageBox box(iconOf(kind), QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::NoButton, parent);
    std::vector<QPushButton*> pushButtons;
    for (std::string const& label : buttons.empty() ? std::vector<std::string>{"OK"} : buttons)
        pushButtons.push_back(box.addButton(QString::fromStdString(label), QMessageBox::AcceptRole));
    box.exec();
    auto const found = std::find(pushButtons.begin(), pushButtons.end(), box.clickedButton());
    return found == pushButtons.end() ? -1 : int(found - pushButtons.begin());
}

std::optional<std::string> Dialogs::getText(QWidget* parent, std::string const& title,
                                            std::string const& label, std::string const& initial) {
    bool ok = false;
    QString const text =
        QInputDialog::getText(parent, QString::fromStdString(title), QString::fromStdString(label),
                              QLineEdit::Normal, QString::fromStdString(initial), &ok);
    if (!ok) return std::nullopt;
    return text.toStdString();
}

std::string Dialogs::getOpenFileName(QWidget* parent, std::string const& caption, std::string const& filter,
                                     std::string const& settingsKey) {
    return chooseFile(&QFileDialog::getOpenFileName, parent, caption, filter, settingsKey);
}

std::string Dialogs::getSaveFileName(QWidget* parent, std::string const& caption, std::string const& filter,
                                     std::string const& settingsKey, std::string const& proposedName) {
    return chooseFile(&QFileDialog::getSaveFileName, parent, caption, filter, settingsKey, proposedName);
}

bool Dialogs::execMenu(Menu const& menu, QPoint globalPosition, QWidget* parent) {
    QMenu qtMenu(QString::fromStdString(menu.title()), parent);
    std::map<QAction*, std::function<void()>> callbacks;
    fillMenu(qtMenu, menu, callbacks);
    QAction* chosen = qtMenu.exec(globalPosition);
    auto const found = callbacks.find(chosen);
    if (found == callbacks.end()) return false;
    if (found->second) found->second();
    return true;
}

int Dialogs::execDialog(QDialog& dialog) {
    return dialog.exec();
}

void Dialogs::setClipboardText(std::string const& text) {
    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(QString::fromStdString(text));
}

std::unique_ptr<Progress> Dialogs::progressDialog(QWidget* parent, std::string const& title) {
    return std::make_unique<ProgressDialogSink>(parent, QString::fromStdString(title));
}

bool Dialogs::question(QWidget* parent, std::string const& title, std::string const& text) {
    return message(Question, parent, title, text, {"Yes", "No"}) == 0;
}

void Dialogs::information(QWidget* parent, std::string const& title, std::string const& text) {
    message(Information, parent, title, text);
}

void Dialogs::warning(QWidget* parent, std::string const& title, std::string const& text) {
    message(Warning, parent, title, text);
}

}  // namespace Kalvenor::GUI
