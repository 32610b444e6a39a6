/*
 * Tests a widget that stacks titled sections whose contents fold away when their headers are
 * clicked. Sections are addressed by the index addSection returns, starting at 0. Workflow mode
 * overrides folding for as long as it is on, and the folded state shows again once it is switched
 * off.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include "host/gui/widgets/SectionWidget.h"

using namespace Kalvenor;

TEST(SectionWidgetTest, HeadersFoldTheirContentAwayAndBack) {
    SectionWidget sections;
    auto* first = new QLabel("first");
    auto* second = new QLabel("second");
    EXPECT_EQ(sections.addSection("First", first, false), 0);
    EXPECT_EQ(sections.addSection("Second", second, true), 1);
    EXPECT_FALSE(first->isHidden());
    EXPECT_TRUE(second->isHidden()) << "a section added collapsed starts folded away";
    EXPECT_EQ(first->parentWidget(), &sections);

    sections.header(0)->click();
    EXPECT_TRUE(first->isHidden());
    EXPECT_FALSE(sections.isExpanded(0));
    sections.setExpanded(1, true);
    EXPECT_FALSE(second->isHidden());
    EXPECT_TRUE(sections.header(1)->isChecked());
    // Only indexes 0 and 1 exist; an index past the end or below zero gives null.
    EXPECT_EQ(sections.header(2), nullptr);
    EXPECT_EQ(sections.content(-1), nullptr);
}

TEST(SectionWidgetTest, WorkflowStepsStayOpenAndAnUntitledStepHasNoHeader) {
    SectionWidget sections;
    auto* tabs = new QLabel("tabs");
    auto* processing = new QLabel("processing");
    // Added folded before workflow mode starts, so that there is a folded state to come back to.
    sections.addSection("Processing", processing, true);
    sections.setWorkflowMode(true);
    sections.addSection(QString(), tabs, false);
    EXPECT_TRUE(sections.workflowMode());
    EXPECT_FALSE(processing->isHidden()) << "workflow steps are always open";
    EXPECT_FALSE(sections.header(0)->isHidden());
    EXPECT_TRUE(sections.header(1)->isHidden());
    // Neither this call nor the click folds a workflow step.
    sections.setExpanded(0, false);
    sections.header(0)->click();  // disabled: no effect
    EXPECT_FALSE(processing->isHidden());
    EXPECT_TRUE(sections.isExpanded(0));

    sections.setWorkflowMode(false);
    EXPECT_FALSE(sections.header(1)->isHidden());
    EXPECT_TRUE(processing->isHidden()) << "leaving workflow mode restores the folded state";
}
