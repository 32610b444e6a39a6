/*
 * Drives the statistics panel without a user: onCompute() runs the algorithm and opens its
 * dialogs, and scripted answers stand in for the clicks. An answer is registered before
 * onCompute() and called while it runs; inspect() copies the table out of the dialog into a Shown,
 * which the test reads once onCompute() has returned. A dialog without a registered answer goes to
 * the failure handler and fails the test.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/TemporaryFolder.h"
#include "labelmaps/LabelStatisticsAlgorithm.h"
#include "labelmaps/LabelStatisticsController.h"

using namespace Kalvenor;

namespace {

/// What the statistics dialog showed.
struct Shown {
    QString title;
    // The counts start at -1, which no table can have, so a dialog that never opened differs from
    // one with an empty table.
    int columns = -1;
    int rows = -1;
    QStringList columnTitles;
    QStringList rowTitles;
    std::vector<QStringList> cells;
    int alignment = 0;
};

/// Answers the statistics dialog: records its table and, when asked, presses its copy button.
std::function<int(QDialog&)> inspect(Shown& shown, bool copy) {
    // `shown` is held by reference and filled when the dialog opens, so it has to live until
    // onCompute() returns.
    return [&shown, copy](QDialog& dialog) {
        shown.title = dialog.windowTitle();
        auto* table = dialog.findChild<QTableWidget*>();
        if (!table) return 0;
        shown.columns = table->columnCount();
        shown.rows = table->rowCount();
        // Qt returns null for a header or cell that was never set. Those are recorded as empty
        // text, which keeps the positions in the lists equal to the column and row numbers.
        for (int c = 0; c < table->columnCount(); ++c)
            shown.columnTitles << (table->horizontalHeaderItem(c) ? table->horizontalHeaderItem(c)->text()
                                                                  : "");
        for (int r = 0; r < table->rowCount(); ++r) {
            shown.rowTitles << (table->verticalHeaderItem(r) ? table->verticalHeaderItem(r)->text() : "");
            shown.cells.emplace_back();
            for (int c = 0; c < table->columnCount(); ++c)
                shown.cells.back() << (table->item(r, c) ? table->item(r, c)->text() : "");
        }
        // Only the first cell is sampled; the value stays 0 when the table has no rows.
        if (table->rowCount() > 0 && table->item(0, 0)) shown.alignment = table->item(0, 0)->textAlignment();
        // The button is found by its label, so a changed label presses nothing, and the clipboard
        // check of the caller then fails.
        if (copy)
            for (auto* button : dialog.findChildren<QPushButton*>())
                if (button->text() == "Copy CSV to Clipboard") button->click();
        return 0;
    };
}

/// The dialogs that asked the user something (progress dialogs of the run left out).
std::vector<GUI::ScriptedDialogs::Shown> asked(GUI::ScriptedDialogs const& dialogs) {
    std::vector<GUI::ScriptedDialogs::Shown> shown;
    for (auto const& dialog : dialogs.shown())
        if (dialog.kind != GUI::ScriptedDialogs::Kind::Progress) shown.push_back(dialog);
    return shown;
}

/// Runs the panel of `algorithm` once and answers its dialog; any other dialog fails the test.
Shown runPanel(LabelStatisticsAlgorithm& algorithm) {
    LabelStatisticsController panel(&algorithm);
    GUI::ScriptedDialogs dialogs;
    dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
    Shown shown;
    // Only the table dialog has an answer here; a warning about the CSV file would reach the
    // failure handler.
    dialogs.answerDialog(inspect(shown, false));
    panel.onCompute();
    return shown;
}

struct Scene {
    std::unique_ptr<SharedImageSet> image = Testing::makeImageSet(Float, {4, 2, 1});
    std::unique_ptr<SharedImageSet> labels = Testing::makeImageSet(UnsignedByte, {4, 2, 1}, 1, Data::LABEL);
    Scene() {
        auto& values = static_cast<TypedImage<unsigned char>&>(*labels->mem());
        // The labels run 0, 1, 2, 0, 1, 2, 0, 1, which gives three pixels each to labels 0 and 1
        // and two to label 2.
        for (int i = 0; i < 8; ++i) values.pointer()[i] = (unsigned char)(i % 3);
        image->setName("image");
        // The name holds the CSV separator and a character outside ASCII, so both have to survive
        // the way through the CSV text into the table.
        labels->setName("a;b \u00b5");
    }
};

}  // namespace

TEST(LabelStatisticsController, ShowsTheTableAndCopiesTheCsvTextUnchanged) {
    Scene scene;
    LabelStatisticsAlgorithm algorithm(scene.image.get(), {nullptr, scene.labels.get()});
    LabelStatisticsController panel(&algorithm);
    EXPECT_EQ(panel.flags(), std::make_pair(true, false));
    GUI::ScriptedDialogs dialogs;
    dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
    Shown shown;
    dialogs.answerDialog(inspect(shown, true));
    panel.onCompute();
    ASSERT_EQ(algorithm.status(), 0);

    EXPECT_EQ(shown.title, "Label Statistics");
    EXPECT_EQ(shown.columns, 7) << "eight header cells, the corner cell unused";
    EXPECT_EQ(shown.columnTitles, QStringList({"Label", "Minimum", "Maximum", "Mean", "SD",
                                               QString::fromUtf8("Area (mm\u00b2)"), "#Pixels"}));
    // The whole image and the labels 0, 1 and 2.
    ASSERT_EQ(shown.rows, 4);
    EXPECT_EQ(shown.rowTitles,
              QStringList({"image", QString::fromUtf8("a;b \u00b5"), QString::fromUtf8("a;b \u00b5"),
                           QString::fromUtf8("a;b \u00b5")}))
        << "a name holding the separator stays one cell";
    EXPECT_EQ(shown.cells[0][0], "--");
    EXPECT_EQ(shown.cells[1][0], "0");
    // The last row is label 2 and the last column the pixel count: pixels 2 and 5.
    EXPECT_EQ(shown.cells[3][6], "2");
    EXPECT_EQ(shown.alignment, int(Qt::AlignRight));
    EXPECT_EQ(dialogs.clipboardText(), algorithm.csvText()) << "byte for byte";
}

TEST(LabelStatisticsController, FormulaNamesReadBackWithoutTheirGuard) {
    Scene scene;
    scene.labels->setName("=1+1");
    LabelStatisticsAlgorithm algorithm(scene.image.get(), {scene.labels.get()});
    Shown const shown = runPanel(algorithm);
    // No null entry this time, so the rows are the three labels without one for the whole image.
    ASSERT_EQ(shown.rowTitles.size(), 3);
    EXPECT_EQ(shown.rowTitles[0], "=1+1");
    // The apostrophe is in the CSV text but not in the row title, so the dialog shows the name as
    // the reader restores it.
    EXPECT_NE(algorithm.csvText().find("\n'=1+1;"), std::string::npos);
}

TEST(LabelStatisticsController, AnEmptyTableStillOpensTheDialog) {
    Scene scene;
    auto twoFrames = Testing::makeImageSet(UnsignedByte, {4, 2, 1}, 2, Data::LABEL);
    LabelStatisticsAlgorithm algorithm(scene.image.get(), {twoFrames.get()});
    Shown const shown = runPanel(algorithm);
    // Zero and not -1: the dialog did open.
    EXPECT_EQ(shown.columns, 0);
    EXPECT_EQ(shown.rows, 0);
}

TEST(LabelStatisticsController, FailedRunsShowNoTableAndUnwritableFilesAWarning) {
    Scene scene;
    auto wrongSize = Testing::makeImageSet(UnsignedByte, {3, 2, 1}, 1, Data::LABEL);
    {
        LabelStatisticsAlgorithm algorithm(scene.image.get(), {wrongSize.get()});
        LabelStatisticsController panel(&algorithm);
        GUI::ScriptedDialogs dialogs;
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
        // No answer is registered, so a table or a message would fail here as well as in the check
        // on asked() below.
        panel.onCompute();
        EXPECT_EQ(algorithm.status(), 2);
        EXPECT_TRUE(asked(dialogs).empty());
    }
    Testing::TemporaryFolder folder("label-statistics-panel");
    LabelStatisticsAlgorithm algorithm(scene.image.get(), {scene.labels.get()});
    algorithm.csvPath.setValue(folder.path("missing/out.csv"));
    LabelStatisticsController panel(&algorithm);
    GUI::ScriptedDialogs dialogs;
    dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
    // The warning and the table each need an answer, because a run that cannot write its file
    // still shows its result.
    dialogs.answerMessage(0);
    Shown shown;
    dialogs.answerDialog(inspect(shown, false));
    panel.onCompute();
    std::vector<GUI::ScriptedDialogs::Shown> const dialogsShown = asked(dialogs);
    // The warning comes first and the table second. With one label map and no null entry the table
    // has three rows.
    ASSERT_EQ(dialogsShown.size(), 2u);
    EXPECT_EQ(dialogsShown[0].kind, GUI::ScriptedDialogs::Kind::Message);
    EXPECT_NE(dialogsShown[0].text.find("Could not open CSV path: "), std::string::npos);
    EXPECT_EQ(shown.rows, 3);
}
