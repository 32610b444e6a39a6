#include "host/app/CommandLineHostProgress.h"

#include "host/app/CommandLineHostText.h"

#include <algorithm>
#include <ostream>
#include <string>

namespace Kalvenor {

namespace {

/// Moves to the start of the line and erases it.
constexpr char const* kClearLine = "\r\x1b[K";

std::string lineOf(DisplayedProgress::TaskState const& state) {
    std::string line = CommandLineHostText::printable(state.text.empty() ? "Working" : state.text);
    if (state.numSteps <= 0) return line + " ...";
    long long const step = std::clamp(state.currentStep, 0, state.numSteps);
    return line + ": " + std::to_string(step * 100 / state.numSteps) + "%";
}

}  // namespace

CommandLineHostProgress::CommandLineHostProgress(std::ostream& terminal) : m_terminal(terminal) {}

CommandLineHostProgress::~CommandLineHostProgress() {
    std::lock_guard<std::mutex> lock(m_drawMutex);
    if (m_drawn) m_terminal << kClearLine << std::flush;
}

void CommandLineHostProgress::changed() {
    // Read under the drawing lock, so that the last drawing shows the latest state.
    std::lock_guard<std::mutex> lock(m_drawMutex);
    std::optional<TaskState> const state = current();
    std::optional<std::string> const line = state ? std::optional<std::string>(lineOf(*state)) : std::nullopt;
    if (line == m_drawn) return;
    m_terminal << kClearLine;
    if (line) m_terminal << *line;
    m_terminal << std::flush;
    m_drawn = line;
}

}  // namespace Kalvenor
