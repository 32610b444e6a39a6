#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "host/core/log/Log.h"
#include "host/core/util/StopSignals.h"
#include "host/core/util/StringUtils.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/io/MetaImage.h"
#include "host/io/WritersTurn.h"
#include "host/testing/ChildProcess.h"
#include "host/testing/ImageFixtures.h"
#include "host/testing/OrdinaryUserAccess.h"

using namespace Kalvenor;
namespace fs = std::filesystem;

namespace {

class MetaImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() /
                ("kalvenor-metaimage-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "inner");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(std::string const& name) const { return (m_dir / name).string(); }

    /// Several threads write the image `name` many times while this one reads it (see the test).
    void manyWritesFromSeveralThreads(std::string const& name);

    void write(std::string const& name, std::string const& content) const {
        std::ofstream out(m_dir / name, std::ios::binary);
        out << content;
    }

    static std::string read(std::string const& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /// The data file that the header `name` (in the test folder) names.
    std::string dataFileOf(std::string const& name) const {
        std::istringstream lines(read(path(name)));
        std::string const key = "ElementDataFile = ";
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(key, 0) == 0) return line.substr(key.size());
        return {};
    }

    /// A 2x2x1 uint8 header naming `dataFile`, followed by `extra` header lines.
    static std::string header(std::string const& dataFile, std::string const& extra = "") {
        return "ObjectType = Image\nNDims = 3\nDimSize = 2 2 1\nElementType = MET_UCHAR\n" + extra +
               "ElementDataFile = " + dataFile + "\n";
    }

    fs::path m_dir;
};

std::string replaced(std::string text, std::string const& from, std::string const& to) {
    return text.replace(text.find(from), from.size(), to);
}

/// `text` with the value of its line "`key` = ..." set to `value`.
std::string withValue(std::string const& text, std::string const& key, std::string const& value) {
    std::size_t const start = text.find(key + " = ") + key.size() + 3;
    return text.substr(0, start) + value + text.substr(text.find('\n', start));
}

/// Sets of every pixel type with one or three channels, one or two frames.
template <typename T>
std::unique_ptr<SharedImageSet> makeSet(int channels, int frames) {
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < frames; ++f) set->add(Testing::rampFrame<T>(5, 3, 2, channels, 7.0 * f));
    set->setModality(Data::LABEL);
    return set;
}

void expectSameSet(SharedImageSet const& loaded, SharedImageSet const& original) {
    ASSERT_EQ(loaded.size(), original.size());
    EXPECT_EQ(loaded.modality(), original.modality());
    for (int f = 0; f < original.size(); ++f) {
        ImageDescriptor expected = original.img(f)->descriptor();
        EXPECT_TRUE(loaded.img(f)->descriptor().isApprox(expected)) << loaded.img(f)->descriptor().describe();
        EXPECT_TRUE(loaded.matrix(f).isApprox(original.matrix(f), 1e-12));
        MemImage const* a = loaded.mem(f);
        MemImage const* b = original.mem(f);
        ASSERT_EQ(a->byteSize(), b->byteSize());
        EXPECT_EQ(std::memcmp(a->data(), b->data(), std::size_t(a->byteSize())), 0);
    }
}

/// The highest file number the process has open, once every free number below it is taken (by
/// /dev/null, left open): a limit on open files of that number + 1 + n then leaves exactly n files
/// for what a test does next. For a child process that ends without closing them.
int takeFreeFileNumbers() {
    int highest = 0;
    for (auto const& entry : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        if (fd > highest) {
            ::close(fd);
            break;
        }
    return highest;
}

/// Runs `work` in a child process; what it returns, or nothing when the child did not end within
/// 30 s or not by returning.
std::optional<std::string> reportOfChild(std::function<std::string()> const& work) {
    int report[2];
    if (::pipe(report) != 0) return std::nullopt;
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string const lines = work();
        std::size_t written = 0;
        while (written < lines.size()) {
            ssize_t const count = ::write(report[1], lines.data() + written, lines.size() - written);
            if (count <= 0) break;
            written += std::size_t(count);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::string lines;
    char buffer[4096];
    for (ssize_t count; child > 0 && (count = ::read(report[0], buffer, sizeof buffer)) != 0;)
        if (count > 0) lines.append(buffer, std::size_t(count));
    ::close(report[0]);
    int status = 0;
    if (child < 0 || !Testing::waitForExit(child, status, std::chrono::seconds(30)) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::nullopt;
    return lines;
}

}  // namespace

TEST_F(MetaImageTest, RoundTripOfEveryPixelTypeAndChannelCount) {
    for (int code : kPixelTypes)
        for (int channels : {1, 3}) {
            SCOPED_TRACE(std::string(pixelTypeName(code)) + " x" + std::to_string(channels));
            dispatchPixelType(code, [&](auto tag) {
                using T = typename decltype(tag)::type;
                auto set = makeSet<T>(channels, channels == 1 ? 1 : 2);
                std::string const file = path(channels == 1 ? "image.mhd" : "image.mha");
                ASSERT_TRUE(MetaImage::save(*set, file));
                auto loaded = MetaImage::load(file);
                ASSERT_TRUE(loaded);
                expectSameSet(*loaded, *set);
                EXPECT_EQ(loaded->name(), "image");
            });
        }
    // Each save wrote a data file of its own and removed the one of the header it replaced.
    std::vector<std::string> dataFiles;
    for (auto const& entry : fs::directory_iterator(m_dir))
        if (entry.path().extension() == ".raw") dataFiles.push_back(entry.path().filename().string());
    ASSERT_EQ(dataFiles.size(), 1u);
    EXPECT_EQ(dataFiles[0], dataFileOf("image.mhd"));
}

// Two runs writing the same image into one folder: whichever header is in place at the end, and
// whatever header a reader meets meanwhile, comes with its own pixels, and no data file stays behind. The two
// images differ in their pixels and in their spacing (a header line), so a header paired with the other's
// pixels shows.
TEST_F(MetaImageTest, AHeaderAndItsDataAreOneUnitUnderConcurrentWriters) {
    std::unique_ptr<SharedImageSet> sets[2];
    for (int k = 0; k < 2; ++k) {
        sets[k] = std::make_unique<SharedImageSet>(Testing::rampFrame<unsigned char>(64, 64, 4, 1, 0.0));
        auto& frame = static_cast<TypedImage<unsigned char>&>(*sets[k]->mem(0));
        frame.fill(static_cast<unsigned char>(k + 1));
        frame.setSpacing(Eigen::Vector3d::Constant(k + 1.0), true);
    }
    std::string const file = path("pair.mhd");
    // The spacing of a loaded pair and whether all its pixels are what that spacing's writer wrote.
    auto matches = [](SharedImageSet const& loaded) {
        auto const& frame = static_cast<TypedImage<unsigned char> const&>(*loaded.mem(0));
        auto const expected = static_cast<unsigned char>(std::lround(frame.spacing().x()));
        for (std::uint64_t i = 0; i < frame.elementCount(); ++i)
            if (frame.pointer()[i] != expected) return false;
        return true;
    };
    Log::ScopedCapture capture;  // a reader may find a data file already replaced: an error, not a mix
    std::atomic<int> mixedWhileWriting{0};
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> ready{0};
        std::atomic<bool> written[2] = {false, false};
        auto writer = [&](int k) {
            ++ready;
            while (ready.load() < 3) std::this_thread::yield();
            EXPECT_TRUE(MetaImage::save(*sets[k], file));
            written[k] = true;
        };
        std::thread first(writer, 0), second(writer, 1);
        ++ready;
        while (ready.load() < 3) std::this_thread::yield();
        while (!written[0] || !written[1])
            if (round > 0)
                if (auto loaded = MetaImage::load(file); loaded && !matches(*loaded)) ++mixedWhileWriting;
        first.join();
        second.join();
        auto loaded = MetaImage::load(file);
        ASSERT_TRUE(loaded) << "round " << round;
        ASSERT_TRUE(matches(*loaded))
            << "round " << round << ": the header of one write names the other's pixels";
        // Each write removed the data of the header it replaced: no data file is left unnamed.
        std::vector<std::string> dataFiles;
        for (auto const& entry : fs::directory_iterator(m_dir))
            if (entry.path().extension() == ".raw") dataFiles.push_back(entry.path().filename().string());
        ASSERT_EQ(dataFiles, std::vector<std::string>{dataFileOf("pair.mhd")}) << "round " << round;
    }
    EXPECT_EQ(mixedWhileWriting.load(), 0);
}

TEST_F(MetaImageTest, OffsetIsTheWorldPositionOfPixelZero) {
    auto set = makeSet<short>(1, 1);
    ASSERT_TRUE(MetaImage::save(*set, path("a.mhd")));
    std::string error;
    auto header = MetaImageHeader::parse(read(path("a.mhd")), error);
    ASSERT_TRUE(header) << error;
    EXPECT_TRUE(header->offset.isApprox(set->get(0)->pixelToWorld(Eigen::Vector3d::Zero())));
    EXPECT_NE(read(path("a.mhd")).find("Modality = LABEL\n"), std::string::npos);
    // Column i of TransformMatrix's 3x3 reading is the world direction of image axis i.
    Eigen::Vector3d const axis0 = set->get(0)->pixelToWorld(Eigen::Vector3d(1, 0, 0)) -
                                  set->get(0)->pixelToWorld(Eigen::Vector3d::Zero());
    EXPECT_TRUE(header->rotation.col(0).isApprox(axis0 / 0.5));
}

TEST_F(MetaImageTest, ReadsBigEndianDataAndTrailingPixels) {
    std::string const pixels("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    write("be.raw", "junk" + pixels);
    write(
        "be.mhd",
        "NDims = 2\nDimSize = 2 2\nElementType = MET_USHORT\nBinaryDataByteOrderMSB = True\nHeaderSize = -1\n"
        "ElementSpacing = 0.5 2\nElementDataFile = be.raw\n");
    auto set = MetaImage::load(path("be.mhd"));
    ASSERT_TRUE(set);
    auto const* image = dynamic_cast<TypedImage<unsigned short> const*>(set->mem(0));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->value(0, 0), 0x0102);
    EXPECT_EQ(image->value(1, 1), 0x0708);
    EXPECT_EQ(image->spacing(), Eigen::Vector3d(0.5, 2, 1));
    EXPECT_TRUE(image->isMetric());
}

TEST_F(MetaImageTest, LoadSharedImageOptions) {
    auto set = makeSet<float>(1, 2);
    ASSERT_TRUE(MetaImage::save(*set, path("f.mha")));
    MetaImageHeader header;
    bool ok = false;
    auto frame = MetaImage::loadSharedImage(path("f.mha"), &header, false, false, false, &ok);
    ASSERT_TRUE(frame && ok);
    EXPECT_EQ(header.frames(), 2);
    EXPECT_EQ(frame->mem()->element(3), 3.0);
    EXPECT_TRUE(frame->matrix().isApprox(set->matrix(0), 1e-12));
    auto plain = MetaImage::loadSharedImage(path("f.mha"), nullptr, true, true);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->matrix().isIdentity());
    EXPECT_EQ(plain->descriptor().spacing, Eigen::Vector3d::Ones());
    EXPECT_EQ(MetaImage::loadSharedImage(path("f.mha"), nullptr, false, false, true, &ok), nullptr);
    EXPECT_TRUE(ok);
    Log::ScopedCapture capture;
    EXPECT_EQ(MetaImage::loadSharedImage(path("missing.mha"), nullptr, false, false, false, &ok), nullptr);
    EXPECT_FALSE(ok);
}

