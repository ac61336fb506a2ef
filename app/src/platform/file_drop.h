// Files dragged onto the main web view from another program, handed to the page as events
// (page_events.h) instead of to WebKit, while the page listens for them.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

namespace pexa::app {

// Connects the view's drag signals ahead of WebKit's own handlers. Drags from inside the
// program, drags that offer no "text/uri-list" and drags while the page does not listen keep
// WebKit's behaviour.
void install_file_drop(WebKitWebView* view);

// The local path of a dropped URI: only "file:" URIs without a host or with "localhost";
// anything else is skipped, never fetched.
std::optional<std::string> dropped_local_path(const char* uri);
std::vector<std::string> dropped_local_paths(const char* const* uris);

}  // namespace pexa::app
