// The kalvenor-cli executable as a user meets it: only its own lines on the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/app/PluginLoader.h"
#include "host/data/image/SharedImageSet.h"
#include "host/io/MetaImage.h"

namespace {

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// The environment of a session without a runtime folder and without the tests' log level.
QProcessEnvironment cliEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    environment.remove("KALVENOR_LOG_LEVEL");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

std::string cliPath() {
    return Kalvenor::PluginLoader::executableFolder() + "/kalvenor-cli";
}

/// Runs the executable built beside the tests in a session without a runtime folder and without the
/// tests' log level.
Result runCli(QStringList const& arguments) {
    QProcess process;
    process.setProcessEnvironment(cliEnvironment());
    process.start(QString::fromStdString(cliPath()), arguments);
    Result result;
    if (!process.waitForFinished(120000)) return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

/// Starts the executable as `runCli` does, its output discarded; its process id, or -1.
pid_t startCli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), cliPath());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (QString const& variable : cliEnvironment().toStringList())
        variables.push_back(variable.toStdString());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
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

// A stop (Ctrl-C's SIGINT, a scheduler's SIGTERM) that arrives while the command line writes an image
// ends the run by that signal once the image is complete, not before. Here it arrives when the
// sample's new data file is in place and its write waits for its turn at the header: the test
// holds the output folder's lock, which writers of this program take in turn.
TEST(CommandLineProcess, AStopDuringAWriteEndsTheRunOnceTheImageIsComplete) {
    namespace fs = std::filesystem;
    std::regex const dataFileName(R"(sample\.[0-9a-f]{16}\.raw)");
    for (int const signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        std::string const root = folder.path().toStdString();
        int const turn = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(turn, 0);
        ASSERT_EQ(::flock(turn, LOCK_EX), 0);
        pid_t const child = startCli({"sample", root});
        ASSERT_GT(child, 0);
        int status = 0;
        bool placed = false, ended = false;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
        while (!placed && !ended && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            for (auto const& entry : fs::directory_iterator(root))
                placed = placed || std::regex_match(entry.path().filename().string(), dataFileName);
            ended = ::waitpid(child, &status, WNOHANG) == child;
        }
        if (!ended) ::kill(child, signal);
        ::close(turn);
        while (!ended && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(placed) << "the sample's data file did not appear";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;

        // The image whose write was under way is complete, and no data file is left that no
        // header names, nor a record of one.
        EXPECT_TRUE(Kalvenor::MetaImage::load(root + "/sample.mhd"));
        std::set<std::string> named, left;
        for (auto const& entry : fs::directory_iterator(root)) {
            std::string const name = entry.path().filename().string();
            if (entry.path().extension() == ".mhd") {
                std::ifstream header(entry.path());
                for (std::string line; std::getline(header, line);)
                    if (line.rfind("ElementDataFile = ", 0) == 0) named.insert(line.substr(18));
            } else if (entry.path().extension() == ".raw" || entry.path().extension() == ".inflight") {
                left.insert(name);
            }
        }
        EXPECT_EQ(left, named);
    }
}
