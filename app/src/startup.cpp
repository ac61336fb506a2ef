#include "startup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account_commands/shared_credential.h"
#include "base/credential_store.h"
#include "commands/identity_check.h"
#include "export/engine.h"
#include "platform/appearance.h"
#include "platform/context.h"
#include "platform/display.h"
#include "platform/framework.h"
#include "platform/glib_holders.h"
#include "platform/gtk_host.h"
#include "platform/restart.h"
#include "platform/secret_store.h"
#include "platform/updater.h"
#include "shell/main_window.h"
#include "shell/settings.h"
#include "version_control/git.h"
#include "version_control/network.h"
#include "version_control/remote.h"

namespace pexa::app {
namespace {

constexpr std::size_t kStartupStack = 8u * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

struct StartupJob {
  InterfaceFileTable files;
  std::unique_ptr<AppContext> context;
  std::string failure;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  try {
    job->context = std::make_unique<AppContext>(build_context(std::move(job->files)));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
std::unique_ptr<AppContext> build_context_on_startup_thread(InterfaceFileTable files) {
  StartupJob job{std::move(files), nullptr, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "pexa-startup");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "[pexa] the generated application context failed during its creation: %s\n",
                 job.failure.c_str());
    std::fflush(stderr);
    std::exit(101);
  }
  return std::move(job.context);
}

struct Setup {
  const AppContext* context;
  WebViewOptions options;
  GtkHost* host;
};

std::atomic<bool> g_restart{false};

std::filesystem::path resolve_own_program() {
  std::error_code ec;
  auto p = std::filesystem::canonical("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

// The one instance of this settings folder: a second launch finds the first on the session bus.
GApplication* g_instance = nullptr;

void present_on_activate(GApplication*, gpointer) { present_main_window(); }

// Hands over to the running window when there is one: true when this process should end now.
// Without a session bus every launch is on its own, as before.
bool hand_over_to_running_instance(const std::filesystem::path& config_dir) {
  const std::string id = application_id(config_dir);
  if (!g_application_id_is_valid(id.c_str())) return false;
  GObjectPtr<GApplication> app(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GErrorHolder error;
  if (!g_application_register(app.get(), nullptr, error.out())) {
    std::fprintf(stderr, "[pexa] no single-instance check: %s\n", error ? error->message : "unknown");
    return false;
  }
  if (g_application_get_is_remote(app.get())) {
    g_application_activate(app.get());
    if (GDBusConnection* bus = g_application_get_dbus_connection(app.get()))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return true;
  }
  g_signal_connect(app.get(), "activate", G_CALLBACK(present_on_activate), nullptr);
  g_instance = app.release();
  return false;
}

// Gives the name up once the window is gone, so a new launch (or a restart's new image) does not
// find this one's name on the bus and hand over to a process that is ending.
void release_instance_name() {
  if (!g_instance) return;
  GDBusConnection* bus = g_application_get_dbus_connection(g_instance);
  const char* id = g_application_get_application_id(g_instance);
  if (!bus || !id) return;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
}

}  // namespace

std::string application_id(const std::filesystem::path& config_dir) {
  const GCharPtr sum(g_compute_checksum_for_string(G_CHECKSUM_SHA256, config_dir.c_str(), -1));
  // An element of an application id must not start with a digit.
  return std::string(kAppIdentifier) + ".s" + std::string(sum.get(), 16);
}

void remove_leftovers_of_ended_runs(const std::filesystem::path& config_dir,
                                    const std::filesystem::path& data_dir) {
  try {
    remove_stale_temp_files(config_dir);
  } catch (...) {
    // Leftovers stay until the next start; nothing depends on them.
  }
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (!ec) remove_dead_engine_folders(temp);
  remove_dead_clone_folders(data_dir / "companies");
  if (std::optional<std::filesystem::path> folder = updater::application_folder(program_path()))
    updater::remove_staging_folder(*folder);
}

int run(int argc, char** argv) {
  // 0. Before the program starts threads of its own: the environment the web engine reads. A
  // restart decides afresh.
  paint_without_compositing_on_software_display();
  add_before_restart([] {
    if (const char* name = painting_switch_set_here()) unsetenv(name);
  });

  // 1. The options of this start; the arguments as given, for a restart (GTK takes its own).
  const std::vector<std::string> arguments(argv, argv + argc);
  set_program_path(resolve_own_program());
  WebViewOptions options;
  for (int i = 1; i < argc; ++i) {
#ifdef PEXA_TEST_BUILD
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
#endif
  }
#ifdef PEXA_TEST_BUILD
  if (const char* v = std::getenv("PEXA_TEST_ALLOW_FOREIGN_PAGES"); v && *v)
    options.allow_foreign_pages = true;
#endif

  // 2. What commands reach of the desktop: the opener and the dialogs (the host), the updater
  // and the process restart.
  static GtkHost gtk_host;
  set_host(&gtk_host);
  remove_leftovers_of_ended_runs(gtk_host.config_dir(), gtk_host.data_dir());
  // Device keys and remote credentials live in the desktop's Secret Service; commands that act
  // in the caller's name establish the caller from the repository's trust list.
  set_credential_store(make_secret_service_store());
  cmd::install_identity_checker();
  accounts::install_shared_credential_source();
  set_restart_request([] {
    if (g_restart.exchange(true)) return;
    g_main_context_invoke(
        nullptr,
        [](gpointer) -> gboolean {
          // A synchronisation waiting on a silent remote would hold the restart up.
          cancel_all_network_operations();
          when_commands_settled([] { gtk_main_quit(); });
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });

  // 3./4. The context, built on the start-up thread.
  std::unique_ptr<AppContext> context = build_context_on_startup_thread(InterfaceFileTable::compiled_in());
  updater::set_current(std::make_unique<updater::Updater>(updater::settings_for(
      context->updater.endpoints.size() == 1 ? context->updater.endpoints.front() : std::string(),
      context->updater.pubkey, context->version, program_path())));

  // 5. The application. libgit2's start reads the system's whole certificate bundle (10-15 ms);
  // it runs while GTK starts, so that the page's first command does not wait for it. It is
  // joined before anything can end the process: an exit while it runs would tear down what it
  // is still using.
  std::jthread libgit2_start([] { git::init(); });
  g_set_prgname(kAppIdentifier);
  g_set_application_name(context->product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    libgit2_start.join();
    const char* display = g_getenv("DISPLAY");
    fatal(std::string("error while running the pexa application: cannot open display ") +
          (display ? display : ""));
  }
  if (hand_over_to_running_instance(gtk_host.config_dir())) return 0;
  follow_desktop_color_scheme();

  // 6. The set-up hook when the loop is ready, then the loop until the window is gone.
  static Setup setup{context.get(), options, &gtk_host};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Setup*>(data);
        if (auto err = build_main_window(*s->context, s->options, *s->host))
          fatal("Failed to setup app: " + *err);
        return G_SOURCE_REMOVE;
      },
      &setup, nullptr);
  libgit2_start.join();
  gtk_main();

  // The window is gone: a launch from now on starts a program of its own instead of handing over
  // to this one, which only tidies up before it ends (and before a restart's exec).
  release_instance_name();
  // The exit request: the close request has normally stored the size already.
  persist_window_size();
  // The engine must not outlive the application, nor inherit its ends across a restart's exec.
  stop_engine();
  if (g_restart) {
    // The installed program, not /proc/self/exe: after an update that is still the old file.
    fatal(restart_into(program_path(), arguments));
  }
  return 0;
}

}  // namespace pexa::app
