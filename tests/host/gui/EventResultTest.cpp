/*
 * Checks how answers to input events are merged and how menus are built, searched and triggered.
 * combine() changes the result it is called on: the stronger propagation wins, a request set in
 * the later result replaces the earlier one, and menus are joined. Menu actions are reached by a
 * path whose parts are separated by semicolons, and a copied menu shares no submenu with its
 * source.
 */
#include <gtest/gtest.h>

#include "host/gui/input/EventResult.h"
#include "host/gui/input/Menu.h"

using namespace Kalvenor::GUI;

TEST(EventResultTest, DefaultResultLetsTheEventGoOnAndAsksNothing) {
    EventResult const result;
    EXPECT_EQ(result.propagation, 0);
    EXPECT_FALSE(result.isConsumed());
    EXPECT_FALSE(result.cursor.has_value());
    EXPECT_FALSE(result.text.has_value());
    EXPECT_FALSE(result.menu.has_value());
    EXPECT_EQ(EventResult::consumed().propagation, 1);
}

TEST(EventResultTest, CombineKeepsTheStrongerPropagationAndTheLaterRequests) {
    EventResult result;
    result.cursor = Qt::CrossCursor;
    result.text = "first";
    EventResult later(EventResult::Consumed);
    later.text = "second";
    result.combine(later);
    EXPECT_EQ(result.propagation, 1);
    EXPECT_EQ(result.cursor, Qt::CrossCursor);
    EXPECT_EQ(result.text, "second");
    // A passing answer never un-consumes.
    result.combine(EventResult());
    EXPECT_EQ(result.propagation, 1);
    EXPECT_EQ(result.text, "second");
}

TEST(EventResultTest, CombineAppendsMenusWithASeparator) {
    EventResult result;
    result.menu = Menu("Context");
    result.menu->addAction("Copy", [] {});
    EventResult other;
    other.menu = Menu();
    other.menu->addAction("Delete", [] {});
    result.combine(other);
    // One entry from each menu plus the separator between them makes three.
    ASSERT_EQ(result.menu->entries().size(), 3u);
    EXPECT_TRUE(std::holds_alternative<Menu::Separator>(result.menu->entries()[1]));
    EXPECT_NE(result.menu->findAction("Delete"), nullptr);
    EXPECT_EQ(result.menu->title(), "Context");

    EventResult empty;
    // With no menu on the receiving side there is nothing to separate, so only the single entry of
    // the other menu arrives.
    empty.combine(other);
    ASSERT_TRUE(empty.menu.has_value());
    EXPECT_EQ(empty.menu->entries().size(), 1u);
}

TEST(MenuTest, NestedMenusAreFoundByPathAndCopiedDeeply) {
    int deleted = 0, renamed = 0;
    Menu menu("Labels");
    menu.addAction("Rename", [&] { ++renamed; });
    menu.addSeparator();
    Menu& sub = menu.addMenu(Menu("More", "further actions"));
    sub.addAction("Delete", [&] { ++deleted; });
    // Shares the counter with Delete, so deleted staying at 1 proves that a disabled action does
    // not run.
    sub.addAction(
        "Disabled", [&] { ++deleted; }, false);

    EXPECT_TRUE(menu.trigger("More;Delete"));
    EXPECT_TRUE(menu.trigger("Rename"));
    EXPECT_FALSE(menu.trigger("More;Disabled"));
    EXPECT_FALSE(menu.trigger("Delete"));  // not at the top level
    EXPECT_FALSE(menu.trigger("More;Missing"));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(renamed, 1);

    Menu copy = menu;
    // entries() gives read-only access, hence the cast; index 2 is the submenu, after Rename at 0
    // and the separator at 1.
    std::get<Menu::SubMenu>(const_cast<Menu::Entry&>(copy.entries()[2])).menu().addAction("Extra", [] {});
    EXPECT_NE(copy.findAction("More;Extra"), nullptr);
    EXPECT_EQ(menu.findAction("More;Extra"), nullptr);
    EXPECT_EQ(std::get<Menu::SubMenu>(menu.entries()[2]).menu().toolTip(), "further actions");
}
