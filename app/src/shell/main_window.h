// The one window, labelled "main": built when the event loop is ready at the remembered size,
// it tracks its logical size and writes it at the close request.
#pragma once

#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/gtk_host.h"
#include "platform/web_view.h"

namespace pexa::app {

// Builds the window and its web view showing the entry page; the error text when it cannot.
std::optional<std::string> build_main_window(const AppContext& context, const WebViewOptions& options,
                                             GtkHost& host);

// Brings the window to the front (a second launch of the program asks for it).
void present_main_window();

// Writes the remembered size when it changed (the close and the exit request).
void persist_window_size();

}  // namespace pexa::app
