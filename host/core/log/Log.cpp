#include "host/core/log/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "host/core/util/StringUtils.h"

namespace Kalvenor {

struct Log::ScopedCapture::State {
    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

namespace {

int initialLevel() {
    if (char const* env = std::getenv("KALVENOR_LOG_LEVEL")) {
        char* end = nullptr;
        long value = std::strtol(env, &end, 10);
        if (end != env && value >= 0 && value <= 5) return static_cast<int>(value);
    }
    return Log::Info;
}

std::atomic<int>& levelStorage() {
    static std::atomic<int> level{initialLevel()};
    return level;
}

struct Sinks {
    std::mutex mutex;
    std::vector<Log::ScopedCapture*> captures;
    std::vector<std::pair<std::uint64_t, std::function<void(Log::Entry const&)>>> listeners;
    std::uint64_t nextListener = 1;
};

Sinks& sinks() {
    static Sinks* instance = new Sinks;  // never destroyed: logging may happen during static teardown
    return *instance;
}

char const* levelName(int level) {
    switch (level) {
        case Log::Trace:
            return "TRACE";
        case Log::Debug:
            return "DEBUG";
        case Log::Info:
            return "INFO";
        case Log::Warning:
            return "WARNING";
        case Log::Error:
            return "ERROR";
        default:
            return "LOG";
    }
}

/// The one escape sequence the system writes into its own log texts (before the ASCII table of the
/// label statistics): reset the attributes and select the first alternative font. It can neither
/// move the cursor nor hide or recolour text, so it passes wherever it stands.
constexpr std::string_view kOwnStyle = "\x1b[0;11m";

/// `text` as the terminal sink writes it. Log texts carry outside text (paths, settings, names read
/// from files), so every control character is escaped (`String::printable`) except the line feeds
/// of multi-line texts and `kOwnStyle`. A line after a line feed is indented by `indent` spaces, so
/// that no text can begin a line that looks like a log line of its own.
std::string terminalText(std::string_view text, std::size_t indent) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size();) {
        bool const end = i == text.size();
        bool const style = !end && text.compare(i, kOwnStyle.size(), kOwnStyle) == 0;
        if (!end && !style && text[i] != '\n') {
            ++i;
            continue;
        }
        out += String::printable(text.substr(start, i - start));
        if (end) break;
        if (style) {
            out += kOwnStyle;
            i += kOwnStyle.size();
        } else {
            out += '\n';
            out.append(indent, ' ');
            ++i;
        }
        start = i;
    }
    return out;
}

}  // namespace

int Log::globalLevel() {
    return levelStorage().load(std::memory_order_relaxed);
}

void Log::setGlobalLevel(int level) {
    levelStorage().store(level, std::memory_order_relaxed);
}

bool Log::isAccepted(int level, std::string_view /*category*/) {
    return level >= globalLevel();
}

void Log::log(int level, std::string_view category, std::string_view text, std::string_view /*file*/,
              int /*line*/) {
    Sinks& s = sinks();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (ScopedCapture* capture : s.captures)
        capture->record({level, std::string(category), std::string(text)});
    if (level >= globalLevel()) {
        if (!s.listeners.empty()) {
            Entry const entry{level, std::string(category), std::string(text)};
            for (auto const& listener : s.listeners) listener.second(entry);
        }
        std::string prefix = std::string("[") + levelName(level) + "]";
        if (!category.empty()) prefix += " [" + String::printable(category) + "]";
        prefix += ' ';
        std::string const line = prefix + terminalText(text, prefix.size()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

std::uint64_t Log::addListener(std::function<void(Entry const&)> listener) {
    if (!listener) return 0;
    Sinks& s = sinks();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::uint64_t const id = s.nextListener++;
    s.listeners.emplace_back(id, std::move(listener));
    return id;
}

void Log::removeListener(std::uint64_t id) {
    // Listeners run under the lock: once it is taken here, none of them is running.
    Sinks& s = sinks();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.listeners.erase(std::remove_if(s.listeners.begin(), s.listeners.end(),
                                     [id](auto const& listener) { return listener.first == id; }),
                      s.listeners.end());
}

Log::ScopedCapture::ScopedCapture() : m_state(new State) {
    std::lock_guard<std::mutex> lock(sinks().mutex);
    sinks().captures.push_back(this);
}

Log::ScopedCapture::~ScopedCapture() {
    {
        std::lock_guard<std::mutex> lock(sinks().mutex);
        auto& list = sinks().captures;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    delete m_state;
}

void Log::ScopedCapture::record(Entry const& entry) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->entries.push_back(entry);
}

std::vector<Log::Entry> Log::ScopedCapture::entries() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->entries;
}

int Log::ScopedCapture::count(std::string_view part, int level) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return static_cast<int>(
        std::count_if(m_state->entries.begin(), m_state->entries.end(), [&](Entry const& e) {
            return (level < 0 || e.level == level) && e.text.find(part) != std::string::npos;
        }));
}

void Log::ScopedCapture::clear() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->entries.clear();
}

}  // namespace Kalvenor
