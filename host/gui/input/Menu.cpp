/*
 * Builds a menu as a vector of variant entries and finds actions in it by path. A submenu keeps
 * its menu behind a pointer because a Menu contains entries that may hold a Menu again. Triggering
 * relies on the lookup, which descends one title per level.
 */
#include "host/gui/input/Menu.h"

namespace Kalvenor::GUI {

Menu::SubMenu::SubMenu(Menu menu) : m_menu(std::make_unique<Menu>(std::move(menu))) {}
// Copying dereferences the other's pointer, so a moved-from submenu may be assigned to or
// destroyed, but not copied.
Menu::SubMenu::SubMenu(SubMenu const& other) : m_menu(std::make_unique<Menu>(*other.m_menu)) {}
Menu::SubMenu& Menu::SubMenu::operator=(SubMenu const& other) {
    if (this != &other) m_menu = std::make_unique<Menu>(*other.m_menu);
    return *this;
}
Menu::SubMenu::SubMenu(SubMenu&&) noexcept = default;
Menu::SubMenu& Menu::SubMenu::operator=(SubMenu&&) noexcept = default;
Menu::SubMenu::~SubMenu() = default;

Menu::Menu(std::string title, std::string toolTip)
    : m_title(std::move(title)), m_toolTip(std::move(toolTip)) {}

Menu::Action& Menu::addAction(std::string text, std::function<void()> callback, bool enabled) {
    Action action;
    action.text = std::move(text);
    action.callback = std::move(callback);
    action.enabled = enabled;
    // The reference points into the vector: set further fields before adding another entry, which
    // may reallocate it.
    return std::get<Action>(m_entries.emplace_back(std::move(action)));
}

void Menu::addSeparator() {
    m_entries.emplace_back(Separator{});
}

Menu& Menu::addMenu(Menu menu) {
    return std::get<SubMenu>(m_entries.emplace_back(SubMenu(std::move(menu)))).menu();
}

void Menu::append(Menu const& other) {
    m_entries.insert(m_entries.end(), other.m_entries.begin(), other.m_entries.end());
}

Menu::Action const* Menu::findAction(std::string const& path) const {
    auto const split = path.find(';');
    // "Labels;Delete" gives the head "Labels" and recurses with "Delete"; without a separator the
    // head is the whole path.
    std::string const head = path.substr(0, split);
    for (Entry const& entry : m_entries) {
        if (split == std::string::npos) {
            if (auto const* action = std::get_if<Action>(&entry); action && action->text == head)
                return action;
        } else if (auto const* sub = std::get_if<SubMenu>(&entry); sub && sub->menu().title() == head) {
            // A miss doesn't end the search, so a later submenu with the same title is tried too.
            if (Action const* found = sub->menu().findAction(path.substr(split + 1))) return found;
        }
    }
    return nullptr;
}

bool Menu::trigger(std::string const& path) const {
    Action const* action = findAction(path);
    if (!action || !action->enabled || !action->callback) return false;
    action->callback();
    return true;
}

}  // namespace Kalvenor::GUI
