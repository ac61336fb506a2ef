// Follows the desktop's light/dark preference (the desktop portal's "color-scheme", live), so the
// page's prefers-color-scheme is right; without a portal the GTK theme decides.
#pragma once

namespace pexa::app {
void follow_desktop_color_scheme();
}
