// The names under which runs from the menu list their outputs in the data list: an output the
// algorithm leaves unnamed, or names like the data it was made from, is named after that data and
// the algorithm, and a name already listed gets a number, so that no two items read alike and none
// reads as a bare description.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <cctype>
#include <ostream>
#include <string>

#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/widgets/DataWidget.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::settle;

namespace {

struct NamedRun {
    char const* menuEntry;
    bool onLabels;  ///< run on the sample's label map, else on its volume
    char const* outputName;
};

void PrintTo(NamedRun const& run, std::ostream* out) {
    *out << run.menuEntry;
}

class MainWindowOutputNamesTest : public Testing::SegPluginWindowTest,
                                  public ::testing::WithParamInterface<NamedRun> {
protected:
    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (!HasFatalFailure()) activate();
    }

    /// The texts of the data list, as the user reads them.
    QStringList listed() const {
        QStringList texts;
        QListWidget* list = window->dataWidget()->list();
        for (int row = 0; row < list->count(); ++row) texts << list->item(row)->text();
        return texts;
    }
};

}  // namespace

TEST_P(MainWindowOutputNamesTest, TheOutputIsListedUnderANameOfItsOwn) {
    NamedRun const& run = GetParam();
    window->selectData(DataList({run.onLabels ? &labels() : &image()}));
    settle();
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", run.menuEntry}));
    auto* panel =
        window->controllers().empty() ? nullptr : dynamic_cast<QWidget*>(window->controllers().back());
    ASSERT_NE(panel, nullptr);
    auto* compute = panel->findChild<QPushButton*>("pushButtonCompute");
    ASSERT_NE(compute, nullptr);
    int const before = window->dataModel().size();
    click(*compute);
    ASSERT_EQ(window->dataModel().size(), before + 1) << "the run added no output";
    QStringList texts = listed();
    EXPECT_EQ(texts.back().toStdString(), run.outputName);
    std::string const all = texts.join(" | ").toStdString();
    EXPECT_EQ(texts.removeDuplicates(), 0) << all;

    // Further runs of the same panel: each output is told apart from the earlier ones' by the
    // next number.
    for (int number = 2; number <= 3; ++number) {
        SCOPED_TRACE(number);
        click(*compute);
        ASSERT_EQ(window->dataModel().size(), before + number) << "the run added no output";
        texts = listed();
        EXPECT_EQ(texts.back().toStdString(), std::string(run.outputName) + " " + std::to_string(number));
        std::string const again = texts.join(" | ").toStdString();
        EXPECT_EQ(texts.removeDuplicates(), 0) << again;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, MainWindowOutputNamesTest,
                         ::testing::Values(NamedRun{"Mask around Narrow Band", true,
                                                    "Sample labels (Mask around Narrow Band)"},
                                           NamedRun{"Make Compatible Label Map", false,
                                                    "Sample volume (Make Compatible Label Map)"}),
                         [](::testing::TestParamInfo<NamedRun> const& info) {
                             std::string name;
                             for (char c : std::string(info.param.menuEntry))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });
