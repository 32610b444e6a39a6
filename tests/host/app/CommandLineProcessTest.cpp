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
#include <string>
#include <vector>

#include "host/app/PluginLoader.h"
#include "host/testing/ChildProcess.h"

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

/// Runs `program` with `arguments` in a session without a runtime folder and without the tests' log
/// level.
Result runProgram(QString const& program, QStringList const& arguments) {
    QProcess process;
    process.setProcessEnvironment(cliEnvironment());
    process.start(program, arguments);
    Result result;
    if (!process.waitForFinished(120000)) return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

/// Runs the executable built beside the tests as `runProgram` does.
Result runCli(QStringList const& arguments) {
    return runProgram(QString::fromStdString(cliPath()), arguments);
}

/// Runs the executable as `runCli` does, with the permissions of an ordinary user on files: where the
/// tests run as root, setpriv takes root's way past them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH)
/// out of what the executable can have.
Result runCliWithUsersPermissions(QStringList const& arguments) {
    if (::geteuid() != 0) return runCli(arguments);
    QString const dropped = "-dac_override,-dac_read_search";
    return runProgram("setpriv", QStringList{"--inh-caps=" + dropped, "--bounding-set=" + dropped, "--",
                                             QString::fromStdString(cliPath())} +
                                     arguments);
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

// A lock on the output folder (`flock OUT kalvenor-cli run ... --output OUT`, the usual way to keep
// batch jobs apart) holds up no run: the run's writes take turns with other writers of this program
// by a file of their own. While a write waits for that turn (here the test has it, as a run stopped
// with Ctrl-Z while it writes would), Ctrl-C's SIGINT or a scheduler's SIGTERM ends the run at
// once, by that signal, and the output folder is as it was.
TEST(CommandLineProcess, ALockOnTheOutputFolderHoldsUpNoRunAndAStopEndsAWaitForTheTurnAtOnce) {
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string const root = folder.path().toStdString();
    std::string const output = root + "/out";
    ASSERT_EQ(runCli({"sample", folder.path() + "/in"}).exitCode, 0);
    std::vector<std::string> const run = {
        "run", "Seg.LabelsToNarrowBand", "--labels", root + "/in/sample-labels.mhd", "--output", output};
    {
        ASSERT_TRUE(fs::create_directories(output));
        int const folderLock = ::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folderLock, 0);
        ASSERT_EQ(::flock(folderLock, LOCK_EX), 0);
        pid_t const child = startCli(run);
        ASSERT_GT(child, 0);
        int status = 0;
        bool const ended = Kalvenor::Testing::waitForExit(child, status, std::chrono::seconds(50));
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ::close(folderLock);
        ASSERT_TRUE(ended) << "the run waited for the lock on its output folder";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
    constexpr char kTurnFile[] = ".kalvenor-writers.lock";
    for (int const signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        int const turn = ::open((output + "/" + kTurnFile).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0444);
        ASSERT_GE(turn, 0);
        ASSERT_EQ(::flock(turn, LOCK_EX), 0);
        auto const before = Kalvenor::Testing::folderContent(output);
        pid_t const child = startCli(run);
        ASSERT_GT(child, 0);
        Kalvenor::Testing::StopWhileWaiting const stop =
            Kalvenor::Testing::stopWhileItWaitsOn(child, kTurnFile, signal, std::chrono::seconds(50));
        ::close(turn);
        ASSERT_TRUE(stop.waited) << "the run's write did not wait for its turn";
        EXPECT_TRUE(stop.ended && WIFSIGNALED(stop.status) && WTERMSIG(stop.status) == signal)
            << "wait status " << stop.status;
        EXPECT_LT(stop.took.count(), 1000) << "ms from the signal to the end";
        EXPECT_EQ(Kalvenor::Testing::folderContent(output), before);
        fs::remove(output + "/" + kTurnFile);
    }
}

// A user's own file with content that has the name of the writers' turn file in the output folder
// makes a run's write fail with a line that says so, exit 1, and stays, with the rest of the folder.
TEST(CommandLineProcess, AUsersFileNamedLikeTheWritersTurnFileMakesTheWriteFailAndStays) {
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string const root = folder.path().toStdString();
    ASSERT_EQ(runCli({"sample", folder.path() + "/in"}).exitCode, 0);
    std::string const output = root + "/out";
    std::string const turnFile = output + "/.kalvenor-writers.lock";
    ASSERT_TRUE(fs::create_directories(output));
    std::ofstream(turnFile) << "my notes\n";
    auto const before = Kalvenor::Testing::folderContent(output);
    Result const run =
        runCli({"run", "Seg.LabelsToNarrowBand", "--labels", folder.path() + "/in/sample-labels.mhd",
                "--output", QString::fromStdString(output)});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("'" + turnFile + "' is not a file of this program's: it is not empty"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Kalvenor::Testing::folderContent(output), before);
}

// A run whose result's components file cannot follow its header (a folder of that name in the
// output folder) fails with a line that says why, exit 1, and leaves the output folder as it was:
// the earlier run's header and data file stay, and no file of its own is left.
TEST(CommandLineProcess, ARunWhoseComponentsCannotBeWrittenLeavesTheOutputFolderAsItWas) {
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string const root = folder.path().toStdString();
    std::string const output = root + "/out";
    ASSERT_EQ(runCli({"sample", folder.path() + "/in"}).exitCode, 0);
    QString const input = folder.path() + "/in/sample.mhd";
    QString const outputFolder = QString::fromStdString(output);
    QStringList const run = {"run", "Seg.MarkAsLabelMap", "--input", input, "--output", outputFolder};
    Result const first = runCli(run);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    std::string const sidecar = output + "/sample.components";
    ASSERT_TRUE(fs::remove(sidecar));
    ASSERT_TRUE(fs::create_directory(sidecar));
    auto const before = Kalvenor::Testing::folderContent(output);
    Result const again = runCli(run);
    EXPECT_EQ(again.exitCode, 1) << again.err;
    EXPECT_NE(again.err.find("cannot replace '" + sidecar + "': Is a directory"), std::string::npos)
        << again.err;
    EXPECT_EQ(Kalvenor::Testing::folderContent(output), before);
}

// A run whose input's components file (its label names) the user may not read fails with a line
// naming that file and the reason, exit 1, and writes nothing, rather than run on the image
// without them and write a result that drops them.
TEST(CommandLineProcess, ARunWhoseInputsComponentsCannotBeReadFailsAndWritesNothing) {
    namespace fs = std::filesystem;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string const root = folder.path().toStdString();
    ASSERT_EQ(runCli({"sample", folder.path() + "/in"}).exitCode, 0);
    QString const labelled = folder.path() + "/labelled";
    Result const first = runCli(
        {"run", "Seg.MarkAsLabelMap", "--input", folder.path() + "/in/sample.mhd", "--output", labelled});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    std::string const sidecar = labelled.toStdString() + "/sample.components";
    ASSERT_TRUE(fs::exists(sidecar));
    fs::permissions(sidecar, fs::perms::none);
    auto const before = Kalvenor::Testing::folderContent(labelled.toStdString());
    std::string const output = root + "/out";
    Result const run =
        runCliWithUsersPermissions({"run", "Seg.MarkAsLabelMap", "--input", labelled + "/sample.mhd",
                                    "--output", QString::fromStdString(output)});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("cannot open '" + sidecar + "': Permission denied"), std::string::npos) << run.err;
    EXPECT_TRUE(!fs::exists(output) || fs::is_empty(output));
    EXPECT_EQ(Kalvenor::Testing::folderContent(labelled.toStdString()), before);
}
