/*
 * Decides which plug-in calls a page may make, from one table fixed at compile time. A key that
 * the table does not list is refused, so a new plug-in command stays closed to the page until its
 * key is added here. The lookup and the exported list read the same array, so they cannot
 * disagree. Nothing here changes after start-up, so calls need no lock and can come in any order.
 * The refusal text is built separately and does not consult the table.
 */
#include "permissions.h"

#include <algorithm>
#include <array>

namespace qly::shell {

namespace {

using namespace std::string_view_literals;

// The core default sets (app, event, image, menu, path, resources, tray, webview, window), window
// dragging, and the dialog plug-in's open and save. Nothing of the file-system or global-shortcut
// plug-ins, and no core command that creates, closes, moves or resizes a window.
constexpr std::array kGranted = {
    // app (8)
    "plugin:app|bundle_type"sv, "plugin:app|identifier"sv, "plugin:app|name"sv, "plugin:app|register_listener"sv,
    "plugin:app|remove_listener"sv, "plugin:app|supports_multiple_windows"sv, "plugin:app|version"sv,
    "plugin:app|shell_version"sv,
    // dialog (2)
    "plugin:dialog|open"sv, "plugin:dialog|save"sv,
    // event (4)
    "plugin:event|emit"sv, "plugin:event|emit_to"sv, "plugin:event|listen"sv, "plugin:event|unlisten"sv,
    // image (5)
    "plugin:image|from_bytes"sv, "plugin:image|from_path"sv, "plugin:image|new"sv, "plugin:image|rgba"sv,
    "plugin:image|size"sv,
    // menu (22)
    "plugin:menu|append"sv, "plugin:menu|create_default"sv, "plugin:menu|get"sv, "plugin:menu|insert"sv,
    "plugin:menu|is_checked"sv, "plugin:menu|is_enabled"sv, "plugin:menu|items"sv, "plugin:menu|new"sv,
    "plugin:menu|popup"sv, "plugin:menu|prepend"sv, "plugin:menu|remove"sv, "plugin:menu|remove_at"sv,
    "plugin:menu|set_accelerator"sv, "plugin:menu|set_as_app_menu"sv, "plugin:menu|set_as_help_menu_for_nsapp"sv,
    "plugin:menu|set_as_window_menu"sv, "plugin:menu|set_as_windows_menu_for_nsapp"sv, "plugin:menu|set_checked"sv,
    "plugin:menu|set_enabled"sv, "plugin:menu|set_icon"sv, "plugin:menu|set_text"sv, "plugin:menu|text"sv,
    // path (8)
    "plugin:path|basename"sv, "plugin:path|dirname"sv, "plugin:path|extname"sv, "plugin:path|is_absolute"sv,
    "plugin:path|join"sv, "plugin:path|normalize"sv, "plugin:path|resolve"sv, "plugin:path|resolve_directory"sv,
    // resources (1)
    "plugin:resources|close"sv,
    // tray (12)
    "plugin:tray|get_by_id"sv, "plugin:tray|new"sv, "plugin:tray|remove_by_id"sv, "plugin:tray|set_icon"sv,
    "plugin:tray|set_icon_as_template"sv, "plugin:tray|set_icon_with_as_template"sv, "plugin:tray|set_menu"sv,
    "plugin:tray|set_show_menu_on_left_click"sv, "plugin:tray|set_temp_dir_path"sv, "plugin:tray|set_title"sv,
    "plugin:tray|set_tooltip"sv, "plugin:tray|set_visible"sv,
    // webview (4)
    "plugin:webview|get_all_webviews"sv, "plugin:webview|internal_toggle_devtools"sv,
    "plugin:webview|webview_position"sv, "plugin:webview|webview_size"sv,
    // window (29)
    "plugin:window|activity_name"sv, "plugin:window|available_monitors"sv, "plugin:window|current_monitor"sv,
    "plugin:window|cursor_position"sv, "plugin:window|get_all_windows"sv, "plugin:window|inner_position"sv,
    "plugin:window|inner_size"sv, "plugin:window|internal_toggle_maximize"sv, "plugin:window|is_always_on_top"sv,
    "plugin:window|is_closable"sv, "plugin:window|is_decorated"sv, "plugin:window|is_enabled"sv,
    "plugin:window|is_focused"sv, "plugin:window|is_fullscreen"sv, "plugin:window|is_maximizable"sv,
    "plugin:window|is_maximized"sv, "plugin:window|is_minimizable"sv, "plugin:window|is_minimized"sv,
    "plugin:window|is_resizable"sv, "plugin:window|is_visible"sv, "plugin:window|monitor_from_point"sv,
    "plugin:window|outer_position"sv, "plugin:window|outer_size"sv, "plugin:window|primary_monitor"sv,
    "plugin:window|scale_factor"sv, "plugin:window|scene_identifier"sv, "plugin:window|start_dragging"sv,
    "plugin:window|theme"sv, "plugin:window|title"sv,
};

}  // namespace

// The span points straight into the constant table, and its entries view string literals. Both
// last as long as the program, so the application context can keep the span and be copied without
// owning anything. The order is that of the table.
std::span<const std::string_view> granted_plugin_commands() { return kGranted; }

// A linear search is enough for a table of this size, and it lets the keys stay grouped by plug-in
// instead of sorted. There are no wildcards or prefixes: "plugin:window|title" is found, while
// "plugin:window|close", "plugin:window|" and an empty key are not.
bool is_granted(std::string_view key) {
  // Exact, case-sensitive match of the whole key.
  return std::find(kGranted.begin(), kGranted.end(), key) != kGranted.end();
}

// Does not check the key itself, so call it only after is_granted has returned false. For
// "plugin:window|close" it gives "Command plugin:window|close not allowed by ACL".
std::string acl_refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

}  // namespace qly::shell
