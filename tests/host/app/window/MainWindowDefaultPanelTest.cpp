// The host's generated panel in the application, as a user meets it: settings that hold lists or
// optional numbers are typed into the panel with the keyboard and reach the algorithm that runs.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QtTest/QTest>
#include <optional>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::settle;

namespace {

class MainWindowDefaultPanelTest : public Testing::SegPluginWindowTest {
protected:
    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (!HasFatalFailure()) activate();
    }

    /// Opens an entry of the Segmentation menu on the volume alone; its generated panel, or null.
    DefaultAlgorithmController* open(QString const& entry) {
        window->selectData(DataList({&image()}));
        settle();
        if (!chooseMenu({"Algorithms", "Segmentation", entry}) || window->controllers().empty())
            return nullptr;
        return dynamic_cast<DefaultAlgorithmController*>(window->controllers().back());
    }

    /// Clicks into a field, replaces its text by typing and leaves it with the tab key, as a user does.
    void type(QWidget& field, QString const& text) {
        click(field);
        QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        for (QChar character : text) QTest::keyClick(window->windowHandle(), character.toLatin1());
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        settle();
    }

    /// The setting `key` of the algorithm behind `panel`, as it configures itself.
    template <typename T>
    T setting(DefaultAlgorithmController* panel, std::string const& key) const {
        Properties configuration;
        window->algorithmOf(panel)->configuration(&configuration);
        T value{};
        EXPECT_TRUE(configuration.param(key, value)) << key;
        return value;
    }

    /// The values of the set the last run added to the data model.
    std::vector<unsigned char> lastOutput() const {
        DataList const all = window->dataModel().getAll();
        auto* set = dynamic_cast<SharedImageSet*>(all[all.size() - 1]);
        auto const* frame = set ? dynamic_cast<TypedImage<unsigned char> const*>(set->mem(0)) : nullptr;
        if (!frame) return {};
        return std::vector<unsigned char>(frame->pointer(), frame->pointer() + frame->elementCount());
    }
};

}  // namespace

TEST_F(MainWindowDefaultPanelTest, ClusterListsTypedIntoThePanelClusterTheVolume) {
    DefaultAlgorithmController* panel = open("Intensity Clustering");
    ASSERT_NE(panel, nullptr);
    auto* means = qobject_cast<QLineEdit*>(panel->parameterWidget("clustersMeans"));
    auto* deviations = qobject_cast<QLineEdit*>(panel->parameterWidget("clustersStd"));
    ASSERT_TRUE(means && deviations) << "the cluster lists cannot be edited";
    type(*means, "30, 200");
    type(*deviations, "20, 20");
    EXPECT_EQ(setting<std::vector<double>>(panel, "clustersMeans"), (std::vector<double>{30, 200}));
    EXPECT_EQ(setting<std::vector<double>>(panel, "clustersStd"), (std::vector<double>{20, 20}));

    Log::ScopedCapture capture;
    int const items = window->dataModel().size();
    click(*panel->computeButton());
    EXPECT_EQ(capture.count("No clusters have been selected."), 0);
    ASSERT_EQ(window->dataModel().size(), items + 1) << "the run gave no clusters";
    std::vector<unsigned char> const clusters = lastOutput();
    ASSERT_EQ(clusters.size(), std::size_t(SampleData::dimensions().prod()));
    // The brightest blob (200) is the second cluster, the textured background (30 +- 6) the first.
    EXPECT_EQ(clusters[std::size_t(index(SampleData::blobs().front().center))], 1);
    EXPECT_EQ(clusters[std::size_t(index(Eigen::Vector3i(1, 1, 1)))], 0);

    // A text that is no list of numbers is refused where it was typed and nothing runs.
    type(*means, "30, bright");
    EXPECT_EQ(setting<std::vector<double>>(panel, "clustersMeans"), (std::vector<double>{30, 200}));
    click(*panel->computeButton());
    EXPECT_EQ(window->dataModel().size(), items + 1);
    EXPECT_TRUE(panel->statusText().contains("'bright' is not a number"))
        << panel->statusText().toStdString();
}

TEST_F(MainWindowDefaultPanelTest, AnOptionalThresholdTickedAndTypedReachesTheSkinSegmentation) {
    image().setModality(Data::CT);
    DefaultAlgorithmController* panel = open("Extract Skin Surface");
    ASSERT_NE(panel, nullptr);
    QWidget* threshold = panel->parameterWidget("threshold");
    ASSERT_NE(threshold, nullptr);
    auto* present = threshold->findChild<QCheckBox*>();
    auto* value = threshold->findChild<QAbstractSpinBox*>();
    ASSERT_TRUE(present && value) << "the optional threshold cannot be edited";
    EXPECT_FALSE(present->isChecked()) << "no threshold is set at first";
    EXPECT_FALSE(value->isEnabled());
    EXPECT_EQ(value->text(), "none");

    click(*present);
    ASSERT_TRUE(value->isEnabled());
    type(*value, "150");
    EXPECT_EQ(setting<std::optional<double>>(panel, "threshold"), std::optional<double>(150.0));

    click(*panel->computeButton());
    // Thresholded at 150 instead of the CT body threshold, only the bright blob is the body.
    std::vector<unsigned char> const body = lastOutput();
    ASSERT_EQ(body.size(), std::size_t(SampleData::dimensions().prod())) << "the run gave no label map";
    long const labelled = std::count(body.begin(), body.end(), 1);
    EXPECT_EQ(body[std::size_t(index(SampleData::blobs().front().center))], 1);
    EXPECT_GT(labelled, 0);
    EXPECT_LT(labelled, long(body.size()) / 10);
    DataList const all = window->dataModel().getAll();
    EXPECT_EQ(all[all.size() - 1]->name(), "Sample volume (Extract Skin Surface)");

    // Unticked, the threshold is none again.
    click(*present);
    EXPECT_EQ(setting<std::optional<double>>(panel, "threshold"), std::nullopt);
}