TEST_F(MetaImageTest, MalformedFilesAreRefusedWithAClearError) {
    std::string const fourBytes("\x01\x02\x03\x04", 4);
    std::string manyLines;
    for (int i = 0; i < 200; ++i) manyLines += "Comment" + std::to_string(i) + " = x\n";
    write("outside.raw", fourBytes);
    write("inner/ok.raw", fourBytes);
    fs::create_symlink(m_dir / "outside.raw", m_dir / "inner" / "link.raw");
    fs::create_directories(m_dir / "inner" / "dir.raw");

    struct Case {
        char const* name;
        std::string headerName;
        std::string content;
        std::string reason;
    };
    std::vector<Case> const cases = {
        {"truncated data", "inner/t.mhd", replaced(header("ok.raw"), "2 2 1", "2 3 1"),
         "holds 4 bytes where the header describes 6"},
        {"too much data", "inner/l.mha", header("LOCAL") + fourBytes + "x", "holds 5 bytes"},
        {"parent folder", "inner/p.mhd", header("../outside.raw"), "must be LOCAL or a relative name"},
        {"nested parent", "inner/q.mhd", header("sub/../../outside.raw"), "must be LOCAL or a relative name"},
        {"absolute path", "inner/a.mhd", header((m_dir / "outside.raw").string()),
         "must be LOCAL or a relative name"},
        {"escaping link", "inner/s.mhd", header("link.raw"), "lies outside the header's folder"},
        {"missing data file", "inner/m.mhd", header("none.raw"), "not found"},
        {"directory as data", "inner/d.mhd", header("dir.raw"), "not a regular file"},
        {"oversized dimension", "o.mha", replaced(header("LOCAL"), "2 2 1", "65537 1 1"),
         "DimSize values must be 1 to 65536"},
        {"oversized total", "v.mha", replaced(header("LOCAL"), "2 2 1", "65536 65536 65536"), "would exceed"},
        {"five dimensions", "n.mha", replaced(header("LOCAL"), "NDims = 3", "NDims = 5"),
         "NDims must be 1 to 4"},
        {"five channels", "c.mha", header("LOCAL", "ElementNumberOfChannels = 5\n"),
         "ElementNumberOfChannels"},
        {"unknown type", "u.mha", replaced(header("LOCAL"), "MET_UCHAR", "MET_LONG"),
         "ElementType 'MET_LONG'"},
        {"compressed", "z.mha", header("LOCAL", "CompressedData = True\n"), "compressed pixel data"},
        {"duplicate key", "k.mha", header("LOCAL", "DimSize = 2 2 1\n"), "appears twice"},
        {"singular matrix", "r.mha", header("LOCAL", "TransformMatrix = 1 0 0 2 0 0 0 0 1\n"),
         "not invertible"},
        {"missing data entry", "e.mha", "NDims = 3\nDimSize = 2 2 1\nElementType = MET_UCHAR\n",
         "no ElementDataFile"},
        {"too many lines", "w.mha", header("LOCAL", manyLines), "more than 200 lines"},
        {"header too long", "h.mha", header("LOCAL", "Comment = " + std::string(70000, 'x') + "\n"),
         "longer than 65536"},
        {"text after header", "inner/x.mhd", header("ok.raw") + "Offset = 0 0 0\n",
         "goes on after ElementDataFile"},
        {"bad number", "b.mha", header("LOCAL", "ElementSpacing = 1 1e999 1\n"), "invalid value"},
        {"zero spacing", "y.mha", header("LOCAL", "ElementSpacing = 1 0 1\n"), "must be positive"},
        {"spacing without a finite inverse", "i.mha", header("LOCAL", "ElementSpacing = 1 1e-309 1\n"),
         "too small to invert"},
        {"overflowing extent", "x.mha", header("LOCAL", "Offset = 1.7e308 0 0\nElementSpacing = 1e308 1 1\n"),
         "overflows"},
        {"overflowing offset", "j.mha", header("LOCAL", "Offset = 1.7e308 0 0\nElementSpacing = 5e307 1 1\n"),
         "overflows"},
        {"overflowing inverse", "q.mha",
         header("LOCAL", "TransformMatrix = 2e-4 0 0 0 2e-4 0 0 0 2e-4\nOffset = 1e305 0 0\n"), "overflows"},
        {"binary in header", "g.mha", std::string("NDims = 3\x01\n") + header("LOCAL"), "control character"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.headerName, c.content);
        Log::ScopedCapture capture;
        EXPECT_EQ(MetaImage::load(path(c.headerName)), nullptr);
        auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, Log::Error);
        EXPECT_EQ(entries[0].category, "IO.MetaImage");
        EXPECT_NE(entries[0].text.find("Cannot read MetaImage '" + path(c.headerName) + "'"),
                  std::string::npos);
        EXPECT_NE(entries[0].text.find(c.reason), std::string::npos) << entries[0].text;
    }
    write("inner/good.mhd", header("ok.raw"));
    EXPECT_TRUE(MetaImage::load(path("inner/good.mhd")));
}

TEST_F(MetaImageTest, DataCapIsConfigurable) {
    auto set = makeSet<double>(1, 1);
    ASSERT_TRUE(MetaImage::save(*set, path("big.mha")));
    std::uint64_t const previous = MetaImage::maxDataBytes();
    MetaImage::setMaxDataBytes(100);
    Log::ScopedCapture capture;
    EXPECT_FALSE(MetaImage::load(path("big.mha")));
    EXPECT_TRUE(capture.contains("would exceed 100 bytes", Log::Error));
    MetaImage::setMaxDataBytes(previous);
    EXPECT_TRUE(MetaImage::load(path("big.mha")));
}

TEST_F(MetaImageTest, SaveRefusesWhatCannotBeWritten) {
    Log::ScopedCapture capture;
    EXPECT_FALSE(MetaImage::save(SharedImageSet(), path("empty.mhd")));
    auto set = makeSet<unsigned char>(1, 1);
    EXPECT_FALSE(MetaImage::save(*set, path("image.png")));
    set->add(Testing::rampFrame<unsigned char>(4, 3));
    EXPECT_FALSE(MetaImage::save(*set, path("mixed.mhd")));
    auto wide = std::make_unique<SharedImageSet>(
        std::shared_ptr<Image>(std::make_shared<TypedImage<float>>(Eigen::Vector3i(2, 2, 1), 5)));
    EXPECT_FALSE(MetaImage::save(*wide, path("wide.mhd")));
    EXPECT_EQ(capture.count("Cannot write MetaImage", Log::Error), 4);
    EXPECT_FALSE(fs::exists(path("mixed.mhd")));
    auto single = makeSet<unsigned char>(1, 1);
    EXPECT_TRUE(MetaImage::save(*single, path("c.mhd"), true));
    EXPECT_TRUE(capture.contains("Compression is not available", Log::Warning));
}

TEST_F(MetaImageTest, LabelMapKeepsItsLabelsThroughTheComponentFile) {
    auto labelMap = makeSet<unsigned char>(1, 1);
    auto& labels = labelMap->components().getOrCreate<LabelDataComponent>();
    labels.setLabelName(3, "Liver");
    labels.setLabelColor(3, Eigen::Vector4d(0.5, 0.25, 0.125, 1.0));
    labelMap->components().getOrCreate<DisplayOptions2d>().setWindowLevel(3, 1.5);
    ASSERT_TRUE(MetaImage::save(*labelMap, path("labels.mhd")));
    EXPECT_TRUE(fs::exists(path("labels.components")));

    auto loaded = MetaImage::load(path("labels.mhd"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->modality(), Data::LABEL);
    auto* restored = loaded->components().get<LabelDataComponent>();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->getLabelConfigs(), labels.getLabelConfigs());
    ASSERT_TRUE(loaded->components().get<DisplayOptions2d>());
    EXPECT_EQ(loaded->components().get<DisplayOptions2d>()->window(), 3.0);

    write("labels.components", "not { a properties text");
    Log::ScopedCapture capture;
    loaded = MetaImage::load(path("labels.mhd"));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->components().empty());
    EXPECT_TRUE(capture.contains("Ignoring unreadable data components", Log::Warning));

    ASSERT_TRUE(MetaImage::save(*makeSet<unsigned char>(1, 1), path("labels.mhd")));
    EXPECT_FALSE(fs::exists(path("labels.components")));
}

