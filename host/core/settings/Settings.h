#pragma once

#include <QString>
#include <QVariant>

namespace Kalvenor {

/// Persistent user settings of the application (organisation "Kalvenor", application "Host"), stored
/// through QSettings. Tests switch to an in-memory store that never touches the disk.
/// All operations are thread-safe.
namespace Settings {

QVariant value(QString const& key, QVariant const& defaultValue = QVariant());
void setValue(QString const& key, QVariant const& value);
bool contains(QString const& key);
void remove(QString const& key);

/// Switches between the in-memory store (emptied on every switch) and QSettings.
void setInMemoryBackend(bool inMemory);
bool usesInMemoryBackend();

}  // namespace Settings
}  // namespace Kalvenor
