// How the page is painted on the display this start runs on.
#pragma once

namespace pexa::app {
// On a display whose GL is a software rasteriser, has the web engine paint without compositing.
// Must run before the engine starts and before the program starts threads of its own (it sets the
// environment).
void paint_without_compositing_on_software_display();
// The variable that set in the environment, or null when it set none: the programs this one opens
// (a browser, a file manager) are started without it and paint as they otherwise would.
const char* painting_switch_set_here();
}  // namespace pexa::app
