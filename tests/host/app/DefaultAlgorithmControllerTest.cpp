/*
 * Drives the settings panel that DefaultAlgorithmController generates for an algorithm, without a
 * user: the tests look up an editor by its parameter's name, change it, and check what reaches the
 * algorithm. Values travel both ways, from the algorithm's configuration into the editors and from
 * the form back before a run. onCompute() then either runs the algorithm and keeps its outputs or
 * passes them to a handler, or refuses and gives the reason in the status text and the log. Each
 * controller works on an algorithm declared before it, so the algorithm outlives it.
 */
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gui/controllers/AlgorithmControllerFactory.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "tests/host/app/FakeAlgorithm.h"

using namespace Kalvenor;
using Testing::FakeAlgorithm;

TEST(Controller, DefaultsOfTheBaseClasses) {
    FakeAlgorithm algorithm;
    DefaultAlgorithmController controller(&algorithm);
    Controller& base = controller;
    EXPECT_EQ(base.supportedLocations(), (std::vector<Location>{RightDock, LeftDock, Floating}));
    EXPECT_EQ(base.preferredLocation(), RightDock);
    // The numbers are pinned too, so reordering or renumbering the locations fails here even where
    // the names still compile.
    EXPECT_EQ(int(RightDock), 1);
    EXPECT_EQ(int(LeftDock), 2);
    EXPECT_EQ(int(Floating), 3);
    // Nothing is expected of these two calls except that they accept an empty list and return.
    base.onSelectedDataChanged(DataList());
    base.onVisibleDataChanged(DataList());

    // Overrides only create(), so the check below reaches the inherited
    // compatibleDataControllers().
    struct PanelFactory : AlgorithmControllerFactory {
        PanelFactory() : AlgorithmControllerFactory("Test", false) {}
        AlgorithmController* create(Algorithm*) const override { return nullptr; }
    } factory;
    EXPECT_TRUE(factory.compatibleDataControllers(DataList()).empty())
        << "no data panels unless a factory adds some";
}

