#include "platform/display.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace pexa::app {
namespace {

constexpr const char* kSwitch = "WEBKIT_DISABLE_COMPOSITING_MODE";
bool g_set_here = false;

bool starts_on_x11() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  // GTK prefers Wayland where it has one, unless told otherwise.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* backend = std::getenv("GDK_BACKEND");
  return !(wayland && *wayland) || (backend && std::strncmp(backend, "x11", 3) == 0);
}

// Mesa renders on the GPU through the X server's DRI3 or DRI2, the vendor driver through its own
// extension; a server with none of them (a virtual or remote one) leaves GL to the CPU.
bool x_server_renders_in_software() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;  // GTK reports the display it cannot open
  bool direct = false;
  int opcode = 0;
  int event = 0;
  int error = 0;
  for (const char* name : {"DRI3", "DRI2", "NV-GLX"})
    direct = direct || XQueryExtension(x, name, &opcode, &event, &error);
  XCloseDisplay(x);
  return !direct;
}

}  // namespace

void paint_without_compositing_on_software_display() {
  if (std::getenv(kSwitch)) return;  // the person's own choice stands
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  const bool software = (forced && *forced && std::strcmp(forced, "0") != 0) ||
                        (starts_on_x11() && x_server_renders_in_software());
  // Composited, the engine first sets up GL in both of its processes, the rasteriser's shaders are
  // compiled for each kind of drawing on the screen, and every frame then runs them on the CPU
  // anyway: painting straight on the CPU shows the first screen sooner and costs less after.
  if (software) g_set_here = setenv(kSwitch, "1", 0) == 0;
}

const char* painting_switch_set_here() { return g_set_here ? kSwitch : nullptr; }

}  // namespace pexa::app
