#pragma once

#include "host/core/progress/DisplayedProgress.h"

#include <iosfwd>
#include <mutex>
#include <optional>

namespace Kalvenor {

/// The progress of a command-line run, drawn on one line of a terminal: the newest open task's text
/// with its percentage (or "..." for a task without steps), redrawn in place with a carriage return
/// when it changes and cleared when the last task ends. Meant for a stream that is a terminal;
/// tasks may report from any thread.
class CommandLineHostProgress : public DisplayedProgress {
public:
    explicit CommandLineHostProgress(std::ostream& terminal);
    ~CommandLineHostProgress() override;

protected:
    void changed() override;

private:
    std::ostream& m_terminal;
    std::mutex m_drawMutex;
    std::optional<std::string> m_drawn;  ///< the line on screen, if any
};

}  // namespace Kalvenor