TEST(DefaultAlgorithmController, GeneratesOneEditorPerParameterFromItsAttributes) {
    FakeAlgorithm algorithm;
    DefaultAlgorithmController controller(&algorithm, "Fake Panel", true, false);
    EXPECT_EQ(controller.title(), "Fake Panel");
    EXPECT_EQ(controller.flags(), std::make_pair(true, false));
    EXPECT_FALSE(controller.editsInPlace());

    // qobject_cast gives null both for a parameter without an editor and for an editor of another
    // class, so these assertions check the kind of widget and also guard the calls made on it
    // afterwards.
    ASSERT_NE(qobject_cast<QCheckBox*>(controller.parameterWidget("flag")), nullptr);
    auto* count = qobject_cast<QSpinBox*>(controller.parameterWidget("count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->minimum(), 1);
    EXPECT_EQ(count->maximum(), 10);
    EXPECT_EQ(count->singleStep(), 2);
    EXPECT_EQ(count->suffix(), " px");
    EXPECT_EQ(count->value(), 3);
    auto* ratio = qobject_cast<QDoubleSpinBox*>(controller.parameterWidget("ratio"));
    ASSERT_NE(ratio, nullptr);
    EXPECT_DOUBLE_EQ(ratio->maximum(), 1.0);
    EXPECT_DOUBLE_EQ(ratio->singleStep(), 0.01);
    EXPECT_DOUBLE_EQ(ratio->value(), 0.5);
    auto* mode = qobject_cast<QComboBox*>(controller.parameterWidget("mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->count(), 3);
    EXPECT_EQ(mode->itemText(2), "Third");
    // Indices count from zero: with three entries, 1 is the second, and "Third" above is at 2.
    EXPECT_EQ(mode->currentIndex(), 1);
    ASSERT_NE(qobject_cast<QLineEdit*>(controller.parameterWidget("name")), nullptr);
    // This editor is a composite widget, so the text field has to be looked up among its children;
    // a cast of the widget itself would not find it.
    auto* path = controller.parameterWidget("path");
    ASSERT_NE(path, nullptr);
    EXPECT_NE(path->findChild<QLineEdit*>(), nullptr)
        << "a SaveFile parameter gets a path field with a picker";
    auto* list = qobject_cast<QLineEdit*>(controller.parameterWidget("list"));
    ASSERT_NE(list, nullptr) << "a list is edited as text";
    EXPECT_EQ(list->text(), "1, 2");
    ASSERT_NE(controller.computeButton(), nullptr);
    EXPECT_EQ(controller.computeButton()->objectName(), "pushButtonCompute");
}

TEST(DefaultAlgorithmController, EditsReachTheAlgorithmInTheirOwnTypes) {
    FakeAlgorithm algorithm;
    DefaultAlgorithmController controller(&algorithm);
    // These four kinds of editor write through at once: the algorithm's values are checked below
    // without reading the form or computing.
    qobject_cast<QCheckBox*>(controller.parameterWidget("flag"))->setChecked(true);
    qobject_cast<QSpinBox*>(controller.parameterWidget("count"))->setValue(9);
    qobject_cast<QDoubleSpinBox*>(controller.parameterWidget("ratio"))->setValue(0.25);
    qobject_cast<QComboBox*>(controller.parameterWidget("mode"))->setCurrentIndex(2);
    EXPECT_TRUE(algorithm.flag.value());
    EXPECT_EQ(algorithm.count.value(), 9);
    EXPECT_DOUBLE_EQ(algorithm.ratio.value(), 0.25);
    EXPECT_EQ(algorithm.mode.value(), 2);

    // Line edits apply on editingFinished; the form is read in full before computing.
    qobject_cast<QLineEdit*>(controller.parameterWidget("name"))->setText("typed");
    controller.parameterWidget("path")->findChild<QLineEdit*>()->setText("/tmp/out.txt");
    qobject_cast<QLineEdit*>(controller.parameterWidget("list"))->setText("4, -5, 6");
    // setText() emits no editingFinished, so the algorithm has not been told of the three texts.
    // formProperties() takes them from the widgets as they stand, turning "4, -5, 6" into three
    // integers, and onCompute() later brings the same values to the algorithm.
    Properties form = controller.formProperties();
    std::string name, path;
    std::vector<int> list;
    EXPECT_TRUE(form.param("name", name));
    EXPECT_TRUE(form.param("path", path));
    EXPECT_TRUE(form.param("list", list));
    EXPECT_EQ(name, "typed");
    EXPECT_EQ(path, "/tmp/out.txt");
    EXPECT_EQ(list, (std::vector<int>{4, -5, 6}));
    controller.onCompute();
    EXPECT_EQ(algorithm.name.value(), "typed");
    EXPECT_EQ(algorithm.path.value(), "/tmp/out.txt");
    EXPECT_EQ(algorithm.list.value(), (std::vector<int>{4, -5, 6}));
}

TEST(DefaultAlgorithmController, FollowsParameterChangesOfTheAlgorithm) {
    FakeAlgorithm algorithm;
    DefaultAlgorithmController controller(&algorithm);
    algorithm.count.setValue(6);
    algorithm.name.setValue("changed");
    // One signal after both changes is enough: the panel reads the settings again and refreshes
    // each editor concerned.
    algorithm.parametersChanged.emitSignal();
    EXPECT_EQ(qobject_cast<QSpinBox*>(controller.parameterWidget("count"))->value(), 6);
    EXPECT_EQ(qobject_cast<QLineEdit*>(controller.parameterWidget("name"))->text(), "changed");
}

TEST(DefaultAlgorithmController, ComputeHandsOutputsOnOnlyOnSuccess) {
    FakeAlgorithm algorithm;
    algorithm.outputCount = 2;
    DefaultAlgorithmController controller(&algorithm);
    controller.onCompute();
    controller.onCompute();
    EXPECT_EQ(algorithm.computeCount, 2);
    // Two runs of two outputs each add up to four; taking them hands over ownership and leaves the
    // controller with none, as the next line checks.
    EXPECT_EQ(controller.takeOutput().size(), 4) << "outputs not taken yet are kept";
    EXPECT_TRUE(controller.takeOutput().empty());

    int handled = 0;
    // With a handler set, outputs go straight to it. The counter reaches 2 after the good run and
    // must still be 2 after the failed one, so a nonzero status keeps the outputs from being
    // handed on.
    controller.setOutputHandler([&](OwningDataList output) { handled += output.size(); });
    controller.onCompute();
    EXPECT_EQ(handled, 2);

    algorithm.resultStatus = 2;
    controller.onCompute();
    EXPECT_EQ(handled, 2);
    EXPECT_TRUE(controller.statusText().contains("2"));
}

TEST(DefaultAlgorithmController, ComputeRunsTheHostSequenceWithAProgressDialog) {
    FakeAlgorithm algorithm;
    DefaultAlgorithmController controller(&algorithm, "Fake panel");
    GUI::ScriptedDialogs dialogs;
    // The edit gives 7 to the form and the algorithm, then the algorithm alone is set to 3.
    // countAtCompute records what the run saw: 7 shows that the form was applied first, 3 would
    // show that it was not.
    qobject_cast<QSpinBox*>(controller.parameterWidget("count"))->setValue(7);
    algorithm.count.setValue(3);  // the form is written again before the run
    controller.onCompute();
    EXPECT_EQ(algorithm.countAtCompute, 7);
    EXPECT_TRUE(algorithm.hadProgressAtCompute);
    // The run is reported before the algorithm starts, which may report nothing for long.
    EXPECT_EQ(algorithm.openTasksAtCompute, 1);
    EXPECT_EQ(algorithm.progress(), nullptr) << "the dialog's sink is gone after the run";
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].kind, GUI::ScriptedDialogs::Kind::Progress);
    EXPECT_EQ(dialogs.shown()[0].title, "Fake panel");

    // Takes the good run's output away first, so that finding none after the failed run below says
    // something about the failure.
    EXPECT_EQ(controller.takeOutput().size(), 1);
    algorithm.resultStatus = 3;
    Log::ScopedCapture capture;
    controller.onCompute();
    EXPECT_EQ(capture.count("Execution of algorithm failed, returned status code: 3", Log::Error), 1);
    EXPECT_TRUE(controller.takeOutput().empty());
    EXPECT_TRUE(controller.statusText().contains("3"));
}

TEST(DefaultAlgorithmController, InPlaceAlgorithmsProduceNoOutputs) {
    FakeAlgorithm algorithm;
    // The last argument marks the algorithm as working in place. The run still happens, but the
    // one output this algorithm gives by default, as in the host sequence test, is not collected.
    DefaultAlgorithmController controller(&algorithm, {}, false, true);
    controller.onCompute();
    EXPECT_EQ(algorithm.computeCount, 1);
    EXPECT_TRUE(controller.takeOutput().empty());
}

TEST(DefaultAlgorithmController, PostprocessOutputReturnsItsArgument) {
    FakeAlgorithm algorithm;
    DefaultAlgorithmController controller(&algorithm);
    OwningDataList output;
    output.add(std::make_unique<Testing::FakeData>());
    // The list is moved in and handed back by value, so ownership passes through the call; a size
    // of 1 shows that the item was not lost on the way.
    EXPECT_EQ(controller.postprocessOutput(std::move(output)).size(), 1);
}

TEST(DefaultAlgorithmController, WithoutAlgorithmShowsAnEmptyFormAndDoesNothing) {
    DefaultAlgorithmController controller(nullptr);
    EXPECT_FALSE(controller.computeButton()->isEnabled());
    // The disabled button keeps a user from getting here, but the method can still be called
    // directly and has to cope with the null algorithm.
    controller.onCompute();
    EXPECT_TRUE(controller.takeOutput().empty());
}

TEST(DefaultAlgorithmController, FilePickerAsksThroughTheDialogService) {
    FakeAlgorithm algorithm;
    DefaultAlgorithmController controller(&algorithm);
    GUI::ScriptedDialogs dialogs;
    // Turns whatever the scripted dialogs report as a failure into a failure of this test. Each
    // answer has to be queued before the call that opens the dialog.
    dialogs.setFailureHandler([](std::string const& what) { ADD_FAILURE() << what; });

    dialogs.answerSaveFile("/tmp/chosen.txt");
    controller.chooseSaveFile("path");
    EXPECT_EQ(algorithm.path.value(), "/tmp/chosen.txt");

    dialogs.answerSaveFile("");  // cancelled: the parameter keeps its value
    controller.chooseSaveFile("path");
    EXPECT_EQ(algorithm.path.value(), "/tmp/chosen.txt");
}

// A list that cannot be read is not written: its field is marked, the status line names it, and
// "Compute" runs nothing (with a log line) until the text is mended.
TEST(DefaultAlgorithmController, AnUnreadableValueIsReportedAndNotRun) {
    FakeAlgorithm algorithm;
    DefaultAlgorithmController controller(&algorithm, "Fake panel");
    GUI::ScriptedDialogs dialogs;
    auto* list = qobject_cast<QLineEdit*>(controller.parameterWidget("list"));
    ASSERT_NE(list, nullptr);
    list->setText("1, two");
    // Stands in for the end of editing, which setText() does not signal. Item 1 of "1, two" reads
    // as a number and item 2 does not, so the whole list is rejected and the algorithm keeps its
    // earlier {1, 2} rather than a partial {1}.
    controller.onParameterChanged("list");
    EXPECT_EQ(algorithm.list.value(), (std::vector<int>{1, 2}));
    EXPECT_EQ(controller.statusText(), "list: item 2: 'two' is not a whole number");
    EXPECT_EQ(list->toolTip(), "item 2: 'two' is not a whole number");
    EXPECT_EQ(controller.formProblem(), "list: item 2: 'two' is not a whole number");

    Log::ScopedCapture capture;
    controller.onCompute();
    EXPECT_EQ(algorithm.computeCount, 0);
    // The refusal comes before the progress dialog would open, so no dialog has been shown.
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(capture.count("Fake panel not run: list: item 2: 'two' is not a whole number", Log::Error), 1);
    EXPECT_TRUE(controller.statusText().startsWith("Not run: list:"));

    list->setText("1, 2, 3");
    controller.onParameterChanged("list");
    EXPECT_EQ(controller.statusText(), "");
    // Only the error text has to be gone; the field may carry some other tool tip.
    EXPECT_NE(list->toolTip(), "item 2: 'two' is not a whole number");
    controller.onCompute();
    EXPECT_EQ(algorithm.computeCount, 1);
    EXPECT_EQ(algorithm.list.value(), (std::vector<int>{1, 2, 3}));
}

// A fixed-list setting that holds no entry of its list (configured or stored as an index past the
// last) is refused on "Compute" with status 2, naming the setting and its entries; nothing runs.
TEST(DefaultAlgorithmController, AChoiceOutsideItsListIsRefused) {
    FakeAlgorithm algorithm;
    DefaultAlgorithmController controller(&algorithm, "Fake panel");
    GUI::ScriptedDialogs dialogs;
    // The list has indices 0 to 2, so 7 names no entry. updatePropertiesWidget() brings it into
    // the form, where the combo box can only show it as no selection, index -1.
    algorithm.mode.setValue(7);
    controller.updatePropertiesWidget();
    auto* mode = qobject_cast<QComboBox*>(controller.parameterWidget("mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->currentIndex(), -1);
    std::string const problem = "mode: takes one of: First, Second, Third, not 7";
    EXPECT_EQ(controller.formProblem(), problem);
    // The form has to report the 7 itself. Reading the combo box would give -1, and writing that
    // back would replace the stored value and make the message name the wrong number.
    Properties const form = controller.formProperties();
    ASSERT_NE(form.find("mode"), nullptr);
    EXPECT_TRUE(form.find("mode")->value == PropertiesDetail::Value(7)) << "the value is left as it was";

    Log::ScopedCapture capture;
    controller.onCompute();
    EXPECT_EQ(algorithm.computeCount, 0);
    EXPECT_EQ(algorithm.status(), 2);
    EXPECT_EQ(capture.count("Fake panel not run: " + problem, Log::Error), 1);
    EXPECT_EQ(controller.statusText().toStdString(), "Not run: " + problem);

    // Picking a listed entry is enough to clear the problem, and the next run uses index 2.
    mode->setCurrentIndex(2);
    EXPECT_EQ(controller.formProblem(), "");
    controller.onCompute();
    EXPECT_EQ(algorithm.computeCount, 1);
    EXPECT_EQ(algorithm.mode.value(), 2);
}

namespace {

/// An algorithm whose switch offers a further setting, as some algorithms offer their value lists
/// only once asked to substitute values.
class SwitchingAlgorithm : public Algorithm {
public:
    void compute() override {}
    // Reads both names whatever the switch says, while configuration() offers the list only when
    // the switch is on.
    void configure(Properties const* properties) override {
        properties->param("substitute", substitute);
        properties->param("values", values);
    }
    void configuration(Properties* properties) const override {
        properties->setParam("substitute", substitute);
        if (substitute) properties->setParam("values", values);
        // A setting behind the optional one, so that a new row for the list has to go between two
        // others; a panel that merely appended it would be noticed.
        properties->setParam("after", 1);
    }
    bool substitute = false;
    std::vector<unsigned short> values{0};
};

}  // namespace

TEST(DefaultAlgorithmController, RowsFollowTheSettingsTheAlgorithmOffers) {
    SwitchingAlgorithm algorithm;
    DefaultAlgorithmController controller(&algorithm);
    EXPECT_EQ(controller.parameterWidget("values"), nullptr);
    auto* substitute = qobject_cast<QCheckBox*>(controller.parameterWidget("substitute"));
    ASSERT_NE(substitute, nullptr);
    // Checking the box configures the algorithm, whose configuration now has one more entry, and
    // the panel has to add the row during this call, as the next lookup expects it.
    substitute->setChecked(true);
    auto* values = qobject_cast<QLineEdit*>(controller.parameterWidget("values"));
    ASSERT_NE(values, nullptr) << "the switch offers the list";
    EXPECT_EQ(values->text(), "0");
    auto* form = qobject_cast<QFormLayout*>(controller.layout()->itemAt(0)->layout());
    ASSERT_NE(form, nullptr);
    // Starts at -1 so that a widget missing from the layout cannot pass for one in a valid row.
    // The expected order is substitute 0, values 1, after 2.
    int row = -1;
    QFormLayout::ItemRole role;
    form->getWidgetPosition(values, &row, &role);
    EXPECT_EQ(row, 1) << "in the configuration's order";
    values->setText("0, 7");
    controller.onParameterChanged("values");
    EXPECT_EQ(algorithm.values, (std::vector<unsigned short>{0, 7}));

    // The list's row goes away with the switch, so the values pointer is not used from here on.
    // The form layout stays the same object and is left with two rows, substitute and after.
    substitute->setChecked(false);
    EXPECT_EQ(controller.parameterWidget("values"), nullptr);
    EXPECT_EQ(form->rowCount(), 2);
}

namespace {

/// Sets every pixel of its one input, a label map, to 1 in place.
class FillLabelsAlgorithm : public Algorithm {
public:
    using Algorithm::Algorithm;
    void compute() override {
        SharedImageSet* labels = input().getImage();
        // The cast is unchecked, so the input's pixels must be unsigned char, as they are in the
        // label map the test builds.
        static_cast<TypedImage<unsigned char>&>(*labels->mem(0)).fill(1);
        // Marks the memory as changed after the pixels are written; the test does the same after
        // its own edit.
        labels->get(0)->setDirtyMem();
        setStatus(0);
    }
};

}  // namespace

// The panel takes its run back only while the label map is as the run left it: a change made after
// the run (a brush stroke, say) would be lost to the undo, so the undo is refused and the change
// stays.
TEST(DefaultAlgorithmController, UndoOfARunInPlaceIsRefusedOnceTheDataChangedAfterIt) {
    // The algorithm gets a plain pointer to this set, so the set is declared first and outlives
    // it. The image is 4 by 3 by 2 pixels and starts as zeros, which makes (3, 2, 1) its last
    // pixel.
    auto labels = std::make_unique<SharedImageSet>(
        std::shared_ptr<Image>(TypedImage<unsigned char>::zeros(Eigen::Vector3i(4, 3, 2))));
    // Refers to the image's own pixels and is read again after undo(), so taking a run back has to
    // restore values in this same image, not put another in its place.
    auto& frame = static_cast<TypedImage<unsigned char>&>(*labels->mem(0));
    FillLabelsAlgorithm algorithm(DataList({labels.get()}));
    DefaultAlgorithmController controller(&algorithm, {}, false, true);
    EXPECT_FALSE(controller.canUndo());

    controller.onCompute();
    EXPECT_TRUE(controller.canUndo());
    // After the run all pixels are 1; this makes the first one 5. The refused undo must leave both
    // as they are: 5 here and 1 at the last pixel, where going back would have brought 0.
    frame.setValue(5, 0, 0, 0);
    labels->get(0)->setDirtyMem();
    EXPECT_FALSE(controller.canUndo());
    EXPECT_FALSE(controller.undo());
    EXPECT_EQ(frame.value(0, 0, 0), 5);
    EXPECT_EQ(frame.value(3, 2, 1), 1);

    // Without a later change the run is taken back.
    controller.onCompute();
    EXPECT_TRUE(controller.canUndo());
    EXPECT_TRUE(controller.undo());
    // The second run overwrote the 5 with 1, and its undo brings the 5 back. The last pixel stays
    // 1 because it was already 1 when that run began: the undo goes back to the state before the
    // latest run, not to the zeros at the start.
    EXPECT_EQ(frame.value(0, 0, 0), 5);
    EXPECT_EQ(frame.value(3, 2, 1), 1);
    // One undo uses up the step; the first run cannot be taken back after it.
    EXPECT_FALSE(controller.canUndo());
}
