#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Kalvenor::GUI {

/// A context menu described as data: actions, separators and nested menus, shown by the view
/// through `GUI::Dialogs::execMenu`. Copies are deep.
class Menu {
public:
    struct Action {
        std::string text;
        std::function<void()> callback;
        bool enabled = true;
        bool checkable = false;
        bool checked = false;
    };
    struct Separator {};
    /// A nested menu held by value semantics (copying copies the nested menu).
    class SubMenu {
    public:
        explicit SubMenu(Menu menu);
        SubMenu(SubMenu const& other);
        SubMenu& operator=(SubMenu const& other);
        SubMenu(SubMenu&&) noexcept;
        SubMenu& operator=(SubMenu&&) noexcept;
        ~SubMenu();
        Menu& menu() { return *m_menu; }
        Menu const& menu() const { return *m_menu; }

    private:
        std::unique_ptr<Menu> m_menu;
    };
    using Entry = std::variant<Action, Separator, SubMenu>;

    explicit Menu(std::string title = {}, std::string toolTip = {});

    std::string const& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    std::string const& toolTip() const { return m_toolTip; }
    void setToolTip(std::string toolTip) { m_toolTip = std::move(toolTip); }

    Action& addAction(std::string text, std::function<void()> callback, bool enabled = true);
    void addSeparator();
    /// Adds a nested menu and returns the stored copy.
    Menu& addMenu(Menu menu);
    /// Appends the entries of another menu.
    void append(Menu const& other);

    std::vector<Entry> const& entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.empty(); }

    /// The action reached by a ";"-separated path of titles and texts ("Labels;Delete"), or null.
    Action const* findAction(std::string const& path) const;
    /// Runs the callback of the action at `path`; false when there is none, it is disabled, or it
    /// has no callback.
    bool trigger(std::string const& path) const;

private:
    std::string m_title;
    std::string m_toolTip;
    std::vector<Entry> m_entries;
};

}  // namespace Kalvenor::GUI
