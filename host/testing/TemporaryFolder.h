#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// Header-only, so that suites which link only the data library can use it.
namespace Kalvenor::Testing {

/// An empty folder of its own for the running test (named after the prefix, the process and the
/// test), removed with everything in it when the object ends.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string const& prefix) {
        auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterised test's name holds a "/", which would make the folder one level deeper.
        std::string test = info ? info->name() : "none";
        std::replace(test.begin(), test.end(), '/', '_');
        m_folder =
            std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" + test);
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    TemporaryFolder(TemporaryFolder const&) = delete;
    TemporaryFolder& operator=(TemporaryFolder const&) = delete;

    std::filesystem::path const& folder() const { return m_folder; }
    std::string path(std::string const& name) const { return (m_folder / name).string(); }

    /// The names in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path m_folder;
};

}  // namespace Kalvenor::Testing
