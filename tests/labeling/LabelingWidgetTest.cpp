/*
 * Sets up the labeling form on a bare QWidget and checks its state before any code has used it:
 * visibility, texts, ranges, defaults and layout positions. Each test makes its own panel and
 * calls setupUi(), which creates the widgets under that panel and leaves pointers to them in the
 * Ui object; the panel deletes them when the test ends. The panel is never shown and no event loop
 * runs, but Qt needs a QApplication before the first QWidget is made. The expected values mirror
 * the form, so an edit there has to be matched here.
 */
#include <gtest/gtest.h>

#include <QFormLayout>
#include <QGridLayout>
#include <QVariant>
#include <QWidget>

#include "ui_LabelingWidget.h"

TEST(LabelingWidgetTest, AfterSetupEveryWidgetIsShownAndEnabledWithSlidersAtZero) {
    QWidget panel;
    Ui_LabelingWidget ui;
    ui.setupUi(&panel);
    // The form's own widgets are the named ones; Qt's inner parts (popups, editors) are not.
    int checked = 0;
    // findChildren() searches all levels, so widgets inside nested containers are covered too.
    for (QWidget* widget : panel.findChildren<QWidget*>()) {
        QString const name = widget->objectName();
        if (name.isEmpty() || name.startsWith("qt_")) continue;
        // isVisible() would be false throughout, as the panel is never shown; isVisibleTo() tells
        // whether the widget would appear if the panel were.
        EXPECT_TRUE(widget->isVisibleTo(&panel)) << name.toStdString();
        EXPECT_TRUE(widget->isEnabled()) << name.toStdString();
        ++checked;
    }
    // Fails when a named widget is added or removed, and keeps the loop from passing with nothing
    // checked.
    EXPECT_EQ(checked, 33);
    EXPECT_TRUE(panel.isEnabled());
    EXPECT_EQ(ui.horizontalSliderTransparency->value(), 0);
    EXPECT_EQ(ui.horizontalSliderAdaptiveness->value(), 0);
    EXPECT_EQ(ui.labelTransparency->text(), "0");
    EXPECT_EQ(ui.labelAdaptiveness->text(), "0");
}

