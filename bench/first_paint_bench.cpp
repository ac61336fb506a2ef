// Cold start to the first painted screen, as a person sees it: the release program (a new process
// with a new empty home, so its first screen) against cold_start_peer --stay, a minimal WebKitGTK
// 4.1 window showing one line of text. The X screen is read every few milliseconds from just
// before the process starts; once it has stayed unchanged for a while the program is ended, and
// its time is that of the first reading that already matched the settled screen (a few differing
// pixels aside, such as a blinking caret). The two sides alternate. Needs a display of its own:
//
//   xvfb-run -a -s '-screen 0 1280x800x24' first_paint_bench [program] [pairs]
//
// program: the release program (build-release/pexa by default, found beside this build's
// source folder; PEXA_RELEASE_BUILD_DIR names another). With PEXA_FIRST_PAINT_SHOTS=DIR the
// reading counted and the settled screen of each side's last start are kept there as PPM images
// (at a quarter of the screen's size), to see what was counted. Not part of scripts/test.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace pexa::bench;

// Every fourth pixel of every fourth row: enough to see a screen change, cheap to keep per reading.
constexpr int kStep = 4;
// Readings that differ from the settled screen in at most this share of the samples still match it.
constexpr double kTolerance = 0.002;
// The screen counts as settled when it has not changed for this long after the first paint.
constexpr auto kSettled = std::chrono::milliseconds(1500);
constexpr auto kGiveUp = std::chrono::seconds(20);

struct Reading {
  double ms;
  std::vector<unsigned> samples;
};

std::vector<unsigned> sample(Display* d, Window root, int width, int height) {
  std::vector<unsigned> out;
  XImage* image = XGetImage(d, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return out;
  out.reserve(static_cast<std::size_t>(width / kStep + 1) * static_cast<std::size_t>(height / kStep + 1));
  for (int y = 0; y < height; y += kStep)
    for (int x = 0; x < width; x += kStep) out.push_back(static_cast<unsigned>(XGetPixel(image, x, y)));
  XDestroyImage(image);
  return out;
}

double differing(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
  if (a.size() != b.size() || a.empty()) return 1;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return static_cast<double>(n) / static_cast<double>(a.size());
}

pid_t start(const std::vector<std::string>& program, const std::string& home) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
      continue;
    env_text.push_back(v);
  }
  env_text.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (std::string& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const std::string& a : program) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void end(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void keep(const std::string& name, const std::vector<unsigned>& samples, int width, int height);

// Milliseconds from the start of `program` to its first reading that matches its settled screen;
// -1 when nothing was painted.
double first_paint(Display* d, const std::vector<std::string>& program) {
  char home_template[] = "/tmp/pexa-first-paint-XXXXXX";
  const char* home = mkdtemp(home_template);
  if (!home) return -1;
  Window root = DefaultRootWindow(d);
  XWindowAttributes attributes{};
  XGetWindowAttributes(d, root, &attributes);
  const std::vector<unsigned> blank = sample(d, root, attributes.width, attributes.height);

  std::vector<Reading> readings;
  const auto t0 = Clock::now();
  const pid_t pid = start(program, home);
  if (pid < 0) return -1;
  auto changed_at = t0;
  bool painted = false;
  for (;;) {
    const auto now = Clock::now();
    std::vector<unsigned> s = sample(d, root, attributes.width, attributes.height);
    const double ms = std::chrono::duration<double, std::milli>(now - t0).count();
    if (!painted && differing(s, blank) > 0) painted = true;
    // A blinking caret does not count as a change of the screen.
    if (readings.empty() || differing(s, readings.back().samples) > kTolerance) changed_at = now;
    if (readings.empty() || s != readings.back().samples) readings.push_back({ms, std::move(s)});
    if ((painted && now - changed_at > kSettled) || now - t0 > kGiveUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  end(pid);
  std::error_code ec;
  fs::remove_all(home, ec);
  if (!painted) return -1;
  const std::vector<unsigned>& settled = readings.back().samples;
  const std::string side = fs::path(program[0]).filename().string();
  keep(side + "-settled", settled, attributes.width, attributes.height);
  for (const Reading& r : readings) {
    if (differing(r.samples, settled) <= kTolerance) {
      keep(side + "-counted", r.samples, attributes.width, attributes.height);
      return r.ms;
    }
  }
  return readings.back().ms;
}

void keep(const std::string& name, const std::vector<unsigned>& samples, int width, int height) {
  const char* dir = std::getenv("PEXA_FIRST_PAINT_SHOTS");
  if (!dir) return;
  const int w = (width + kStep - 1) / kStep, h = (height + kStep - 1) / kStep;
  if (samples.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) return;
  FILE* out = std::fopen((fs::path(dir) / (name + ".ppm")).c_str(), "wb");
  if (!out) return;
  std::fprintf(out, "P6 %d %d 255\n", w, h);
  for (unsigned px : samples) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(px >> 16), static_cast<unsigned char>(px >> 8),
                                  static_cast<unsigned char>(px)};
    std::fwrite(rgb, 1, 3, out);
  }
  std::fclose(out);
}

fs::path default_program(const fs::path& self) {
  if (const char* dir = std::getenv("PEXA_RELEASE_BUILD_DIR")) return fs::path(dir) / "pexa";
  // build/bench/first_paint_bench -> <source>/build-release/pexa
  return self.parent_path().parent_path().parent_path() / "build-release" / "pexa";
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "first_paint_bench needs a display of its own (run it under xvfb-run -a)\n");
    return 2;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string program = argc > 1 ? argv[1] : default_program(self).string();
  const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  if (!fs::exists(program)) {
    std::fprintf(stderr, "no program at %s (build the release program, or name one)\n", program.c_str());
    return 2;
  }
  const std::vector<std::string> ours_cmd = {program};
  const std::vector<std::string> peer_cmd = {(self.parent_path() / "cold_start_peer").string(), "--stay"};

  // One start of each first, not counted: it brings the libraries into the page cache.
  first_paint(d, ours_cmd);
  first_paint(d, peer_cmd);
  std::vector<double> ours, theirs;
  for (int i = 0; i < pairs; ++i) {
    const double a = first_paint(d, ours_cmd);
    const double b = first_paint(d, peer_cmd);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a start painted nothing (program %.1f, peer %.1f)\n", a, b);
      return 1;
    }
    ours.push_back(a);
    theirs.push_back(b);
    std::printf("pair %2d: program %7.1f ms, peer %7.1f ms\n", i + 1, a, b);
  }
  const double m_ours = median(ours), m_theirs = median(theirs);
  std::printf("first painted screen, median of %d: program %.1f ms, peer %.1f ms, ratio %.2f (goal <= 1.2)\n",
              pairs, m_ours, m_theirs, m_ours / m_theirs);
  XCloseDisplay(d);
  return 0;
}
