/*
 * Checks the settings store on its two backends, one in memory and one on QSettings, chosen by a
 * static switch that holds for every caller. Each test therefore selects its backend first, and
 * the persistent test switches back to memory at its end.
 */
#include "host/core/settings/Settings.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

using namespace Kalvenor;

TEST(Settings, InMemoryBackendStoresAndForgets) {
    Settings::setInMemoryBackend(true);
    EXPECT_TRUE(Settings::usesInMemoryBackend());
    EXPECT_FALSE(Settings::contains("lastDir/predictionConfigPath"));
    EXPECT_EQ(Settings::value("exportFiducialsFile", "fallback").toString(), "fallback");
    Settings::setValue("lastDir/predictionConfigPath", "/data/models");
    EXPECT_EQ(Settings::value("lastDir/predictionConfigPath").toString(), "/data/models");
    Settings::remove("lastDir/predictionConfigPath");
    EXPECT_FALSE(Settings::contains("lastDir/predictionConfigPath"));
    Settings::setValue("fiducials/import", 3);
    Settings::setInMemoryBackend(true);  // switching empties the store
    EXPECT_FALSE(Settings::contains("fiducials/import"));
}

TEST(Settings, PersistentBackendUsesOrganisationAndApplication) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Has to come before any QSettings object is created, because setPath() leaves existing ones
    // unaffected.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, temp.path());
    Settings::setInMemoryBackend(false);
    Settings::setValue("exportFiducialsFile", "/tmp/points.txt");
    // Reads through a separate QSettings object, so the value must have been stored under exactly
    // this organisation and application.
    EXPECT_EQ(QSettings("Kalvenor", "Host").value("exportFiducialsFile").toString(), "/tmp/points.txt");
    EXPECT_TRUE(Settings::contains("exportFiducialsFile"));
    Settings::remove("exportFiducialsFile");
    EXPECT_FALSE(Settings::contains("exportFiducialsFile"));
    Settings::setInMemoryBackend(true);
}
