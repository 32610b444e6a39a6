#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Kalvenor {

/// Process-wide logging with levels and categories.
///
/// Levels: 0 trace, 1 debug, 2 info, 3 warning, 4 error. A message is meant to be built only
/// when `isAccepted(level, category)` is true (use `KALVENOR_LOG`), then handed to `log`, which
/// passes the text unchanged to every capture and listener. The terminal sink (stderr) escapes
/// control characters, since texts carry paths, settings and names from outside: it keeps only line
/// feeds (a following line is indented under the first) and the system's own table style sequence
/// ESC "[0;11m". Safe to call from any thread.
class Log {
public:
    enum Level { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };

    /// The lowest level that is accepted; 2 unless the environment variable
    /// KALVENOR_LOG_LEVEL says otherwise.
    static int globalLevel();
    static void setGlobalLevel(int level);

    /// Whether a message of this level and category would be recorded.
    static bool isAccepted(int level, std::string_view category);

    struct Entry {
        int level = 0;
        std::string category;
        std::string text;
    };

    /// Records one message. Writes to stderr (escaped) and to every listener (as given) when the
    /// level is accepted, and to every active capture (as given).
    static void log(int level, std::string_view category, std::string_view text, std::string_view file = "",
                    int line = -1);

    /// Hands every accepted message logged from now on (what stderr gets) to `listener`, on the
    /// thread that logged it, until `removeListener`; a window shows the log this way. A listener
    /// must return quickly and must not log. Returns the id for `removeListener`.
    static std::uint64_t addListener(std::function<void(Entry const&)> listener);
    /// Once this returns, the listener is not running and is not called again.
    static void removeListener(std::uint64_t id);

    /// Records every message logged while it exists (for tests); captures may nest.
    class ScopedCapture {
    public:
        ScopedCapture();
        ~ScopedCapture();
        ScopedCapture(ScopedCapture const&) = delete;
        ScopedCapture& operator=(ScopedCapture const&) = delete;

        std::vector<Entry> entries() const;
        /// Number of entries of this level (any level when -1) whose text contains `part`.
        int count(std::string_view part, int level = -1) const;
        bool contains(std::string_view part, int level = -1) const { return count(part, level) > 0; }
        void clear();

    private:
        friend class Log;
        void record(Entry const& entry);
        struct State;
        State* m_state;
    };
};

}  // namespace Kalvenor

/// Builds and logs the message only when the level and category are accepted.
#define KALVENOR_LOG(level, category, message)                                        \
    do {                                                                              \
        if (::Kalvenor::Log::isAccepted((level), (category)))                         \
            ::Kalvenor::Log::log((level), (category), (message), __FILE__, __LINE__); \
    } while (0)
