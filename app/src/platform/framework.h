// The window layer's own commands that the page may call besides the application's commands:
// the folder dialog, opening a URL with the system's handler, the maximise toggle, the close, the updater's
// check and install, and the process restart. They are named with the prefix "framework:"; every other name
// with that prefix is refused. They use only host(), so the window and the test bridge route them the same
// way.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/page_calls.h"

namespace pexa::app {

inline constexpr std::string_view kFrameworkPrefix = "framework:";

// The names the interface sends.
inline constexpr std::string_view kDialogOpen = "framework:dialog.open";         // {directory, multiple}
inline constexpr std::string_view kOpenerOpenUrl = "framework:opener.open_url";  // {url, with?}
inline constexpr std::string_view kWindowToggleMaximize = "framework:window.toggle_maximize";
// The page's answer to a close request once the person has decided (page_events.h: "close-requested").
inline constexpr std::string_view kWindowClose = "framework:window.close";
inline constexpr std::string_view kProcessRestart = "framework:process.restart";
inline constexpr std::string_view kUpdaterCheck = "framework:updater.check";
inline constexpr std::string_view kUpdaterDownloadAndInstall = "framework:updater.download_and_install";
// Permitted but never sent: the interface installs with the combined command.
inline constexpr std::string_view kUpdaterDownload = "framework:updater.download";
inline constexpr std::string_view kUpdaterInstall = "framework:updater.install";
inline constexpr std::string_view kEventsListen = "framework:events.listen";
inline constexpr std::string_view kEventsUnlisten = "framework:events.unlisten";
// Like the channel-data fetch, the page's collecting call for events (page_events.h).
inline constexpr std::string_view kEventsFetch = "framework:events.fetch";

bool is_framework_command(std::string_view name);

// The rejection of a call that is not permitted (unknown framework command, or any call from a
// page that is not the embedded interface of the main window).
std::string refusal_text(std::string_view name);

// Whether the URL opener's scope admits a URL: "mailto:", "tel:", "http://" or "https://" as
// written (case-sensitive), and no program named.
bool url_in_scope(std::string_view url);

// Answers a framework command through `respond` (exactly once, possibly from another thread) and
// returns true; returns false, leaving `respond` uncalled, when `name` lacks the framework prefix.
bool invoke_framework(std::string_view name, const nlohmann::ordered_json& args, pexa::cmd::Respond respond);

// Installed by the window: what the maximise toggle and the restart do. Unset, the commands answer
// "not_available".
void set_maximize_toggle(std::function<void()> toggle);
void set_restart_request(std::function<void()> restart);
// What the page's "window.close" does: closes the main window without asking the page again.
void set_window_closer(std::function<void()> close);

}  // namespace pexa::app
