/*
 * Routes each settings call to an in-process map or to a freshly opened QSettings, as one flag
 * decides. Flag and map share a process-wide store, and the public functions hold its mutex for
 * their whole call, so a backend switch cannot fall between the choice and the access.
 */
#include "host/core/settings/Settings.h"

#include <QMap>
#include <QSettings>

#include <memory>
#include <mutex>

namespace Kalvenor {
namespace Settings {

namespace {

struct Store {
    // Not recursive: code holding it must not call another public function of this namespace, or
    // it deadlocks.
    std::mutex mutex;
    bool inMemory = false;
    QMap<QString, QVariant> memory;
};

Store& store() {
    // Built on first use, so static initialisers elsewhere can already call in.
    static Store instance;
    return instance;
}

// QSettings is neither copyable nor movable: each call opens its own, which QSettings makes cheap.
std::unique_ptr<QSettings> persistent() {
    return std::make_unique<QSettings>(QStringLiteral("Kalvenor"), QStringLiteral("Host"));
}

}  // namespace

QVariant value(QString const& key, QVariant const& defaultValue) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.inMemory) return s.memory.value(key, defaultValue);
    return persistent()->value(key, defaultValue);
}

void setValue(QString const& key, QVariant const& value) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.inMemory)
        s.memory.insert(key, value);
    else
        persistent()->setValue(key, value);
}

bool contains(QString const& key) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.inMemory) return s.memory.contains(key);
    return persistent()->contains(key);
}

void remove(QString const& key) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.inMemory)
        s.memory.remove(key);
    else
        persistent()->remove(key);
}

void setInMemoryBackend(bool inMemory) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.inMemory = inMemory;
    // Runs even when the mode stays the same: passing true twice also empties the map, while
    // values in QSettings remain.
    s.memory.clear();
}

bool usesInMemoryBackend() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.inMemory;
}

}  // namespace Settings
}  // namespace Kalvenor
