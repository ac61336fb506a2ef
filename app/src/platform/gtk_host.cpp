/*
 * Carries out the host's requests with GTK and GIO, moving work onto the main loop where needed.
 * The choose and save methods go through run_chooser(), which shows the dialog on the main loop
 * and waits on a future that the response handler fills. open() and reveal() turn their target
 * into a URI and start the system's handler through launch_uri(), also on the main loop. Errors
 * come back as text, with nullopt for success. The parent window is an atomic pointer because jobs
 * read it on their own threads.
 */
#include "platform/gtk_host.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>

#include "platform/context.h"
#include "platform/display.h"
#include "platform/framework.h"
#include "platform/glib_holders.h"
#include "platform/interface_files.h"

namespace pexa::app {
namespace {

// Runs `fn` on the GTK main loop and waits for it; directly when already there.
template <class T>
T on_main_loop(std::function<T()> fn) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) return fn();
  struct Job {
    std::function<T()> fn;
    std::promise<T> done;
  };
  // The job lives on the heap and is deleted by the notify function once the source is done. The
  // future has to be taken before the handover, as the main loop may run and delete the job at
  // once.
  auto* job = new Job{std::move(fn), {}};
  auto result = job->done.get_future();
  g_main_context_invoke_full(
      main, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        try {
          j->done.set_value(j->fn());
        } catch (...) {
          // An exception must not unwind through GLib's C frames, so the promise carries it over
          // to the waiting caller, where get() throws it again.
          j->done.set_exception(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
  return result.get();
}

// The chosen local paths of an accepted dialog (items that are no local file are left out);
// nullopt when the person cancels.
using Answer = std::optional<std::vector<std::filesystem::path>>;

// Shows a native file dialog and waits for the person's answer. GTK belongs to the main loop,
// so the dialog is built and shown there and answers through its "response" signal, while the
// calling blocking-pool job waits; the main loop keeps running meanwhile. A null title leaves
// the platform's default.
Answer run_chooser(GtkWindow* parent, GtkFileChooserAction action, const char* title, bool multiple,
                   const std::string& suggested = {}, const FileFilter* filter = nullptr) {
  struct Pending {
    std::promise<Answer> done;
  };
  // Outlives this function's hold on it: the response handler fulfils the promise and deletes it.
  // The future is therefore taken first.
  auto* pending = new Pending;
  auto answer = pending->done.get_future();
  // Capturing by reference works because on_main_loop() returns only after this has run. The
  // response handler runs later and gets nothing but `pending`.
  const auto show = [&] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!suggested.empty()) gtk_file_chooser_set_current_name(chooser, suggested.c_str());
    }
    if (filter && !filter->extensions.empty()) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter->name.c_str());
      // Extensions come without a dot, so "pdf" becomes the pattern "*.pdf".
      for (const auto& ext : filter->extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, f);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* p = static_cast<Pending*>(data);
                       // Cancel or closing leaves `result` as nullopt; acceptance makes it a list,
                       // which stays empty if no item has a local path.
                       Answer result;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         result.emplace();
                         GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(d));
                         for (GSList* l = files; l; l = l->next) {
                           if (const GCharPtr path{g_file_get_path(G_FILE(l->data))})
                             result->emplace_back(path.get());
                         }
                         // The list and the references to its files belong to the caller, so both
                         // are released.
                         g_slist_free_full(files, g_object_unref);
                       }
                       // The value is stored before `pending` is deleted. The last line gives up
                       // the dialog reference kept since its creation, so nothing may use the
                       // dialog after it.
                       p->done.set_value(std::move(result));
                       delete p;
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    // The value means nothing; on_main_loop() needs a result to put into its promise.
    return true;
  };
  on_main_loop<bool>(show);
  // On the main thread itself nothing may wait: the loop that delivers the answer would stop.
  if (g_main_context_is_owner(g_main_context_default())) {
    // The zero wait only asks whether the answer is there. The iteration then sleeps until the
    // loop has something to do, so this does not spin.
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, TRUE);
  }
  return answer.get();
}

