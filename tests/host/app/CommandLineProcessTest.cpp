// The kalvenor-cli executable as a user meets it: only its own lines on the terminal.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "host/app/PluginLoader.h"

namespace {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// Runs the executable built beside the tests in a session without a runtime folder and without the
/// tests' log level.
Result runCli(QStringList const& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    environment.remove("KALVENOR_LOG_LEVEL");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(Kalvenor::PluginLoader::executableFolder() + "/kalvenor-cli"),
                  arguments);
    Result result;
    if (!process.waitForFinished(120000)) return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

}  // namespace

TEST(CommandLineProcess, PrintsOnlyItsOwnLines) {
    Result const version = runCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "kalvenor-cli 4.4.6\n");
    EXPECT_EQ(version.err, "");

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Result const sample = runCli({"sample", folder.path()});
    EXPECT_EQ(sample.exitCode, 0);
    EXPECT_EQ(sample.out.rfind("wrote ", 0), 0u) << sample.out;
    EXPECT_EQ(sample.err, "");

    Result const list = runCli({"list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.err, "");
}

// Outside text in log lines reaches the terminal escaped: a setting and a value read from a model
// configuration file, both carrying a sequence that would turn the terminal red.
TEST(CommandLineProcess, LogLinesShowOutsideTextEscaped) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string const root = folder.path().toStdString();
    ASSERT_EQ(runCli({"sample", folder.path() + "/in"}).exitCode, 0);
    {
        std::ofstream configuration(root + "/engine.yaml");
        configuration << "engine: \"red\\e[31m\"\n";  // YAML's \e is the escape character
    }
    struct Case {
        std::string configPath;
        std::string shown;
    } const cases[] = {
        {"x\x1b[31mred", "/x\\x1b[31mred'"},
        {root + "/engine.yaml", "Model kind 'red\\x1b[31m'"},
    };
    for (Case const& c : cases) {
        Result const run = runCli(
            {"run", "ML.MachineLearningModel", "--input", folder.path() + "/in/sample.mhd", "--set",
             QString::fromStdString("configPath=" + c.configPath), "--output", folder.path() + "/out"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    }
}
