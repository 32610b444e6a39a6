// kalvenor_close_window: closes the windows of a running program as clicks on their title bars' close
// buttons do, by the message a window manager sends then (WM_DELETE_WINDOW): every tenth of a second
// to each top-level window the program shows, until the program has ended (a modal dialog of its
// start may turn the first messages away). A program whose window opened and answers ends; one that
// waits for ever does not.
//   kalvenor_close_window PID SECONDS
// PID is a child process of the caller, its windows those whose _NET_WM_PID is PID. Ends with 0
// when the program ended after it had shown a window, 4 when it ended without showing one, 3 when it
// still runs after SECONDS though it showed a window, 5 when it still runs and never showed one (the
// caller ends it then), 2 on bad arguments or without a display.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, char const* name) {
    ReplyPtr<xcb_intern_atom_reply_t> const reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

/// Whether the process still runs: it has ended once it is gone or a zombie that its parent, the
/// caller, has not waited for yet.
bool runs(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // "PID (NAME) STATE ...": the name may hold blanks and parentheses, the state follows the last ')'.
    std::size_t const close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

/// The shown top-level windows (children of the root, there being no window manager) of process `pid`.
std::vector<xcb_window_t> shownWindowsOf(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t pidAtom,
                                         std::uint32_t pid) {
    std::vector<xcb_window_t> shown;
    ReplyPtr<xcb_query_tree_reply_t> const tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
    if (!tree) return shown;
    xcb_window_t const* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        ReplyPtr<xcb_get_window_attributes_reply_t> const attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]),
                                            nullptr),
            &std::free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        ReplyPtr<xcb_get_property_reply_t> const property(
            xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                nullptr),
            &std::free);
        if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) != 4)
            continue;
        if (*static_cast<std::uint32_t const*>(xcb_get_property_value(property.get())) == pid)
            shown.push_back(children[i]);
    }
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kalvenor_close_window PID SECONDS\n");
        return 2;
    }
    auto const pid = std::uint32_t(std::strtoul(argv[1], nullptr, 10));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (pid == 0 || xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "kalvenor_close_window: no process or no X display\n");
        xcb_disconnect(connection);
        return 2;
    }
    xcb_window_t const root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_atom_t const pidAtom = atom(connection, "_NET_WM_PID");
    xcb_atom_t const protocols = atom(connection, "WM_PROTOCOLS");
    xcb_atom_t const deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    bool shown = false;
    bool ended = false;
    for (;;) {
        ended = !runs(pid);
        if (ended || std::chrono::steady_clock::now() >= deadline) break;
        // A window gone between the look and the message only earns an error event, never read.
        for (xcb_window_t const window : shownWindowsOf(connection, root, pidAtom, pid)) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = protocols;
            message.data.data32[0] = deleteWindow;
            message.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<char const*>(&message));
            shown = true;
        }
        xcb_flush(connection);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    xcb_disconnect(connection);
    return ended ? (shown ? 0 : 4) : (shown ? 3 : 5);
}
