#include "shell/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "accounts/shared_credential.h"
#include "commands/identity_check.h"
#include "credential_store.h"
#include "platform/appearance.h"
#include "platform/framework.h"
#include "platform/gtk_host.h"
#include "platform/secret_store.h"
#include "shell/context.h"
#include "shell/main_window.h"
#include "shell/settings.h"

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

}  // namespace

int run(int argc, char** argv) {
  // 1. The options of this start.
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
  // (not yet available) and the process restart.
  static GtkHost gtk_host;
  set_host(&gtk_host);
  try {
    remove_stale_temp_files(gtk_host.config_dir());
  } catch (...) {
    // Leftovers stay until the next start; nothing depends on them.
  }
  // Device keys and remote credentials live in the desktop's Secret Service; commands that act
  // in the caller's name establish the caller from the repository's trust list.
  set_credential_store(make_secret_service_store());
  cmd::install_identity_checker();
  accounts::install_shared_credential_source();
  set_restart_request([] {
    g_restart = true;
    g_main_context_invoke(
        nullptr,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });

  // 3./4. The context, built on the start-up thread.
  std::unique_ptr<AppContext> context = build_context_on_startup_thread(InterfaceFileTable::compiled_in());

  // 5. The application.
  g_set_prgname(kAppIdentifier);
  g_set_application_name(context->product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    fatal(std::string("error while running the pexa application: cannot open display ") +
          (display ? display : ""));
  }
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
  gtk_main();

  // The exit request: the close request has normally stored the size already.
  persist_window_size();
  if (g_restart) {
    execv("/proc/self/exe", argv);
    fatal(std::string("cannot restart: ") + std::strerror(errno));
  }
  return 0;
}

}  // namespace pexa::app
