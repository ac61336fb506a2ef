// The web view of the main window: its web context (application and local-file schemes,
// persistent website data, automation in test builds), the command bridge (a script message
// handler with reply named "pexa"), the navigation policy (the main frame never leaves the
// application scheme, no window is ever opened, qualifying link clicks go to the system's
// handler) and the context menu without its navigating entries.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"

namespace pexa::app {

// Release builds have no options: neither switch exists there, not even as a dead branch.
struct WebViewOptions {
#ifdef PEXA_TEST_BUILD
  bool automation = false;           // driven by WebKitWebDriver
  bool allow_foreign_pages = false;  // lets a test load a page of another origin
#endif
};

// Creates the web view for the window labelled "main", configured as above. `context` must
// outlive it.
WebKitWebView* create_main_web_view(const AppContext& context, const WebViewOptions& options);

// Whether a link activation goes to the system's handler: a primary click without Super or Alt
// that opens a new browsing context or is made with Control or Shift, to http, https, mailto or tel.
bool link_goes_to_system(unsigned mouse_button, unsigned modifiers, bool new_window, std::string_view uri);

// Whether a page address is the embedded interface.
bool is_application_page(std::string_view uri);

// JSON text with every character beyond ASCII written as its escape, for the hand-over to the
// page. The page's engine takes in ASCII text by a plain copy, but text holding a single other
// character is decoded character by character (a search answer with a few "·": twenty times the
// time, on the window's main loop), and one character beyond U+00FF would make the whole string
// two bytes a character, twice the copying across and a slower parse. The escapes parse to the
// same text. Takes valid UTF-8 (as the writers give).
std::string with_non_ascii_escaped(std::string json_text);

// Where the pieces of a large answer end (byte offsets, the last is the text's size): at most
// `piece_bytes` each, never inside a UTF-8 character.
std::vector<std::size_t> answer_piece_ends(std::string_view text, std::size_t piece_bytes);

}  // namespace pexa::app

namespace pexa::app {
// Gives a window its label; the bridge answers only the window labelled "main".
void label_window(GtkWidget* window, const char* label);
}  // namespace pexa::app
