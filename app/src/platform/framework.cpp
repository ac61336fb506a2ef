/*
 * Routes the page's framework calls to dialogs, the URL opener, window hooks, page events and the
 * updater. invoke_framework() picks the handler by name; quick commands answer on the calling
 * thread, while dialogs and updater calls take what they need from the arguments and answer later
 * from a blocking-pool job. The three window actions are hooks behind one mutex, which the window
 * installs through the setters and which may be unset. Exceptions turn into rejections on
 * whichever thread the work runs, so the jobs carry their own try blocks.
 */
#include "platform/framework.h"

#include <mutex>

#include "platform/host.h"
#include "platform/page_events.h"
#include "platform/rejections.h"
#include "platform/runtime.h"
#include "platform/updater.h"

namespace pexa::app {
namespace {

using pexa::cmd::RejectionCode;
using pexa::cmd::Reply;
using Json = nlohmann::ordered_json;

std::mutex g_hooks_lock;
std::function<void()> g_maximize;
std::function<void()> g_restart;
std::function<void()> g_close;

// Copies the hook under the lock and lets the caller run the copy without it. Run under the lock,
// a hook that calls one of the setters would deadlock, as the mutex is not recursive.
std::function<void()> hook(const std::function<void()>& h) {
  std::lock_guard lock(g_hooks_lock);
  return h;
}

// A boolean at the top level wins; otherwise the nested options are searched the same way.
// {options: {directory: true}} gives true for "directory"; a missing key or a value such as "yes"
// gives false.
bool flag(const Json& args, const char* key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_boolean()) return it->get<bool>();
    // The open dialog's options may also come wrapped as {options: {...}}.
    auto opts = args.find("options");
    if (opts != args.end() && opts->is_object()) return flag(*opts, key);
  }
  return false;
}

// Dialogs wait for the person, so they hold a job of the blocking pool and answer from there.
void open_dialog(const Json& args, pexa::cmd::Respond respond) {
  // Read before the job is queued, because `args` is only a reference and may be gone when the job
  // runs. When both flags are set, `directory` decides and one folder is asked for.
  const bool directory = flag(args, "directory"), multiple = flag(args, "multiple");
  rt::spawn_blocking([directory, multiple, respond = std::move(respond)] {
    try {
      if (directory) {
        auto folder = host().choose_folder();
        respond(Reply::ok(folder ? Json(folder->string()) : Json(nullptr)));
        return;
      }
      if (!multiple) {
        auto file = host().choose_file();
        // A cancelled dialog and a choice that is no local file both reach the page as null.
        respond(Reply::ok(file && !file->empty() ? Json(file->string()) : Json(nullptr)));
        return;
      }
      auto files = host().choose_files();
      // Cancel answers null, while an accepted dialog without local files answers an empty list.
      if (!files) return respond(Reply::ok(nullptr));
      Json list = Json::array();
      for (auto& f : *files) list.push_back(f.string());
      respond(Reply::ok(std::move(list)));
    } catch (const std::exception& e) {
      respond(Reply::reject(e.what()));
    }
  });
}

void open_url(const Json& args, const pexa::cmd::Respond& respond) {
  const Json* url = nullptr;
  if (args.is_object()) {
    auto it = args.find("url");
    if (it != args.end() && it->is_string()) url = &*it;
  }
  if (!url)
    return respond(Reply::reject(RejectionCode::InvalidArguments,
                                 "invalid args `url` for command `open_url`: expected a string"));
  const std::string text = url->get<std::string>();
  // `args` is known to be an object here, since `url` was found in it. A null `with` counts as
  // absent; another value would name a program and is refused.
  auto with = args.find("with");
  const bool names_program = with != args.end() && !with->is_null();
  // The scope test also keeps file paths out: the host's open() would take "/etc/hosts", but this
  // command rejects it.
  if (names_program || !url_in_scope(text))
    return respond(Reply::reject("not permitted to open the url: " + text));
  if (auto err = host().open(text)) return respond(Reply::reject(*err));
  respond(Reply::ok(nullptr));
}

// {event: name} answers the listener's id; {eventId: id} (or {id}) removes it.
void events_command(std::string_view name, const Json& args, const pexa::cmd::Respond& respond) {
  if (name == kEventsFetch) return fetch_page_events(respond);
  if (name == kEventsListen) {
    auto it = args.is_object() ? args.find("event") : args.end();
    if (it == args.end() || !it->is_string() || it->get<std::string>().empty())
      return respond(Reply::reject(RejectionCode::InvalidArguments,
                                   "invalid args `event` for command `listen`: expected a string"));
    return respond(Reply::ok(listen_page_event(it->get<std::string>())));
  }
  const Json* id = nullptr;
  // There is no break, so `id` wins when both keys hold a number: {eventId: 3, id: 5} removes 5.
  // Negative numbers are not unsigned and are passed over.
  for (const char* key : {"eventId", "id"}) {
    auto it = args.is_object() ? args.find(key) : args.end();
    if (it != args.end() && it->is_number_unsigned()) id = &*it;
  }
  if (!id)
    return respond(Reply::reject(RejectionCode::InvalidArguments,
                                 "invalid args `eventId` for command `unlisten`: expected a number"));
  unlisten_page_event(id->get<std::uint64_t>());
  respond(Reply::ok(nullptr));
}