TEST(LabelingWidgetTest, TheFormHoldsItsTextsRangesAndDefaults) {
    QWidget panel;
    Ui_LabelingWidget ui;
    ui.setupUi(&panel);
    EXPECT_EQ(panel.objectName(), "LabelingWidget");
    EXPECT_EQ(panel.windowTitle(), "AnnotationWidget");
    EXPECT_EQ(panel.size(), QSize(551, 469));
    // A missing dynamic property gives an invalid QVariant, whose toBool() is false, so dropping
    // it from the form fails here.
    EXPECT_TRUE(panel.property("expandable").toBool());
    EXPECT_TRUE(ui.widgetLabeling->property("expandable").toBool());

    EXPECT_EQ(ui.spinBoxLabel->minimum(), 0);
    // 0 to 255 is what an unsigned char holds, the pixel type of the label maps in the manipulator
    // test.
    EXPECT_EQ(ui.spinBoxLabel->maximum(), 255);
    EXPECT_EQ(ui.spinBoxLabel->value(), 1);
    EXPECT_EQ(ui.spinBoxSize->minimum(), 1);
    EXPECT_EQ(ui.spinBoxSize->maximum(), 500);
    EXPECT_EQ(ui.spinBoxSize->value(), 20);
    EXPECT_EQ(ui.horizontalSliderTransparency->maximum(), 100);
    EXPECT_EQ(ui.horizontalSliderAdaptiveness->maximum(), 100);
    EXPECT_FALSE(ui.checkBoxAvoidOtherLabels->isChecked());
    EXPECT_FALSE(ui.refineOptions_checkBox->isChecked());
    // Stops the test on a wrong count, as the item checks below would only repeat the failure.
    ASSERT_EQ(ui.comboBoxFillAll->count(), 3);
    EXPECT_EQ(ui.comboBoxFillAll->itemText(0), "Fill Current Image");
    EXPECT_EQ(ui.comboBoxFillAll->itemText(1), "Fill All Labeled Images");
    EXPECT_EQ(ui.comboBoxFillAll->itemText(2), "Fill All Images");
    EXPECT_EQ(ui.comboBoxFillAll->currentIndex(), 0);
    // The form leaves this box empty, so its entries have to come from the code that uses it.
    EXPECT_EQ(ui.comboBoxLabel->count(), 0);

    struct Text {
        // The common base of push buttons and check boxes, so both fit in one table.
        QAbstractButton* button;
        char const* text;
    };
    for (Text const& t :
         {Text{ui.pushButtonStart, "Start"}, Text{ui.pushButtonStop, "Stop"},
          Text{ui.pushButtonFloodFill, "Flood Fill"}, Text{ui.pushButtonUndo, "Undo"},
          Text{ui.pushButtonClear, "Clear"}, Text{ui.pushButtonFill, "Fill Unlabeled Pixels"},
          Text{ui.pushButtonCopy, "Export as Data"}, Text{ui.pushButtonStatistics, "Statistics"},
          Text{ui.pushButtonRefine, "Refine"}, Text{ui.refineOptions_checkBox, "Show Settings"},
          Text{ui.checkBoxAvoidOtherLabels, "Avoid Other Labels"}})
        EXPECT_EQ(t.button->text(), t.text);

    // The refine settings: each label beside its field.
    struct Row {
        QLabel* label;
        QWidget* field;
        char const* text;
    };
    for (Row const& r : {Row{ui.label_7, ui.spinBoxWorkingSize, "Working size"},
                         Row{ui.label_4, ui.spinBoxFilterSize, "Patch size"},
                         Row{ui.label_5, ui.spinBoxFilterLambda, "Smoothness"},
                         Row{ui.label_6, ui.spinBoxFilterIter, "Number of filterings"}}) {
        EXPECT_EQ(r.label->text(), r.text);
        // Looks the label up by its field, so the right text in the wrong row still fails.
        EXPECT_EQ(ui.formLayout->labelForField(r.field), r.label) << r.text;
    }
    EXPECT_EQ(ui.spinBoxWorkingSize->maximum(), 999);
    EXPECT_EQ(ui.spinBoxWorkingSize->value(), 100);
    EXPECT_EQ(ui.spinBoxFilterSize->maximum(), 1000);
    // Steps of 2 from 21 lead to 19 or 23, so stepping keeps to odd sizes until it meets a bound.
    EXPECT_EQ(ui.spinBoxFilterSize->singleStep(), 2);
    EXPECT_EQ(ui.spinBoxFilterSize->value(), 21);
    // The minimum needs all three decimals: a QDoubleSpinBox rounds to its decimals, and with two
    // of them 0.001 would become 0.
    EXPECT_EQ(ui.spinBoxFilterLambda->decimals(), 3);
    EXPECT_DOUBLE_EQ(ui.spinBoxFilterLambda->minimum(), 0.001);
    EXPECT_DOUBLE_EQ(ui.spinBoxFilterLambda->maximum(), 9.99);
    EXPECT_DOUBLE_EQ(ui.spinBoxFilterLambda->singleStep(), 0.05);
    EXPECT_DOUBLE_EQ(ui.spinBoxFilterLambda->value(), 0.01);
    EXPECT_EQ(ui.spinBoxFilterIter->maximum(), 999);
    EXPECT_EQ(ui.spinBoxFilterIter->value(), 1);
    // The field in this row is a layout and not a widget, which labelForField() accepts too.
    EXPECT_EQ(ui.formLayout_2->labelForField(ui.horizontalLayout), ui.label_3);
    EXPECT_EQ(ui.label_3->text(), "Opacity");
    EXPECT_EQ(ui.formLayout_2->labelForField(ui.horizontalLayout_4), ui.label_8);
    EXPECT_EQ(ui.label_8->text(), "Adaptiveness");

    // Grid positions of the main layout and of the tool buttons.
    auto position = [](QGridLayout* grid, QWidget* widget) {
        // A widget outside the grid has index -1; getItemPosition() then leaves these values
        // alone, and {-1, -1, 0, 0} matches none of the positions expected below.
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &rows, &columns);
        return std::vector<int>{row, column, rows, columns};
    };
    EXPECT_EQ(position(ui.gridLayout_2, ui.pushButtonStatistics), (std::vector<int>{3, 0, 1, 2}));
    EXPECT_EQ(position(ui.gridLayout_2, ui.pushButtonRefine), (std::vector<int>{4, 0, 1, 1}));
    EXPECT_EQ(position(ui.gridLayout_2, ui.refineOptions_checkBox), (std::vector<int>{4, 1, 1, 1}));
    // Spans both columns, directly below the refine button and its check box in row 4.
    EXPECT_EQ(position(ui.gridLayout_2, ui.refineOptionsWidget), (std::vector<int>{5, 0, 1, 2}));
    EXPECT_EQ(position(ui.gridLayout, ui.pushButtonStart), (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(position(ui.gridLayout, ui.pushButtonStop), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(position(ui.gridLayout, ui.pushButtonFill), (std::vector<int>{2, 0, 1, 1}));
    EXPECT_EQ(position(ui.gridLayout, ui.comboBoxFillAll), (std::vector<int>{2, 1, 1, 1}));
    EXPECT_EQ(position(ui.gridLayout, ui.pushButtonCopy), (std::vector<int>{3, 0, 1, 2}));
    EXPECT_EQ(position(ui.gridLayout_3, ui.label), (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(position(ui.gridLayout_3, ui.spinBoxSize), (std::vector<int>{0, 4, 1, 1}));
    // AlignTrailing has the same value as AlignRight in Qt, so this equals AlignRight |
    // AlignVCenter.
    EXPECT_EQ(ui.label->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
}
