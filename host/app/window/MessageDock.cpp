#include "host/app/window/MessageDock.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextOption>
#include <utility>

#include "host/data/algorithm/AlgorithmUtils.h"

namespace Kalvenor {

namespace {

/// Lines kept in the list; older ones are dropped.
constexpr int kMaximumLines = 5000;

/// The text as a window shows it: without the terminal's control sequences (colours, cursor moves).
QString displayedText(std::string const& text) {
    static QRegularExpression const controlSequence(QStringLiteral("\\x1b\\[[0-9;?]*[ -/]*[@-~]"));
    return QString::fromStdString(text).remove(controlSequence);
}

/// Whether the entry is the runner's closing line of a failed run, which names only the status.
bool isFailureSummary(Log::Entry const& entry) {
    return entry.level >= Log::Error && entry.category == AlgorithmUtils::kLogCategory &&
           entry.text.rfind(AlgorithmUtils::kFailureText, 0) == 0;
}

}  // namespace

MessageDock::MessageDock(QStatusBar* statusBar, QWidget* parent)
    : QDockWidget(tr("Messages"), parent), m_messages(new QPlainTextEdit(this)), m_statusBar(statusBar) {
    setObjectName("messageDock");
    m_messages->setObjectName("messages");
    m_messages->setReadOnly(true);
    m_messages->setMaximumBlockCount(kMaximumLines);
    // A long line (a path, a reason with its numbers) wraps, so that it reads whole at any width.
    m_messages->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_messages->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_messages->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // A few lines tall by default; the user drags it larger.
    m_messages->setMinimumHeight(m_messages->fontMetrics().lineSpacing() * 3);
    setWidget(m_messages);
    // The status bar holds one line, cut at the window's width; its tooltip holds it whole.
    connect(m_statusBar, &QStatusBar::messageChanged, m_statusBar,
            [statusBar = m_statusBar](QString const& text) { statusBar->setToolTip(text); });
    m_listener = Log::addListener([this](Log::Entry const& entry) { queue(entry); });
}

MessageDock::~MessageDock() {
    // No message is queued once this returns; a queued call still posted is dropped with the dock.
    Log::removeListener(m_listener);
}

void MessageDock::queue(Log::Entry const& entry) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.push_back(entry);
        if (m_showQueued) return;
        m_showQueued = true;
    }
    QMetaObject::invokeMethod(
        this, [this] { showQueued(); }, Qt::QueuedConnection);
}

void MessageDock::showQueued() {
    std::vector<Log::Entry> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        entries.swap(m_queued);
        m_showQueued = false;
    }
    if (entries.empty()) return;
    QTextCursor cursor(m_messages->document());
    QString latest;
    for (Log::Entry const& entry : entries) {
        QString text = displayedText(entry.text);
        QTextCharFormat format;
        if (entry.level >= Log::Error) {
            text = tr("Error: ") + text;
            format.setForeground(QColor(176, 0, 0));
        } else if (entry.level == Log::Warning) {
            text = tr("Warning: ") + text;
            format.setForeground(QColor(150, 80, 0));
        }
        cursor.movePosition(QTextCursor::End);
        if (!m_messages->document()->isEmpty()) cursor.insertBlock();
        cursor.insertText(text, format);
        if (entry.level < Log::Info) continue;
        QString const line = text.section('\n', 0, 0).trimmed();
        // A failed run's closing line leaves the status bar with the reason the run gave just
        // before it; the list shows both.
        bool const summary = isFailureSummary(entry);
        if (!(summary && !m_reason.isEmpty())) latest = line;
        m_reason = entry.level >= Log::Error && !summary ? line : QString();
    }
    m_messages->moveCursor(QTextCursor::End);
    m_messages->ensureCursorVisible();
    if (!latest.isEmpty()) m_statusBar->showMessage(latest);
}

}  // namespace Kalvenor