// Both run on the blocking pool: they wait for the network and write files.
void updater_check(pexa::cmd::Respond respond) {
  rt::spawn_blocking([respond = std::move(respond)] {
    try {
      updater::Updater* u = updater::current();
      // Without an updater the check answers null and is no error, unlike the install, which
      // rejects.
      respond(Reply::ok(u ? u->check() : Json(nullptr)));
    } catch (const std::exception& e) {
      respond(Reply::reject(std::string("update_check_failed: ") + e.what()));
    }
  });
}

void updater_install(const Json& args, pexa::cmd::Respond respond) {
  const Json* handle = nullptr;
  if (args.is_object()) {
    auto it = args.find("handle");
    if (it != args.end() && it->is_number_integer()) handle = &*it;
  }
  if (!handle)
    return respond(
        Reply::reject(RejectionCode::InvalidArguments,
                      "invalid args `handle` for command `download_and_install`: expected an integer"));
  // The number is copied out now, since `handle` points into the caller's arguments, which the job
  // may outlive.
  rt::spawn_blocking([h = handle->get<std::int64_t>(), respond = std::move(respond)] {
    try {
      updater::Updater* u = updater::current();
      if (!u) return respond(Reply::reject(RejectionCode::NotAvailable));
      u->install(h);
      respond(Reply::ok(nullptr));
    } catch (const std::exception& e) {
      respond(Reply::reject(std::string("update_failed: ") + e.what()));
    }
  });
}

}  // namespace

// substr() cuts at the end of a short name, so one shorter than the prefix compares unequal and
// does not throw.
bool is_framework_command(std::string_view name) {
  return name.substr(0, kFrameworkPrefix.size()) == kFrameworkPrefix;
}

std::string refusal_text(std::string_view name) { return "command " + std::string(name) + " not allowed"; }

// GtkHost::open() uses the same test to tell a URL from a file path, so a new scheme here changes
// both.
bool url_in_scope(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// A true result means the name was taken care of, not that the command succeeded; success or
// rejection travels through `respond`.
bool invoke_framework(std::string_view name, const Json& args, pexa::cmd::Respond respond) {
  if (!is_framework_command(name)) return false;
  try {
    if (name == kDialogOpen) {
      open_dialog(args, std::move(respond));
    } else if (name == kOpenerOpenUrl) {
      open_url(args, respond);
    } else if (name == kWindowToggleMaximize || name == kProcessRestart || name == kWindowClose) {
      // Restart and close are named explicitly, and what remains is the maximise toggle. A further
      // hook command needs its own case here, or it would toggle the window.
      auto h = hook(name == kProcessRestart ? g_restart : name == kWindowClose ? g_close : g_maximize);
      if (!h) return respond(Reply::reject(RejectionCode::NotAvailable)), true;
      h();
      respond(Reply::ok(nullptr));
    } else if (name == kEventsListen || name == kEventsUnlisten || name == kEventsFetch) {
      events_command(name, args, respond);
    } else if (name == kUpdaterCheck) {
      updater_check(std::move(respond));
    } else if (name == kUpdaterDownloadAndInstall) {
      updater_install(args, std::move(respond));
    } else if (name == kUpdaterDownload || name == kUpdaterInstall) {
      respond(Reply::reject(RejectionCode::NotAvailable));
    } else {
      respond(Reply::reject(refusal_text(name)));
    }
  } catch (const std::exception& e) {
    // Catches what is thrown on this thread, such as host() finding no host installed or a hook
    // that fails.
    respond(Reply::reject(e.what()));
  }
  return true;
}

// A hook can be replaced while an earlier copy is still running; that call finishes with the old
// one. An empty function makes the command answer as unavailable again.
void set_maximize_toggle(std::function<void()> toggle) {
  std::lock_guard lock(g_hooks_lock);
  g_maximize = std::move(toggle);
}

void set_restart_request(std::function<void()> restart) {
  std::lock_guard lock(g_hooks_lock);
  g_restart = std::move(restart);
}

void set_window_closer(std::function<void()> close) {
  std::lock_guard lock(g_hooks_lock);
  g_close = std::move(close);
}

}  // namespace pexa::app