TEST_F(MetaImageTest, ComponentsFileThatCannotBeUsedCostsOnlyTheComponents) {
    auto labelMap = makeSet<unsigned char>(1, 1);
    labelMap->components().getOrCreate<LabelDataComponent>().setLabelName(2, "Kidney");
    ASSERT_TRUE(MetaImage::save(*labelMap, path("good.mhd")));
    std::string const goodText = read(path("good.components"));
    std::string const deep = [] {
        std::string text;
        for (int i = 0; i < 200000; ++i) text += "b {\n";
        return text;
    }();

    struct Case {
        char const* name;
        std::function<void(fs::path const& sidecar)> make;
        std::string reason;
    };
    std::vector<Case> const cases = {
        {"link to a character device", [](fs::path const& p) { fs::create_symlink("/dev/zero", p); },
         "lies outside the header's folder"},
        {"link to a FIFO in the folder",
         [](fs::path const& p) {
             ASSERT_EQ(mkfifo((p.parent_path() / "fifo").c_str(), 0600), 0);
             fs::create_symlink("fifo", p);
         },
         "not a regular file"},
        {"FIFO", [](fs::path const& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"directory", [](fs::path const& p) { fs::create_directory(p); }, "not a regular file"},
        {"link out of the folder",
         [&](fs::path const& p) { fs::create_symlink(m_dir / "good.components", p); },
         "lies outside the header's folder"},
        {"dangling link", [](fs::path const& p) { fs::create_symlink("nowhere.components", p); },
         "not found"},
        {"larger than 16 MiB",
         [](fs::path const& p) {
             std::ofstream(p).put('x');
             fs::resize_file(p, (16 << 20) + 1);  // sparse: costs no disk space
         },
         "larger than 16777216 bytes"},
        {"empty", [](fs::path const& p) { std::ofstream{p}; }, "it is empty"},
        {"200,000 nested blocks", [&](fs::path const& p) { std::ofstream(p) << deep; },
         "not a properties text"},
        {"key and a trailing space", [](fs::path const& p) { std::ofstream(p) << "components {\n a \n}\n"; },
         "not a properties text"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir / "inner");
        fs::create_directories(m_dir / "inner");
        fs::copy_file(path("good.mhd"), path("inner/labels.mhd"));
        fs::copy_file(path(dataFileOf("good.mhd")), path("inner/" + dataFileOf("good.mhd")));
        c.make(m_dir / "inner" / "labels.components");
        Log::ScopedCapture capture;
        auto loaded = MetaImage::load(path("inner/labels.mhd"));
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(loaded->components().empty());
        EXPECT_EQ(
            capture.count("Ignoring unreadable data components '" + path("inner/labels.components") + "'",
                          Log::Warning),
            1);
        EXPECT_TRUE(capture.contains(c.reason)) << c.name;
        EXPECT_EQ(capture.count("", Log::Error), c.reason == "not a properties text" ? 1 : 0);
    }

    // Links that stay inside the folder are followed, as for the data file.
    fs::remove_all(m_dir / "inner");
    fs::create_directories(m_dir / "inner" / "sub");
    fs::copy_file(path("good.mhd"), path("inner/labels.mhd"));
    fs::copy_file(path(dataFileOf("good.mhd")), path("inner/" + dataFileOf("good.mhd")));
    write("inner/sub/saved.components", goodText);
    fs::create_symlink("sub/saved.components", m_dir / "inner" / "labels.components");
    auto loaded = MetaImage::load(path("inner/labels.mhd"));
    ASSERT_TRUE(loaded && loaded->components().get<LabelDataComponent>());
    EXPECT_EQ(loaded->components().get<LabelDataComponent>()->labelConfig(2)->name, "Kidney");
}

// A components file that the process may not read makes the read fail with a line naming it and
// the reason, rather than give the image without the components that a later save would then drop;
// nothing in the folder changes. The file is read with the permissions of an ordinary user: one at
// mode 000, and one reached through a link into a folder that this user may not search.
TEST_F(MetaImageTest, AComponentsFileThatCannotBeReadFailsTheRead) {
    auto labelMap = makeSet<unsigned char>(1, 1);
    labelMap->components().getOrCreate<LabelDataComponent>().setLabelName(2, "Kidney");
    struct Case {
        char const* name;
        char const* image;
        std::function<void(fs::path const& sidecar)> make;
    };
    std::vector<Case> const cases = {
        {"mode 000", "labels.mhd", [](fs::path const& p) { fs::permissions(p, fs::perms::none); }},
        {"mode 000, pixels in the header's file", "labels.mha",
         [](fs::path const& p) { fs::permissions(p, fs::perms::none); }},
        {"a link into a folder that may not be searched", "labels.mhd",
         [](fs::path const& p) {
             fs::create_directory(p.parent_path() / "closed");
             fs::rename(p, p.parent_path() / "closed" / "saved.components");
             fs::create_symlink("closed/saved.components", p);
             fs::permissions(p.parent_path() / "closed", fs::perms::none);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir / "inner");
        fs::create_directories(m_dir / "inner");
        std::string const file = path(std::string("inner/") + c.image);
        ASSERT_TRUE(MetaImage::save(*labelMap, file));
        fs::path const sidecar = m_dir / "inner" / "labels.components";
        c.make(sidecar);
        auto const before = Testing::folderContent(m_dir / "inner");
        std::string reason;
        std::unique_ptr<SharedImageSet> loaded;
        Log::ScopedCapture capture;
        bool readable = false;
        {
            Testing::OrdinaryUserAccess const asUser;
            readable = std::ifstream(sidecar).is_open();
            loaded = MetaImage::load(file, &reason);
        }
        EXPECT_EQ(Testing::folderContent(m_dir / "inner"), before);
        if (fs::exists(m_dir / "inner" / "closed"))
            fs::permissions(m_dir / "inner" / "closed", fs::perms::all);
        ASSERT_FALSE(readable) << "the test cannot take the permissions of an ordinary user";
        EXPECT_FALSE(loaded);
        std::string const expected = "cannot open '" + sidecar.string() + "': Permission denied";
        EXPECT_EQ(reason, expected);
        EXPECT_EQ(capture.count("Cannot read MetaImage '" + file + "': " + expected, Log::Error), 1);
    }
}

TEST_F(MetaImageTest, LargeFiniteGeometryLoadsAndSavesAgain) {
    // Near the limits of double, yet every derived matrix stays finite: what loads must save.
    write("far.mha", header("LOCAL",
                            "TransformMatrix = 0 1 0 -1 0 0 0 0 1\nOffset = 1e307 -1e307 5\n"
                            "ElementSpacing = 1e306 1e-300 1\n") +
                         std::string(4, '\x01'));
    auto set = MetaImage::load(path("far.mha"));
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->get(0)->matrixToWorld().allFinite());
    ASSERT_TRUE(MetaImage::save(*set, path("again.mha")));
    auto again = MetaImage::load(path("again.mha"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->get(0)->matrixToWorld().isApprox(set->get(0)->matrixToWorld(), 1e-12));
}

TEST_F(MetaImageTest, SaveReplacesLinksInTheFolderInsteadOfWritingThroughThem) {
    write("victim", "keep me");
    std::vector<std::string> const outputs = {"out.mhd", "out.components", "one.mha", "one.components"};
    for (std::string const& name : outputs) fs::create_symlink(m_dir / "victim", m_dir / "inner" / name);
    fs::create_symlink(m_dir / "victim", m_dir / "inner" / "bare.components");
    // The data file gets a name no file has yet: a link named like the older data file stays a link.
    fs::create_symlink(m_dir / "victim", m_dir / "inner" / "out.raw");

    auto labelMap = makeSet<unsigned char>(1, 1);
    labelMap->components().getOrCreate<LabelDataComponent>().setLabelName(1, "Spleen");
    ASSERT_TRUE(MetaImage::save(*labelMap, path("inner/out.mhd")));
    ASSERT_TRUE(MetaImage::save(*labelMap, path("inner/one.mha")));
    // A set without components removes an older components file: the link, not what it points to.
    ASSERT_TRUE(MetaImage::save(*makeSet<unsigned char>(1, 1), path("inner/bare.mha")));

    EXPECT_EQ(read(path("victim")), "keep me");
    for (std::string const& name : outputs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs::symlink_status(m_dir / "inner" / name).type(), fs::file_type::regular);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "inner" / "bare.components")));
    for (char const* image : {"inner/out.mhd", "inner/one.mha"}) {
        auto loaded = MetaImage::load(path(image));
        ASSERT_TRUE(loaded) << image;
        expectSameSet(*loaded, *labelMap);
        ASSERT_TRUE(loaded->components().get<LabelDataComponent>());
    }
    // No temporary files are left behind, nor after a save that fails.
    fs::create_directory(m_dir / "inner" / "taken.mha");
    Log::ScopedCapture capture;
    EXPECT_FALSE(MetaImage::save(*labelMap, path("inner/taken.mha")));
    EXPECT_TRUE(capture.contains("Cannot write MetaImage '" + path("inner/taken.mha") + "': cannot replace",
                                 Log::Error));
    EXPECT_EQ(fs::symlink_status(m_dir / "inner" / "out.raw").type(), fs::file_type::symlink);
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(m_dir / "inner"))
        if (!String::startsWith(entry.path().filename().string(), "out.") ||
            entry.path().extension() != ".raw" || entry.path().filename() == "out.raw")
            names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"out.mhd", "out.raw", "out.components", "one.mha",
                                            "one.components", "bare.mha", "taken.mha"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "inner"), fs::directory_iterator()), 8)
        << "one data file beside out.mhd";
}

TEST_F(MetaImageTest, ModalitiesAreWrittenByNameAndReadBack) {
    struct Case {
        int modality;
        char const* line;
    } const cases[] = {{Data::LABEL, "Modality = LABEL\n"},
                       {Data::CT, "Modality = MET_MOD_CT\n"},
                       {3, "Modality = MET_MOD_MR\n"},
                       {6, "Modality = DOSE\n"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.modality);
        auto set = makeSet<unsigned short>(1, 1);
        set->setModality(c.modality);
        ASSERT_TRUE(MetaImage::save(*set, path("m.mhd")));
        EXPECT_NE(read(path("m.mhd")).find(c.line), std::string::npos);
        auto loaded = MetaImage::load(path("m.mhd"));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->modality(), c.modality);
    }
}