#ifdef PEXA_TEST_BUILD
// Test builds can record what would be handed to the system instead of launching anything.
bool test_log(const std::string& line) {
  // Without the variable, or with an empty one, the answer is false and the caller goes on to the
  // real launch.
  const char* log = std::getenv("PEXA_TEST_OPEN_LOG");
  if (!log || !*log) return false;
  std::ofstream(log, std::ios::app) << line << "\n";
  return true;
}
#else
bool test_log(const std::string&) { return false; }
#endif

std::optional<std::string> launch_uri(const std::string& uri) {
  GErrorHolder error;
  const GObjectPtr<GAppLaunchContext> launch(g_app_launch_context_new());
  // Takes the named variable out of the launched program's environment only; this process keeps
  // its own.
  if (const char* name = painting_switch_set_here()) g_app_launch_context_unsetenv(launch.get(), name);
  if (!g_app_info_launch_default_for_uri(uri.c_str(), launch.get(), error.out()))
    return error ? error->message : "cannot open " + uri;
  return std::nullopt;
}

std::optional<std::string> file_uri(const std::filesystem::path& path, std::string& uri) {
  if (!path.is_absolute()) return "not an absolute path: " + path.string();
  GErrorHolder error;
  const GCharPtr u(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!u) return error ? error->message : "invalid path";
  uri = u.get();
  return std::nullopt;
}

}  // namespace

std::filesystem::path GtkHost::config_dir() {
  // With no base folder the result is an empty path, which callers have to expect.
  const char* base = g_get_user_config_dir();
  if (!base || !*base) return {};
  return std::filesystem::path(base) / kAppIdentifier;
}

std::optional<std::filesystem::path> GtkHost::choose_folder() {
  auto chosen = run_chooser(parent_.load(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, false);
  // An accepted folder without a local path is treated like a cancel, unlike in choose_file().
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen->front();
}

std::optional<std::vector<std::filesystem::path>> GtkHost::choose_files() {
  return run_chooser(parent_.load(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, true);
}

std::optional<std::filesystem::path> GtkHost::choose_file() {
  auto chosen = run_chooser(parent_.load(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, false);
  if (!chosen) return std::nullopt;
  // An empty path keeps "accepted, but not a local file" apart from nullopt for a cancel.
  return chosen->empty() ? std::filesystem::path() : chosen->front();
}

std::optional<std::filesystem::path> GtkHost::save_file(const std::string& suggested_name,
                                                        const FileFilter& filter) {
  auto chosen =
      run_chooser(parent_.load(), GTK_FILE_CHOOSER_ACTION_SAVE, "Save", false, suggested_name, &filter);
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen->front();
}

std::optional<std::string> GtkHost::open(const std::string& target) {
  std::string uri;
  if (url_in_scope(target)) {
    uri = target;
  } else if (auto err = file_uri(target, uri)) {
    return err;
  }
  if (test_log("open " + uri)) return std::nullopt;
  return on_main_loop<std::optional<std::string>>([uri] { return launch_uri(uri); });
}

std::optional<std::string> GtkHost::reveal(const std::filesystem::path& path) {
  std::string uri;
  if (auto err = file_uri(path, uri)) return err;
  if (test_log("reveal " + uri)) return std::nullopt;
  {
    GErrorHolder error;
    // Failing to reach the bus or to get a reply is not reported; both lead to the fallback below.
    if (const GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out())}) {
      // The "^as" format reads a C array of strings up to its null entry, so the terminator is
      // required.
      const char* uris[] = {uri.c_str(), nullptr};
      // Runs on the calling thread and may hold it for up to 5000 ms. The call takes over the
      // floating variant, so only the reply needs an owner.
      const GVariantPtr reply(g_dbus_connection_call_sync(
          bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
      if (reply) return std::nullopt;
    }
  }
  // No file manager service: open the containing folder instead.
  std::string folder;
  if (auto err = file_uri(path.parent_path(), folder)) return err;
  return on_main_loop<std::optional<std::string>>([folder] { return launch_uri(folder); });
}

void GtkHost::allow_folder(const std::filesystem::path& folder) { local_file_allow_list().allow(folder); }

}  // namespace pexa::app
