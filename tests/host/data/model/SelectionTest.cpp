/*
 * Checks a selection of indices, held as a regular range with a step or as an irregular set,
 * together with a focus index. While nothing is selected explicitly, a policy given with the query
 * decides which indices it yields. The selectable wraps a selection and emits its signal when a
 * setter changes it.
 */
#include "host/data/model/Selectable.h"
#include "host/data/model/Selection.h"

#include "host/core/properties/Properties.h"

#include <gtest/gtest.h>

using namespace Kalvenor;

TEST(Selection, NonePolicyDecidesOnlyWithoutAnExplicitSelection) {
    Selection selection;
    selection.setFocus(2);
    struct Case {
        Selection::NonePolicy policy;
        std::vector<int> expected;
    };
    Case const cases[] = {{Selection::FocusOnly, {2}}, {Selection::Nothing, {}}, {Selection::Everything, {0, 1, 2, 3}}};
    for (Case const& c : cases) EXPECT_EQ(selection.selectedIndices(4, c.policy), c.expected) << c.policy;
    // Without an explicit selection the focus counts as selected, although size() and
    // firstSelected() ignore it.
    EXPECT_TRUE(selection.isSelected(2));
    EXPECT_EQ(selection.size(), 0);
    EXPECT_EQ(selection.firstSelected(), -1);

    // The indices come back sorted and without the duplicate, the same under each policy, and the
    // focus at 2 no longer counts.
    selection.setIrregular({3, 1, 3});
    for (Case const& c : cases) EXPECT_EQ(selection.selectedIndices(5, c.policy), (std::vector<int>{1, 3}));
    EXPECT_FALSE(selection.isSelected(2));
}

TEST(Selection, RegularAndIrregularRanges) {
    Selection selection;
    // From 1 in steps of 3 this gives 1, 4, 7. The next would be 10, past the end, so the last
    // selected index is 7 and not 8.
    selection.setRegular(1, 8, 3);
    EXPECT_EQ(selection.size(), 3);
    EXPECT_EQ(selection.firstSelected(), 1);
    EXPECT_EQ(selection.lastSelected(), 7);
    EXPECT_EQ(selection.selectedIndices(10), (std::vector<int>{1, 4, 7}));
    // An end below the start selects nothing.
    selection.setRegular(4, 2);
    EXPECT_TRUE(selection.isNone());
    // The negative index is dropped and the repeated 5 merged, leaving 0 and 5.
    Selection irregular({5, -1, 0, 5});
    EXPECT_EQ(irregular.size(), 2);
    EXPECT_EQ(irregular.firstSelected(), 0);
    EXPECT_EQ(irregular.lastSelected(), 5);
    EXPECT_TRUE(Selection(std::vector<int>{}).isNone());
}

TEST(Selection, ConfigurationRoundTripsAndCopiesAreEqual) {
    Selection selection;
    selection.setRegular(0, 6, 2);
    selection.setFocus(4);
    Properties stored;
    selection.configuration(&stored);
    Selection restored;
    restored.configure(&stored);
    EXPECT_EQ(restored.focus(), 4);
    EXPECT_EQ(restored.selectedIndices(10), (std::vector<int>{0, 2, 4, 6}));
    Selection copy(selection);
    Selection moved(std::move(copy));
    EXPECT_EQ(moved, selection);
}

TEST(Selectable, EmitsOnlyOnChange) {
    Selectable selectable;
    int emitted = 0;
    selectable.selectionChangedSignal.connect(nullptr, [&] { ++emitted; });
    // The focus is 0 from the start, so this changes nothing.
    selectable.setFocus(0);
    EXPECT_EQ(emitted, 0);
    selectable.setFocus(3);
    EXPECT_EQ(emitted, 1);
    // This is a copy, so editing it has no effect on the selectable until it is set again.
    Selection selection = selectable.selection();
    selectable.setSelection(selection);
    EXPECT_EQ(emitted, 1);
    selection.setIrregular({1});
    selectable.setSelection(selection);
    EXPECT_EQ(emitted, 2);
}