// A save removes the data file of the header it replaces only when that file is certainly its own
// and unused: every other data file stays, and every header beside it that loads still loads. A
// header this reader rejects, or cannot read, might name any file: the data file stays for it too.
TEST_F(MetaImageTest, ADataFileStaysUnlessItIsCertainlyThisProgramsAndUnused) {
    auto const first = makeSet<unsigned char>(1, 1);
    auto const second = makeSet<unsigned char>(1, 2);
    std::string const own = "lab.0123456789abcdef.raw";
    std::string const pixels(std::size_t(first->mem(0)->byteSize()), '\x07');
    struct Case {
        char const* name;
        /// Prepares the folder before `lab.mhd` is saved again; returns the data file that must stay.
        std::function<std::string()> prepare;
        /// Whether the header `keep.mhd` that the case may write is one this reader loads.
        bool keepLoads = true;
    };
    // keep.mhd: a copy of lab.mhd, changed by `edit` into a header that this reader rejects.
    auto rejectedCopy = [&](std::function<std::string(std::string const&)> edit) {
        return [&, edit] {
            EXPECT_TRUE(MetaImage::save(*first, path("lab.mhd")));
            write("keep.mhd", edit(read(path("lab.mhd"))));
            return dataFileOf("lab.mhd");
        };
    };
    std::vector<Case> const cases = {
        {"a header past the size limit names it", rejectedCopy([](std::string const& text) {
             return "Comment = " + std::string(70 * 1024, 'c') + "\n" + text;
         }),
         false},
        {"a header with a singular matrix names it", rejectedCopy([](std::string const& text) {
             return withValue(text, "TransformMatrix", "1 0 0 1 0 0 0 0 1");
         }),
         false},
        {"a compressed header names it",
         rejectedCopy([](std::string const& text) { return withValue(text, "CompressedData", "True"); }),
         false},
        {"a header that goes on after its data file's name names it",
         rejectedCopy([](std::string const& text) {
             return replaced(text, "ElementDataFile = ", "ElementDataFile = LIST\n");
         }),
         false},
        {"a header with an element type this reader lacks names it",
         rejectedCopy(
             [](std::string const& text) { return withValue(text, "ElementType", "MET_UCHAR_ARRAY"); }),
         false},
        {"a header file that cannot be read (a pipe)",
         [&] {
             EXPECT_TRUE(MetaImage::save(*first, path("lab.mhd")));
             EXPECT_EQ(::mkfifo(path("keep.mhd").c_str(), 0600), 0);
             return dataFileOf("lab.mhd");
         },
         false},
        {"another header names it",
         [&] {
             EXPECT_TRUE(MetaImage::save(*first, path("lab.mhd")));
             fs::copy_file(path("lab.mhd"), path("keep.mhd"));
             return dataFileOf("lab.mhd");
         }},
        {"another header names it by a link",
         [&] {
             EXPECT_TRUE(MetaImage::save(*first, path("lab.mhd")));
             fs::create_symlink(dataFileOf("lab.mhd"), m_dir / "link.raw");
             write("keep.mhd", replaced(read(path("lab.mhd")), dataFileOf("lab.mhd"), "link.raw"));
             return dataFileOf("lab.mhd");
         }},
        {"the user's headers with a name of this program's form",
         [&] {
             write(own, pixels);
             std::string const text = replaced(header(own), "2 2 1", "5 3 2");
             write("lab.mhd", text);
             write("keep.mhd", text);
             return own;
         }},
        {"a header only this program's in form",
         [&] {
             write(own, pixels);
             write("lab.mhd", replaced(header(own), "2 2 1", "5 3 2"));
             return own;
         }},
        {"a data file of another name",
         [&] {
             EXPECT_TRUE(MetaImage::save(*first, path("lab.mhd")));
             fs::rename(m_dir / dataFileOf("lab.mhd"), m_dir / "mine.raw");
             write("lab.mhd", replaced(read(path("lab.mhd")), dataFileOf("lab.mhd"), "mine.raw"));
             return std::string("mine.raw");
         }},
        {"a data file of another size",
         [&] {
             EXPECT_TRUE(MetaImage::save(*first, path("lab.mhd")));
             write(dataFileOf("lab.mhd"), pixels + "x");
             return dataFileOf("lab.mhd");
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        std::string const kept = c.prepare();
        std::string const before = read(path(kept));
        ASSERT_TRUE(MetaImage::save(*second, path("lab.mhd")));
        EXPECT_EQ(read(path(kept)), before);
        if (c.keepLoads && fs::exists(path("keep.mhd"))) {
            EXPECT_TRUE(MetaImage::load(path("keep.mhd")));
        }
        auto loaded = MetaImage::load(path("lab.mhd"));
        ASSERT_TRUE(loaded);
        expectSameSet(*loaded, *second);
    }
}

// The pixels go into place before the header that names them: a save whose data cannot be written
// (here the file size limit is below the pixels' size) leaves the earlier header and its data.
TEST_F(MetaImageTest, ASaveWhoseDataFailsLeavesTheEarlierHeaderAndItsData) {
    auto const earlier = makeSet<unsigned char>(1, 1);
    ASSERT_TRUE(MetaImage::save(*earlier, path("image.mhd")));
    std::set<std::string> before;
    for (auto const& entry : fs::directory_iterator(m_dir)) before.insert(entry.path().filename().string());

    auto later = std::make_unique<SharedImageSet>(Testing::rampFrame<unsigned char>(64, 64, 4, 1, 0.0));
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 4096;  // the header fits, the 16 KiB of pixels do not
    auto const signalBefore = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool saved = false;
    {
        Log::ScopedCapture capture;
        saved = MetaImage::save(*later, path("image.mhd"));
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, signalBefore);

    EXPECT_FALSE(saved);
    auto loaded = MetaImage::load(path("image.mhd"));
    ASSERT_TRUE(loaded);
    expectSameSet(*loaded, *earlier);
    std::set<std::string> after;
    for (auto const& entry : fs::directory_iterator(m_dir)) after.insert(entry.path().filename().string());
    EXPECT_EQ(after, before);
}

// Temporary files of writes that were stopped half-way, where the file system cannot write unnamed
// files: the next save of the same image removes those of its own names that no running write holds.
TEST_F(MetaImageTest, ASaveRemovesTheTemporaryFilesOfStoppedWritesOfItsImage) {
    std::vector<std::string> const stale = {".img.0123456789abcdef.raw.0011223344556677.tmp",
                                            ".img.mhd.0123456789abcdef.tmp",
                                            ".img.components.00000000000000ff.tmp"};
    std::vector<std::string> const kept = {
        ".img.mhd.fedcba9876543210.tmp",    // held by a running write
        ".img.mhd.aaaaaaaaaaaaaaaa.tmp",    // empty and new: its write may not hold it yet
        ".img.mhd.0123456789ABCDEF.tmp",    // not a name this program gives
        ".other.mhd.0123456789abcdef.tmp",  // another image's
        ".img.raw.0123456789abcdef.tmp",    // not a data file name of this image
        "img.mhd.0123456789abcdef.tmp",     // not hidden
    };
    for (std::string const& name : stale) write(name, "stopped");
    for (std::string const& name : kept) write(name, name == kept[1] ? "" : "kept");
    int const held = ::open(path(kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    auto labelMap = makeSet<unsigned char>(1, 1);
    labelMap->components().getOrCreate<LabelDataComponent>().setLabelName(1, "Spleen");
    ASSERT_TRUE(MetaImage::save(*labelMap, path("img.mhd")));
    ::close(held);

    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(m_dir)) names.insert(entry.path().filename().string());
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({"inner", "img.mhd", "img.components", dataFileOf("img.mhd")});
    EXPECT_EQ(names, expected);
}

namespace {

/// The step of a write at which `signalAtStep` sends `stepSignal` to its own process.
std::atomic<MetaImage::WriteStep> g_signalledStep{MetaImage::WriteStep::DataFilePlaced};
std::atomic<int> g_stepSignal{0};

void signalAtStep(MetaImage::WriteStep step) {
    if (step == g_signalledStep.load()) ::raise(g_stepSignal.load());
}

/// Saves `set` to `path` (or, for the step `HeaderRemoved`, removes the image there) in a child
/// process that installs the stop signals as the command line does and sends itself `signal` at
/// `step`; returns the child's wait status.
int writeSignalledAt(MetaImage::WriteStep step, int signal, SharedImageSet const& set,
                     std::string const& path) {
    pid_t const child = ::fork();
    if (child == 0) {
        StopSignals::install();
        g_signalledStep = step;
        g_stepSignal = signal;
        MetaImage::setWriteStepHook(signalAtStep);
        bool const done = step == MetaImage::WriteStep::HeaderRemoved ? MetaImage::remove(path)
                                                                      : MetaImage::save(set, path);
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

char const* stepName(MetaImage::WriteStep step) {
    switch (step) {
        case MetaImage::WriteStep::DataFilePlaced:
            return "the new data file placed";
        case MetaImage::WriteStep::HeaderReplaced:
            return "the header replaced";
        case MetaImage::WriteStep::ComponentsReplaced:
            return "the components replaced";
        case MetaImage::WriteStep::HeaderRemoved:
            return "the header removed";
        case MetaImage::WriteStep::TurnReleased:
            return "the turn let go";
    }
    return "";
}

constexpr MetaImage::WriteStep kWriteSteps[] = {
    MetaImage::WriteStep::DataFilePlaced, MetaImage::WriteStep::HeaderReplaced,
    MetaImage::WriteStep::ComponentsReplaced, MetaImage::WriteStep::HeaderRemoved};

}  // namespace

// A stop (SIGINT, SIGTERM) that arrives between the steps of a write or a removal ends the process
// only once they are all done, still by that signal: the new image is complete (or the removed one
// wholly gone) and no file is left that no header names.
TEST_F(MetaImageTest, AStopBetweenTheStepsOfAWriteEndsTheProcessOnceItIsDone) {
    auto const first = makeSet<unsigned char>(1, 1);
    auto const second = makeSet<unsigned char>(1, 2);
    std::string const file = path("lab.mhd");
    for (int const signal : {SIGTERM, SIGINT})
        for (MetaImage::WriteStep const step : kWriteSteps) {
            SCOPED_TRACE(std::string(strsignal(signal)) + " with " + stepName(step));
            fs::remove_all(m_dir);
            fs::create_directories(m_dir);
            ASSERT_TRUE(MetaImage::save(*first, file));
            int const status = writeSignalledAt(step, signal, *second, file);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
            std::set<std::string> names;
            for (auto const& entry : fs::directory_iterator(m_dir))
                names.insert(entry.path().filename().string());
            if (step == MetaImage::WriteStep::HeaderRemoved) {
                EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
                continue;
            }
            auto loaded = MetaImage::load(file);
            ASSERT_TRUE(loaded);
            expectSameSet(*loaded, *second);
            EXPECT_EQ(names, (std::set<std::string>{"lab.mhd", dataFileOf("lab.mhd")}));
        }
}

// A process killed between the steps of a write or a removal leaves a data file that no header
// names. The next write of the image removes it where the record that the killed write left names
// that very file, and nothing else: not a file of the same name form that no record names, not a
// recorded file replaced by another since, and not one that a header names meanwhile.
TEST_F(MetaImageTest, TheNextWriteRemovesTheDataFileThatAKilledWriteLeft) {
    auto const first = makeSet<unsigned char>(1, 1);
    auto const second = makeSet<unsigned char>(1, 2);
    auto const third = makeSet<unsigned char>(3, 1);
    std::string const file = path("lab.mhd");
    // A user's file of this program's name form and the size of the image's pixels.
    std::string const foreign = "lab.0123456789abcdef.raw";
    struct Case {
        MetaImage::WriteStep step;
        char const* change;
        /// Changes the folder after the kill, given the data file left; whether that file must stay.
        std::function<bool(std::string const& left)> changeFolder;
    };
    std::vector<Case> const cases = {
        {MetaImage::WriteStep::DataFilePlaced, "", [](std::string const&) { return false; }},
        {MetaImage::WriteStep::HeaderReplaced, "", [](std::string const&) { return false; }},
        {MetaImage::WriteStep::ComponentsReplaced, "", [](std::string const&) { return false; }},
        {MetaImage::WriteStep::HeaderRemoved, "", [](std::string const&) { return false; }},
        {MetaImage::WriteStep::DataFilePlaced, ", then replaced by a file of its name and size",
         [&](std::string const& left) {
             write("other", read(path(left)));
             fs::rename(m_dir / "other", m_dir / left);
             return true;
         }},
        {MetaImage::WriteStep::HeaderReplaced, ", then named by another header",
         [&](std::string const& left) {
             write("keep.mhd", replaced(header(left), "2 2 1", "5 3 2"));
             return true;
         }},
        {MetaImage::WriteStep::DataFilePlaced, ", then grown in place (the very file, at another size)",
         [&](std::string const& left) {
             std::ofstream(m_dir / left, std::ios::binary | std::ios::app) << 'x';
             return true;
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string("killed with ") + stepName(c.step) + c.change);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ASSERT_TRUE(MetaImage::save(*first, file));
        write(foreign, read(path(dataFileOf("lab.mhd"))));
        int const status = writeSignalledAt(c.step, SIGKILL, *second, file);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;

        std::vector<std::string> left;
        for (auto const& entry : fs::directory_iterator(m_dir)) {
            std::string const name = entry.path().filename().string();
            if (entry.path().extension() == ".raw" && name != foreign &&
                (!fs::exists(file) || name != dataFileOf("lab.mhd")))
                left.push_back(name);
        }
        ASSERT_EQ(left.size(), 1u) << "the kill leaves one data file that no header names";
        bool const stays = c.changeFolder(left[0]);
        std::string const leftContent = read(path(left[0]));

        ASSERT_TRUE(MetaImage::save(*third, file));
        auto loaded = MetaImage::load(file);
        ASSERT_TRUE(loaded);
        expectSameSet(*loaded, *third);
        std::set<std::string> names;
        for (auto const& entry : fs::directory_iterator(m_dir))
            names.insert(entry.path().filename().string());
        std::set<std::string> expected = {"lab.mhd", dataFileOf("lab.mhd"), foreign};
        if (stays) expected.insert(left[0]);
        if (fs::exists(path("keep.mhd"))) expected.insert("keep.mhd");
        EXPECT_EQ(names, expected);
        if (stays) {
            EXPECT_EQ(read(path(left[0])), leftContent);
        }
    }
}

namespace {

/// The hidden file whose lock is the writers' turn in a folder.
constexpr char kTurnFile[] = ".kalvenor-writers.lock";

/// Opens `path` with `flags` (a folder too, as flock(1) does) and takes an exclusive `flock` on it;
/// the descriptor, which the caller closes, or -1.
int lockedDescriptor(fs::path const& path, int flags) {
    int const fd = ::open(path.c_str(), flags | O_CLOEXEC, 0444);
    if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Saves `set` to `path` (or, with `removes`, removes the image there) in a child process that
/// installs the stop signals as the command line does; the child's process id. The child first
/// closes `inherited`, a descriptor of the test's, and this returns only then, so that from then on
/// the files the child has open are its own.
pid_t startWrite(bool removes, SharedImageSet const& set, std::string const& path, int inherited) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(inherited);
        ::close(ready[0]);
        StopSignals::install();
        ::close(ready[1]);
        bool const done = removes ? MetaImage::remove(path) : MetaImage::save(set, path);
        ::_exit(done ? 0 : 1);
    }
    ::close(ready[1]);
    char byte = 0;
    // The child's end of the pipe closes (end of file) once the child has closed `inherited`.
    while (child > 0 && ::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    return child;
}

/// Empties `folder`, saves `set` there as "lab.mhd" and takes the writers' turn in it, as a writer
/// of this program that has it would; the descriptor that holds the turn, or -1.
int freshImageWithTurnHeld(fs::path const& folder, SharedImageSet const& set) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (!MetaImage::save(set, (folder / "lab.mhd").string())) return -1;
    return lockedDescriptor(folder / kTurnFile, O_RDONLY | O_CREAT);
}

char const* operationName(bool removes) {
    return removes ? "a removal" : "a write";
}

}  // namespace

// A lock that another process holds on the output folder (flock(1) keeping batch jobs apart) holds
// up no write or removal: the writers of this program take turns by a file of their own.
TEST_F(MetaImageTest, ALockOnTheFolderHoldsUpNoWriteNorRemoval) {
    auto const first = makeSet<unsigned char>(1, 1);
    auto const second = makeSet<unsigned char>(1, 2);
    std::string const file = path("lab.mhd");
    for (bool const removes : {false, true}) {
        SCOPED_TRACE(operationName(removes));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ASSERT_TRUE(MetaImage::save(*first, file));
        int const folderLock = lockedDescriptor(m_dir, O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folderLock, 0);
        pid_t const child = startWrite(removes, *second, file, folderLock);
        ASSERT_GT(child, 0);
        int status = 0;
        bool const ended = Testing::waitForExit(child, status, std::chrono::seconds(20));
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ::close(folderLock);
        ASSERT_TRUE(ended) << operationName(removes) << " waited for the lock on the folder";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        if (removes) {
            EXPECT_EQ(Testing::folderContent(m_dir).size(), 0u);
        } else {
            auto loaded = MetaImage::load(file);
            ASSERT_TRUE(loaded);
            expectSameSet(*loaded, *second);
        }
    }
}

// While a write or a removal waits for its turn (here the test has it, as another writer stopped
// with Ctrl-Z would), a stop (SIGINT, SIGTERM) ends the process at once, by that signal, and the
// folder is as it was: no record, no data file of that write.
TEST_F(MetaImageTest, AStopWhileAWriteWaitsForItsTurnEndsItAtOnceLeavingTheFolderAsItWas) {
    auto const first = makeSet<unsigned char>(1, 1);
    auto const second = makeSet<unsigned char>(1, 2);
    std::string const file = path("lab.mhd");
    for (bool const removes : {false, true})
        for (int const signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(operationName(removes)) + ", " + strsignal(signal));
            int const turn = freshImageWithTurnHeld(m_dir, *first);
            ASSERT_GE(turn, 0);
            auto const before = Testing::folderContent(m_dir);
            pid_t const child = startWrite(removes, *second, file, turn);
            ASSERT_GT(child, 0);
            Testing::StopWhileWaiting const stop =
                Testing::stopWhileItWaitsOn(child, kTurnFile, signal, std::chrono::seconds(20));
            ::close(turn);
            ASSERT_TRUE(stop.waited) << operationName(removes) << " did not wait for its turn";
            EXPECT_TRUE(stop.ended && WIFSIGNALED(stop.status) && WTERMSIG(stop.status) == signal)
                << "wait status " << stop.status;
            EXPECT_LT(stop.took.count(), 1000) << "ms from the signal to the end";
            EXPECT_EQ(Testing::folderContent(m_dir), before);
        }
}

// A write or a removal whose turn does not come says so, and fails once its wait limit has passed,
// with the folder as it was. It runs on a thread of its own, so that a write that never gives up
// fails the test rather than holding it up: past a bound far beyond the limit, the test lets go of
// the turn, and the write goes on.
TEST_F(MetaImageTest, AWriteWhoseTurnDoesNotComeFailsAfterItsLimitLeavingTheFolderAsItWas) {
    auto const first = makeSet<unsigned char>(1, 1);
    auto const second = makeSet<unsigned char>(1, 2);
    std::string const file = path("lab.mhd");
    constexpr std::chrono::milliseconds kLimit{500};
    constexpr std::chrono::seconds kBound{10};
    MetaImage::setTurnWaitLimit(kLimit);
    struct RestoreLimit {
        ~RestoreLimit() { MetaImage::setTurnWaitLimit(MetaImage::kDefaultTurnWaitLimit); }
    } const restoreLimit;
    for (bool const removes : {false, true}) {
        SCOPED_TRACE(operationName(removes));
        int turn = freshImageWithTurnHeld(m_dir, *first);
        ASSERT_GE(turn, 0);
        auto const before = Testing::folderContent(m_dir);
        Log::ScopedCapture capture;
        std::atomic<bool> ended{false};
        bool done = false;
        std::chrono::steady_clock::duration took{};
        std::thread writer([&] {
            auto const start = std::chrono::steady_clock::now();
            done = removes ? MetaImage::remove(file) : MetaImage::save(*second, file);
            took = std::chrono::steady_clock::now() - start;
            ended = true;
        });
        auto const bound = std::chrono::steady_clock::now() + kBound;
        while (!ended && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bool const gaveUp = ended;
        ::close(turn);
        writer.join();
        ASSERT_TRUE(gaveUp) << operationName(removes) << " was still waiting for its turn after "
                            << kBound.count() << " s, with a limit of " << kLimit.count() << " ms";
        EXPECT_FALSE(done);
        EXPECT_GE(took, kLimit);
        EXPECT_EQ(capture.count("Waiting for the turn to write into '" + m_dir.string() + "'", Log::Warning),
                  1);
        EXPECT_EQ(
            capture.count("the turn to write into the folder did not come within 500 ms: another writer "
                          "holds '" +
                              path(kTurnFile) + "'",
                          Log::Error),
            1);
        EXPECT_EQ(Testing::folderContent(m_dir), before);
    }
}

namespace {

/// Takes the writers' turn in `folder` as a writer of this program does: an empty file of the
/// turn's name, locked. Where the folder names a file already, the new one takes its name, so that
/// the turn passes from `previous` (closed then) to the new holder with no moment between. The
/// descriptor of the new holder, or -1.
int takeTurnFrom(fs::path const& folder, int previous) {
    fs::path const fresh = folder / ".next-holder";
    int const fd = lockedDescriptor(fresh, O_RDONLY | O_CREAT | O_EXCL);
    if (fd >= 0 && ::rename(fresh.c_str(), (folder / kTurnFile).c_str()) != 0) {
        ::close(fd);
        return -1;
    }
    if (previous >= 0) ::close(previous);
    return fd;
}

}  // namespace

// The wait limit counts the time that one holder keeps the turn, not the queue: a write waiting
// while the turn passes from holder to holder, each keeping it for less than the limit and all of
// them for more, waits until its turn comes, then writes.
TEST_F(MetaImageTest, AWriteQueuedBehindSeveralHoldersWaitsWhileTheTurnPassesOn) {
    auto const first = makeSet<unsigned char>(1, 1);
    auto const second = makeSet<unsigned char>(1, 2);
    std::string const file = path("lab.mhd");
    constexpr std::chrono::milliseconds kLimit{1000};
    constexpr std::chrono::milliseconds kHold{400};
    constexpr int kHolders = 4;
    MetaImage::setTurnWaitLimit(kLimit);
    struct RestoreLimit {
        ~RestoreLimit() { MetaImage::setTurnWaitLimit(MetaImage::kDefaultTurnWaitLimit); }
    } const restoreLimit;
    int turn = freshImageWithTurnHeld(m_dir, *first);
    ASSERT_GE(turn, 0);
    Log::ScopedCapture capture;
    std::atomic<bool> ended{false};
    bool done = false;
    std::thread writer([&] {
        done = MetaImage::save(*second, file);
        ended = true;
    });
    bool endedWhileHeld = false;
    for (int holder = 1; holder < kHolders; ++holder) {
        std::this_thread::sleep_for(kHold);
        endedWhileHeld = endedWhileHeld || ended;
        turn = takeTurnFrom(m_dir, turn);
        ASSERT_GE(turn, 0);
    }
    std::this_thread::sleep_for(kHold);
    endedWhileHeld = endedWhileHeld || ended;
    // The last holder lets go as a writer does: its file goes first.
    fs::remove(m_dir / kTurnFile);
    ::close(turn);
    writer.join();
    EXPECT_FALSE(endedWhileHeld) << "the write ended while others held the turn";
    EXPECT_TRUE(done) << "the write gave up while the turn passed on";
    EXPECT_EQ(capture.count("", Log::Error), 0);
    auto loaded = MetaImage::load(file);
    ASSERT_TRUE(loaded);
    expectSameSet(*loaded, *second);
}

// The writers take as their turn's file only what they make, an empty file: anything else of its
// name (a user's file with content, a link, a folder, a FIFO) makes a write or a removal fail with
// a line that says so, and stays as it was, with the rest of the folder.
TEST_F(MetaImageTest, AnythingButAnEmptyFileNamedLikeTheTurnsMakesWritesFailAndStays) {
    auto const first = makeSet<unsigned char>(1, 1);
    auto const second = makeSet<unsigned char>(1, 2);
    std::string const file = path("lab.mhd");
    struct Case {
        char const* name;
        std::function<void(fs::path const& turnFile)> make;
        std::string reason;
    };
    std::vector<Case> const cases = {
        {"a user's file with content", [](fs::path const& p) { std::ofstream(p) << "my notes\n"; },
         "it is not empty"},
        {"a link to an empty file",
         [](fs::path const& p) {
             std::ofstream(p.parent_path() / "empty");
             fs::create_symlink("empty", p);
         },
         "it is a symbolic link"},
        {"a folder", [](fs::path const& p) { fs::create_directory(p); }, "it is not a regular file"},
        {"a FIFO", [](fs::path const& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it is not a regular file"},
    };
    for (Case const& c : cases)
        for (bool const removes : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + ", " + operationName(removes));
            fs::remove_all(m_dir);
            fs::create_directories(m_dir);
            ASSERT_TRUE(MetaImage::save(*first, file));
            c.make(m_dir / kTurnFile);
            auto const before = Testing::folderContent(m_dir);
            Log::ScopedCapture capture;
            EXPECT_FALSE(removes ? MetaImage::remove(file) : MetaImage::save(*second, file));
            EXPECT_EQ(capture.count("'" + path(kTurnFile) + "' is not a file of this program's: " + c.reason,
                                    Log::Error),
                      1)
                << ::testing::PrintToString(capture.entries().empty() ? std::string()
                                                                      : capture.entries().back().text);
            EXPECT_EQ(Testing::folderContent(m_dir), before);
        }
}

// A write in a process that cannot open one more file fails with the folder as it was and says
// which file it could not open and why, whichever file that is: the limit of open files is set, in
// a child process, to each count from what the process has open up to what a write needs.
TEST_F(MetaImageTest, AWriteThatCannotOpenOneMoreFileSaysWhatFailedLeavingTheFolderAsItWas) {
    auto const first = makeSet<unsigned char>(1, 1);
    auto second = makeSet<unsigned char>(1, 2);
    second->components().getOrCreate<LabelDataComponent>().setLabelName(1, "Spleen");
    fs::path const folder = m_dir / "out";
    std::string const file = (folder / "lab.mhd").string();
    ASSERT_TRUE(fs::create_directories(folder));
    ASSERT_TRUE(MetaImage::save(*first, file));
    // The same write once without a limit, elsewhere: what the runtime sets up on first use (the
    // undefined-behaviour checker's type checks, which need a pipe) is then in place in the child.
    ASSERT_TRUE(MetaImage::save(*second, (m_dir / "inner" / "lab.mhd").string()));
    auto const before = Testing::folderContent(folder);
    constexpr int kMostFilesAWriteNeeds = 12;
    // One line per count: "<count> saved", or "<count> failed <changed|unchanged> <error lines>".
    std::optional<std::string> const report = reportOfChild([&] {
        int const highest = takeFreeFileNumbers();
        rlimit previous{};
        ::getrlimit(RLIMIT_NOFILE, &previous);
        std::string lines;
        for (int extra = 0; extra <= kMostFilesAWriteNeeds; ++extra) {
            Log::ScopedCapture capture;
            rlimit limited = previous;
            limited.rlim_cur = rlim_t(highest + 1 + extra);
            ::setrlimit(RLIMIT_NOFILE, &limited);
            bool const saved = MetaImage::save(*second, file);
            ::setrlimit(RLIMIT_NOFILE, &previous);
            lines += std::to_string(extra) + (saved ? " saved" : " failed");
            if (!saved) {
                lines += Testing::folderContent(folder) == before ? " unchanged" : " changed";
                for (Log::Entry const& entry : capture.entries())
                    if (entry.level == Log::Error) lines += " " + entry.text;
            }
            lines += "\n";
            if (saved) break;
        }
        return lines;
    });
    ASSERT_TRUE(report) << "the child did not report";
    std::string const& lines = *report;

    std::istringstream reportLines(lines);
    bool saved = false;
    bool turnFileNamed = false;
    for (std::string line; std::getline(reportLines, line);) {
        SCOPED_TRACE(line);
        if (line.find(" saved") != std::string::npos) {
            saved = true;
            continue;
        }
        EXPECT_NE(line.find(" failed unchanged "), std::string::npos);
        EXPECT_NE(line.find(": Too many open files"), std::string::npos);
        EXPECT_EQ(line.find("not a file of this program's"), std::string::npos);
        turnFileNamed = turnFileNamed || line.find("cannot open '" + (folder / kTurnFile).string() +
                                                   "': Too many open files") != std::string::npos;
    }
    EXPECT_TRUE(saved) << lines;
    EXPECT_TRUE(turnFileNamed) << "no count failed at the turn's file:\n" << lines;
    auto loaded = MetaImage::load(file);
    ASSERT_TRUE(loaded);
    expectSameSet(*loaded, *second);
    ASSERT_TRUE(loaded->components().get<LabelDataComponent>());
    EXPECT_EQ(Testing::folderContent(folder).size(), 3u);
}

namespace {

/// The image of writer `code`: 8x8 pixels, all `code`, over 1 + `code` % 3 slices (so that the
/// header says which writer wrote it too), and components that name label 1 "Writer <code>".
std::unique_ptr<SharedImageSet> writerSet(int code) {
    auto set =
        std::make_unique<SharedImageSet>(Testing::rampFrame<unsigned char>(8, 8, 1 + code % 3, 1, 0.0));
    static_cast<TypedImage<unsigned char>&>(*set->mem(0)).fill(static_cast<unsigned char>(code));
    set->setModality(Data::LABEL);
    set->components().getOrCreate<LabelDataComponent>().setLabelName(1, "Writer " + std::to_string(code));
    return set;
}

/// Which writer's image a loaded set is (`writerSet`): `pixels` is the writer whose pixels all
/// are, when the header agrees (-1 otherwise); `components` the writer its components name (-1
/// for none).
struct WriterOf {
    int pixels = -1;
    int components = -1;
};

WriterOf writerOf(SharedImageSet const& set) {
    WriterOf writer;
    auto const& frame = static_cast<TypedImage<unsigned char> const&>(*set.mem(0));
    int const code = frame.pointer()[0];
    bool uniform = frame.descriptor().slices == 1 + code % 3;
    for (std::uint64_t i = 0; uniform && i < frame.elementCount(); ++i) uniform = frame.pointer()[i] == code;
    if (uniform) writer.pixels = code;
    if (auto const* labels = set.components().get<LabelDataComponent>())
        if (auto const label = labels->labelConfig(1); label && label->name.rfind("Writer ", 0) == 0)
            writer.components = std::stoi(label->name.substr(7));
    return writer;
}

/// The names in `folder`.
std::set<std::string> namesIn(fs::path const& folder) {
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

// Threads each writing one image many times into one folder, while another thread reads it: the
// writers take turns, so exactly the data file that the header names remains (none for an image
// whose pixels follow its header in one file), and the header, the pixels and the components file
// in place come from one write; the reader never pairs a header with another write's pixels or
// components.
TEST_F(MetaImageTest, ManyWritesOfOneImageFromSeveralThreadsLeaveTheFilesOfOneWrite) {
    for (std::string const name : {"img.mhd", "img.mha"}) {
        SCOPED_TRACE(name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "inner");
        manyWritesFromSeveralThreads(name);
    }
}

void MetaImageTest::manyWritesFromSeveralThreads(std::string const& name) {
    constexpr int kThreads = 4;
    constexpr int kSaves = 50;
    std::vector<std::unique_ptr<SharedImageSet>> sets;
    for (int code = 1; code <= kThreads * kSaves; ++code) sets.push_back(writerSet(code));
    std::string const file = path(name);
    Log::ScopedCapture capture;  // a reader may find a data file already replaced: an error, not a mix
    std::atomic<int> ready{0};
    std::atomic<int> writing{kThreads};
    std::atomic<int> mixedPixels{0};
    std::atomic<int> mixedComponents{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads + 1) std::this_thread::yield();
            for (int i = 0; i < kSaves; ++i)
                if (!MetaImage::save(*sets[std::size_t(t * kSaves + i)], file)) ++failed;
            --writing;
        });
    ++ready;
    while (writing.load() > 0)
        if (auto loaded = MetaImage::load(file)) {
            WriterOf const writer = writerOf(*loaded);
            if (writer.pixels < 0)
                ++mixedPixels;
            else if (writer.components >= 0 && writer.components != writer.pixels)
                ++mixedComponents;
        }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(mixedPixels.load(), 0) << "loads that paired a header with another write's pixels";
    EXPECT_EQ(mixedComponents.load(), 0) << "loads that paired a header with another write's components";
    std::set<std::string> expected{"inner", name, "img.components"};
    if (fs::path(name).extension() == ".mhd") expected.insert(dataFileOf(name));
    EXPECT_EQ(namesIn(m_dir), expected);
    auto loaded = MetaImage::load(file);
    ASSERT_TRUE(loaded);
    WriterOf const writer = writerOf(*loaded);
    EXPECT_GT(writer.pixels, 0);
    EXPECT_EQ(writer.components, writer.pixels);
}

namespace {

/// Starts, in a child process that installs the stop signals as the command line does, `work`;
/// with `killedAt`, the child kills itself (SIGKILL) at that step. The child's process id.
pid_t startWriter(std::function<bool()> const& work, std::optional<MetaImage::WriteStep> killedAt) {
    pid_t const child = ::fork();
    if (child == 0) {
        StopSignals::install();
        if (killedAt) {
            g_signalledStep = *killedAt;
            g_stepSignal = SIGKILL;
            MetaImage::setWriteStepHook(signalAtStep);
        }
        ::_exit(work() ? 0 : 1);
    }
    return child;
}

/// The wait status of the child process `child`, killed if it has not ended within 30 s.
int statusOf(pid_t child) {
    int status = 0;
    if (!Testing::waitForExit(child, status, std::chrono::seconds(30))) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return status;
}

}  // namespace

// Writers of one image, each with its own components file, one of them killed at a step of its
// write (or of a removal), alone or while two others write the image too: the reader then loads a
// header with the pixels of its write and the components of that write, or none where the killed
// write put its header in place but not its components (it says so); and the next write leaves
// exactly its own header, data file and components file.
TEST_F(MetaImageTest, KilledAndConcurrentWritersNeverLeaveAHeaderWithAnotherWritesComponents) {
    std::unique_ptr<SharedImageSet> sets[5];
    for (int code = 0; code < 5; ++code) sets[code] = writerSet(code);
    std::string const file = path("img.mhd");
    constexpr int kKilled = 1;
    for (MetaImage::WriteStep const step :
         {MetaImage::WriteStep::DataFilePlaced, MetaImage::WriteStep::HeaderReplaced,
          MetaImage::WriteStep::ComponentsReplaced, MetaImage::WriteStep::HeaderRemoved})
        for (int const others : {0, 2})
            for (int round = 0; round < (others == 0 ? 1 : 4); ++round) {
                bool const removes = step == MetaImage::WriteStep::HeaderRemoved;
                SCOPED_TRACE(std::string("killed with ") + stepName(step) + " beside " +
                             std::to_string(others) + " writers, round " + std::to_string(round));
                fs::remove_all(m_dir);
                fs::create_directories(m_dir);
                ASSERT_TRUE(MetaImage::save(*sets[0], file));
                std::vector<pid_t> writers;
                writers.push_back(startWriter(
                    [&] { return removes ? MetaImage::remove(file) : MetaImage::save(*sets[kKilled], file); },
                    step));
                for (int other = 0; other < others; ++other)
                    writers.push_back(startWriter(
                        [&, other] { return MetaImage::save(*sets[2 + other], file); }, std::nullopt));
                for (std::size_t w = 0; w < writers.size(); ++w) {
                    ASSERT_GT(writers[w], 0);
                    int const status = statusOf(writers[w]);
                    if (w == 0)
                        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                            << "wait status " << status;
                    else
                        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                            << "wait status " << status;
                }

                Log::ScopedCapture capture;
                auto loaded = MetaImage::load(file);
                if (removes && !fs::exists(file)) {
                    EXPECT_FALSE(loaded);
                } else {
                    ASSERT_TRUE(loaded);
                    WriterOf const writer = writerOf(*loaded);
                    EXPECT_GE(writer.pixels, 0) << "the header names another write's pixels";
                    bool const leftOut = capture.contains("Leaving out the data components", Log::Warning);
                    EXPECT_EQ(leftOut,
                              step == MetaImage::WriteStep::HeaderReplaced && writer.pixels == kKilled);
                    EXPECT_EQ(writer.components, leftOut ? -1 : writer.pixels)
                        << "the header of writer " << writer.pixels;
                }

                ASSERT_TRUE(MetaImage::save(*sets[4], file));
                EXPECT_EQ(namesIn(m_dir),
                          (std::set<std::string>{"img.mhd", dataFileOf("img.mhd"), "img.components"}));
                loaded = MetaImage::load(file);
                ASSERT_TRUE(loaded);
                WriterOf const writer = writerOf(*loaded);
                EXPECT_EQ(writer.pixels, 4);
                EXPECT_EQ(writer.components, 4);
            }
}

namespace {

/// What `runStepAction`, set as the write step hook, does at each step.
std::function<void(MetaImage::WriteStep)> g_stepAction;

void runStepAction(MetaImage::WriteStep step) {
    if (g_stepAction) g_stepAction(step);
}

}  // namespace

// A write keeps its turn until its components file is in place, and a removal until the image's
// components file is gone: another write that comes meanwhile (here right after the header was
// replaced or removed) waits for its turn, and its header and components file stay together.
TEST_F(MetaImageTest, AWriteOrARemovalKeepsItsTurnUntilItsComponentsAreDone) {
    std::unique_ptr<SharedImageSet> sets[3];
    for (int code = 0; code < 3; ++code) sets[code] = writerSet(code);
    std::string const file = path("img.mhd");
    MetaImage::setTurnWaitLimit(std::chrono::seconds(4));
    struct Restore {
        ~Restore() {
            MetaImage::setWriteStepHook(nullptr);
            g_stepAction = nullptr;
            MetaImage::setTurnWaitLimit(MetaImage::kDefaultTurnWaitLimit);
        }
    } const restore;
    for (bool const removes : {false, true}) {
        SCOPED_TRACE(operationName(removes));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ASSERT_TRUE(MetaImage::save(*sets[removes ? 1 : 0], file));
        Log::ScopedCapture capture;
        std::thread other;
        std::atomic<bool> otherEnded{false};
        bool otherSaved = false;
        MetaImage::WriteStep const step =
            removes ? MetaImage::WriteStep::HeaderRemoved : MetaImage::WriteStep::HeaderReplaced;
        // At that step, another write starts, and this one goes on once it has ended or waits for
        // its turn.
        g_stepAction = [&](MetaImage::WriteStep reached) {
            if (reached != step || other.joinable()) return;
            other = std::thread([&] {
                otherSaved = MetaImage::save(*sets[2], file);
                otherEnded = true;
            });
            while (!otherEnded && !capture.contains("Waiting for the turn", Log::Warning))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        MetaImage::setWriteStepHook(runStepAction);
        bool const done = removes ? MetaImage::remove(file) : MetaImage::save(*sets[1], file);
        MetaImage::setWriteStepHook(nullptr);
        g_stepAction = nullptr;
        ASSERT_TRUE(other.joinable()) << "the step was not reached";
        other.join();
        EXPECT_TRUE(done);
        EXPECT_TRUE(otherSaved);
        EXPECT_EQ(namesIn(m_dir),
                  (std::set<std::string>{"img.mhd", dataFileOf("img.mhd"), "img.components"}));
        auto loaded = MetaImage::load(file);
        ASSERT_TRUE(loaded);
        WriterOf const writer = writerOf(*loaded);
        EXPECT_EQ(writer.pixels, 2);
        EXPECT_EQ(writer.components, 2)
            << "the header of the other write beside the components of " << (removes ? "none" : "the first");
    }
}

// Nothing that a write or a removal does once it has let go of its turn touches what the next
// writer, who may take the turn from then on, puts in place: here that writer writes the whole
// image at that moment, before the first one goes on, and its header, data file and components
// file stay together. (A removal that removed the components file only after letting go of its turn
// would remove that writer's.)
TEST_F(MetaImageTest, WhatAWriteOrARemovalDoesAfterItsTurnLeavesTheNextWritersFilesAlone) {
    std::unique_ptr<SharedImageSet> sets[3];
    for (int code = 0; code < 3; ++code) sets[code] = writerSet(code);
    std::string const file = path("img.mhd");
    struct Restore {
        ~Restore() {
            MetaImage::setWriteStepHook(nullptr);
            g_stepAction = nullptr;
        }
    } const restore;
    for (bool const removes : {false, true}) {
        SCOPED_TRACE(operationName(removes));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ASSERT_TRUE(MetaImage::save(*sets[0], file));
        bool otherRan = false;
        bool otherSaved = false;
        std::thread::id const first = std::this_thread::get_id();
        g_stepAction = [&](MetaImage::WriteStep reached) {
            if (reached != MetaImage::WriteStep::TurnReleased || std::this_thread::get_id() != first ||
                otherRan)
                return;
            otherRan = true;
            std::thread other([&] { otherSaved = MetaImage::save(*sets[2], file); });
            other.join();
        };
        MetaImage::setWriteStepHook(runStepAction);
        bool const done = removes ? MetaImage::remove(file) : MetaImage::save(*sets[1], file);
        MetaImage::setWriteStepHook(nullptr);
        g_stepAction = nullptr;
        ASSERT_TRUE(otherRan) << "the turn was not let go";
        EXPECT_TRUE(done);
        EXPECT_TRUE(otherSaved);
        EXPECT_EQ(namesIn(m_dir),
                  (std::set<std::string>{"img.mhd", dataFileOf("img.mhd"), "img.components"}));
        auto loaded = MetaImage::load(file);
        ASSERT_TRUE(loaded);
        WriterOf const writer = writerOf(*loaded);
        EXPECT_EQ(writer.pixels, 2);
        EXPECT_EQ(writer.components, 2) << "the other write's header without its components";
    }
}

namespace {

/// The user nobody, who owns no file of the tests.
constexpr uid_t kNobody = 65534;

/// Makes the calling process the user nobody, for good; whether it could.
bool becomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

}  // namespace

// A write whose components file cannot follow its header fails with a line that says why, and
// leaves every file of the folder as it was: the earlier header, its data file and its components
// file (or no header, where there was none), and no file of its own. The causes: a folder named like
// the components file, there before the write or made in its place once the header is in place;
// and, in a shared folder with the sticky bit (as /tmp), a components file of another user (left by
// that user's image of the same name), which this user may neither replace nor remove. Each write
// runs in a process of its own, as the user nobody for another user's file (where the tests run as
// root, which the sticky bit does not stop; elsewhere those cases are left out).
TEST_F(MetaImageTest, AWriteWhoseComponentsCannotFollowItsHeaderFailsLeavingTheFolderAsItWas) {
    auto const earlier = makeSet<unsigned char>(1, 1);
    auto const plain = makeSet<unsigned char>(1, 2);
    auto labelled = makeSet<unsigned char>(1, 2);
    labelled->components().getOrCreate<LabelDataComponent>().setLabelName(1, "Spleen");
    fs::path const folder = m_dir / "shared";
    struct Case {
        char const* name;
        std::string image;
        /// An earlier image of that name is there, written by the user who writes again.
        bool earlier;
        /// The write has components.
        bool components;
        /// Another user's components file in a folder with the sticky bit.
        bool anotherUsers;
        /// Makes a folder in the components file's place once the new header is in place.
        bool folderAfterHeader;
        std::string reason;
    };
    std::string const sidecar = (folder / "img.components").string();
    std::vector<Case> const cases = {
        {"a folder named like the components file", "img.mhd", true, true, false, false,
         "cannot replace '" + sidecar + "': Is a directory"},
        {"a folder named like the components file, pixels in the header's file", "img.mha", true, true, false,
         false, "cannot replace '" + sidecar + "': Is a directory"},
        {"a folder made in the components file's place once the header is in place", "img.mhd", true, true,
         false, true, "cannot replace '" + sidecar + "': Is a directory"},
        {"no earlier image, a folder made in the components file's place once the header is in place",
         "img.mha", false, true, false, true, "cannot replace '" + sidecar + "': Is a directory"},
        {"another user's components file", "img.mhd", true, true, true, false,
         "cannot replace '" + sidecar + "': Operation not permitted"},
        {"another user's components file, the write without components", "img.mhd", true, false, true, false,
         "cannot remove '" + sidecar + "': Operation not permitted"},
        {"no earlier image, another user's components file", "img.mha", false, true, true, false,
         "cannot replace '" + sidecar + "': Operation not permitted"},
    };
    for (Case const& c : cases) {
        if (c.anotherUsers && ::geteuid() != 0) continue;  // only root can make another user's file
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        ASSERT_TRUE(fs::create_directories(folder));
        std::string const file = (folder / c.image).string();
        if (c.earlier) {
            ASSERT_TRUE(MetaImage::save(*earlier, file));
        }
        if (c.anotherUsers) {
            // The earlier image is the writer's; the components file, of the image "img.mha" of
            // the same name, root's.
            for (auto const& entry : fs::directory_iterator(folder))
                ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
            ASSERT_TRUE(MetaImage::save(*labelled, (m_dir / "img.mha").string()));
            fs::copy_file(m_dir / "img.components", sidecar);
            fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
        } else if (!c.folderAfterHeader) {
            ASSERT_TRUE(fs::create_directories(fs::path(sidecar) / "inside"));
        }
        auto expected = Testing::folderContent(folder);
        if (c.folderAfterHeader) expected["img.components"] = "";
        SharedImageSet const& set = c.components ? *labelled : *plain;
        std::optional<std::string> const report = reportOfChild([&] {
            if (c.anotherUsers && !becomeNobody()) return std::string("cannot become nobody");
            if (c.folderAfterHeader) {
                g_stepAction = [&](MetaImage::WriteStep step) {
                    if (step == MetaImage::WriteStep::HeaderReplaced) fs::create_directory(sidecar);
                };
                MetaImage::setWriteStepHook(runStepAction);
            }
            Log::ScopedCapture capture;
            std::string lines = MetaImage::save(set, file) ? "saved" : "failed";
            for (Log::Entry const& entry : capture.entries())
                if (entry.level == Log::Error) lines += "\n" + entry.text;
            return lines;
        });
        ASSERT_TRUE(report);
        EXPECT_EQ(*report, "failed\nCannot write MetaImage '" + file + "': " + c.reason);
        EXPECT_EQ(Testing::folderContent(folder), expected);
        if (c.earlier) {
            Log::ScopedCapture capture;  // another user's components file is not this image's
            auto loaded = MetaImage::load(file);
            ASSERT_TRUE(loaded);
            expectSameSet(*loaded, *earlier);
        }
    }
}

// A read in a process that cannot open one more file fails and says which file it could not open
// and why, whichever file that is: the header, the data file, or the folder or a record of a write
// in flight there (which tell whether the components file is the header's). It never gives the
// image without the components it has. The limit of open files is set, in a child process, to each
// count from what the process has open up to what a read needs; the folder holds a record that a
// write killed half-way left, naming nothing in place. (The components file is opened once the
// folder and the record are closed again, so a limit alone never stops the read there.)
TEST_F(MetaImageTest, AReadThatCannotOpenOneMoreFileSaysWhichFileAndWhy) {
    auto labelled = makeSet<unsigned char>(1, 2);
    labelled->components().getOrCreate<LabelDataComponent>().setLabelName(1, "Spleen");
    fs::path const folder = m_dir / "in";
    ASSERT_TRUE(fs::create_directories(folder));
    std::vector<std::string> const images = {(folder / "lab.mhd").string(), (folder / "one.mha").string()};
    for (std::string const& image : images) {
        ASSERT_TRUE(MetaImage::save(*labelled, image));
        std::ofstream(folder / ("." + fs::path(image).stem().string() + ".0123456789abcdef.inflight"))
            << "1 2 3 lab.0000000000000000.raw\n";
        // What the runtime sets up on first use is then in place in the child.
        auto loaded = MetaImage::load(image);
        ASSERT_TRUE(loaded && loaded->components().get<LabelDataComponent>());
    }
    constexpr int kMostFilesAReadNeeds = 8;
    // One line per count: "<image> <count> loaded <with|without> components", or
    // "<image> <count> failed <error lines>".
    std::optional<std::string> const report = reportOfChild([&] {
        int const highest = takeFreeFileNumbers();
        rlimit previous{};
        ::getrlimit(RLIMIT_NOFILE, &previous);
        std::string lines;
        for (std::string const& image : images)
            for (int extra = 0; extra <= kMostFilesAReadNeeds; ++extra) {
                Log::ScopedCapture capture;
                rlimit limited = previous;
                limited.rlim_cur = rlim_t(highest + 1 + extra);
                ::setrlimit(RLIMIT_NOFILE, &limited);
                std::unique_ptr<SharedImageSet> const loaded = MetaImage::load(image);
                ::setrlimit(RLIMIT_NOFILE, &previous);
                lines += image + " " + std::to_string(extra);
                if (loaded)
                    lines += loaded->components().get<LabelDataComponent>() ? " loaded with components"
                                                                            : " loaded without components";
                else
                    lines += " failed";
                for (Log::Entry const& entry : capture.entries())
                    if (entry.level >= Log::Warning) lines += " " + entry.text;
                lines += "\n";
                if (loaded) break;
            }
        return lines;
    });
    ASSERT_TRUE(report);

    std::istringstream reportLines(*report);
    std::set<std::string> loadedImages;
    std::set<std::string> named;
    for (std::string line; std::getline(reportLines, line);) {
        SCOPED_TRACE(line);
        std::string const image = line.substr(0, line.find(' '));
        if (line.find(" loaded ") != std::string::npos) {
            loadedImages.insert(image);
            EXPECT_NE(line.find(" loaded with components"), std::string::npos);
            continue;
        }
        std::string const start = " failed Cannot read MetaImage '" + image + "': cannot open ";
        std::size_t const at = line.find(start);
        EXPECT_NE(at, std::string::npos);
        if (at == std::string::npos) continue;
        std::string const what = line.substr(at + start.size());
        std::string const end = ": Too many open files";
        EXPECT_TRUE(String::endsWith(what, end));
        if (String::endsWith(what, end)) named.insert(what.substr(0, what.size() - end.size()));
    }
    EXPECT_EQ(loadedImages, std::set<std::string>(images.begin(), images.end())) << *report;
    // Each file a read opens failed at some count.
    for (std::string const& file :
         {"'" + images[0] + "'", "'" + images[1] + "'",
          "'" + (folder / dataFileOf("in/lab.mhd")).string() + "'", "the folder '" + folder.string() + "'",
          "'" + (folder / ".lab.0123456789abcdef.inflight").string() + "'"})
        EXPECT_EQ(named.count(file), 1u) << file << " was never named:\n" << *report;
}

namespace {

/// The limit of open files before `limitOpenFiles`.
std::optional<rlimit> g_openFilesBefore;

/// Lets the process open only `extra` more files from now on (see `takeFreeFileNumbers`), until
/// `liftOpenFilesLimit`. For a child process.
void limitOpenFiles(int extra) {
    rlimit limited{};
    ::getrlimit(RLIMIT_NOFILE, &limited);
    if (!g_openFilesBefore) g_openFilesBefore = limited;
    limited.rlim_cur = rlim_t(takeFreeFileNumbers() + 1 + extra);
    ::setrlimit(RLIMIT_NOFILE, &limited);
}

void liftOpenFilesLimit() {
    if (g_openFilesBefore) ::setrlimit(RLIMIT_NOFILE, &*g_openFilesBefore);
    g_openFilesBefore.reset();
}

}  // namespace

// A write that cannot read the header it replaces (here: the process can open no more files from
// the moment its data file is in place) cannot tell which data file that header names. It fails
// with a line naming the header and the reason, and leaves the folder as it was, rather than leave
// the earlier data file named by nothing for good; a later write leaves the files of one write.
TEST_F(MetaImageTest, AWriteThatCannotReadTheHeaderItReplacesFailsLeavingTheFolderAsItWas) {
    auto const first = makeSet<unsigned char>(1, 1);
    auto const second = makeSet<unsigned char>(1, 2);
    auto const third = makeSet<unsigned char>(3, 1);
    std::string const file = path("lab.mhd");
    ASSERT_TRUE(MetaImage::save(*first, file));
    auto const before = Testing::folderContent(m_dir);
    // "<saved|failed>", the error lines, then "<unchanged|changed>", one a line.
    std::optional<std::string> const report = reportOfChild([&] {
        g_stepAction = [](MetaImage::WriteStep step) {
            if (step == MetaImage::WriteStep::DataFilePlaced) limitOpenFiles(0);
            if (step == MetaImage::WriteStep::TurnReleased) liftOpenFilesLimit();
        };
        MetaImage::setWriteStepHook(runStepAction);
        Log::ScopedCapture capture;
        std::string lines = MetaImage::save(*second, file) ? "saved" : "failed";
        MetaImage::setWriteStepHook(nullptr);
        liftOpenFilesLimit();
        for (Log::Entry const& entry : capture.entries())
            if (entry.level == Log::Error) lines += "\n" + entry.text;
        return lines + (Testing::folderContent(m_dir) == before ? "\nunchanged" : "\nchanged");
    });
    ASSERT_TRUE(report) << "the child did not report";
    EXPECT_EQ(*report, "failed\nCannot write MetaImage '" + file + "': cannot open '" + file +
                           "': Too many open files\nunchanged");

    ASSERT_TRUE(MetaImage::save(*third, file));
    EXPECT_EQ(namesIn(m_dir), (std::set<std::string>{"inner", "lab.mhd", dataFileOf("lab.mhd")}));
}

// Once a write or a removal has let go of its turn, it removes the data file of the header it
// replaced or removed only where no other header names it. Where it cannot tell (the folder cannot
// be listed, or a header there cannot be read, as in a process that can open only so many more
// files from then on: each count from none up to what those steps need), the data file stays and
// so does the record of files in flight that names it, as after a kill; a later write removes
// both. No data file is left that nothing names.
TEST_F(MetaImageTest, ADataFileWhoseUseCannotBeToldIsLeftToTheNextWrite) {
    auto const set = makeSet<unsigned char>(1, 1);
    std::string const file = path("lab.mhd");
    constexpr int kMostFilesTheStepsNeed = 8;
    for (bool const removes : {false, true}) {
        SCOPED_TRACE(operationName(removes));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ASSERT_TRUE(MetaImage::save(*set, file));
        // One line per count: "<count> <done|failed>", and " record kept" where a record is left.
        std::optional<std::string> const report = reportOfChild([&] {
            int extra = 0;
            g_stepAction = [&extra](MetaImage::WriteStep step) {
                if (step == MetaImage::WriteStep::TurnReleased) limitOpenFiles(extra);
            };
            std::string lines;
            for (; extra <= kMostFilesTheStepsNeed; ++extra) {
                if (removes && !MetaImage::save(*set, file)) lines += "not saved again ";
                MetaImage::setWriteStepHook(runStepAction);
                bool const done = removes ? MetaImage::remove(file) : MetaImage::save(*set, file);
                MetaImage::setWriteStepHook(nullptr);
                liftOpenFilesLimit();
                lines += std::to_string(extra) + (done ? " done" : " failed");
                for (std::string const& name : namesIn(m_dir))
                    if (String::endsWith(name, ".inflight")) lines += " record kept";
                lines += "\n";
            }
            return lines;
        });
        ASSERT_TRUE(report) << "the child did not report";
        EXPECT_EQ(report->find("failed"), std::string::npos) << *report;
        EXPECT_EQ(report->find("not saved"), std::string::npos) << *report;
        EXPECT_NE(report->find("record kept"), std::string::npos) << "no count left a record:\n" << *report;

        ASSERT_TRUE(MetaImage::save(*set, file));
        EXPECT_EQ(namesIn(m_dir), (std::set<std::string>{"lab.mhd", dataFileOf("lab.mhd")})) << *report;
    }
}

// A write or a removal whose check of the file of its turn fails (an I/O error, through a seam)
// fails with a line naming that file and the reason, and leaves the folder as it was: a file of the
// turn that it made goes again, one that was there before (a killed writer's) stays.
TEST_F(MetaImageTest, AWriteWhoseTurnFileCannotBeCheckedFailsLeavingTheFolderAsItWas) {
    auto const first = makeSet<unsigned char>(1, 1);
    auto const second = makeSet<unsigned char>(1, 2);
    std::string const file = path("lab.mhd");
    for (bool const leftBefore : {false, true})
        for (bool const removes : {false, true}) {
            SCOPED_TRACE(std::string(operationName(removes)) +
                         (leftBefore ? ", a turn file left before" : ""));
            fs::remove_all(m_dir);
            fs::create_directories(m_dir);
            ASSERT_TRUE(MetaImage::save(*first, file));
            if (leftBefore) std::ofstream{m_dir / kTurnFile};
            auto const before = Testing::folderContent(m_dir);
            Log::ScopedCapture capture;
            MetaImageInternal::WritersTurn::setFileCheckFailure(EIO);
            bool const done = removes ? MetaImage::remove(file) : MetaImage::save(*second, file);
            MetaImageInternal::WritersTurn::setFileCheckFailure(0);
            EXPECT_FALSE(done);
            EXPECT_EQ(capture.count(std::string(removes ? "Cannot remove" : "Cannot write") + " MetaImage '" +
                                        file + "': cannot read '" + path(kTurnFile) + "': Input/output error",
                                    Log::Error),
                      1);
            EXPECT_EQ(Testing::folderContent(m_dir), before);
        }
}
