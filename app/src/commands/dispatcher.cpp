// Name lookup, argument decoding, caller check and the error convention shared by all commands.
#include "commands/dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "commands/caller.h"
#include "commands/table.h"
#include "platform/runtime.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {
namespace {

// Handlers by table position and record readers by type name, filled once from the static
// registrations of every binding file.
class Registry : public Binder {
 public:
  Registry() : handlers_(command_table().size()) { apply_registrations(*this); }

  void command(std::string_view name, Handler handler) override {
    const CommandSpec* spec = find_command(name);
    if (!spec) die("binding for a command that is not in the table", name);
    Handler& slot = handlers_[command_index(*spec)];
    if (slot) die("command bound twice", name);
    slot = std::move(handler);
  }

  void record(std::string_view type_name, RecordReader reader) override {
    auto [it, inserted] = readers_.emplace(std::string(type_name), std::move(reader));
    if (!inserted) die("record reader registered twice", type_name);
  }

  Handler handler(const CommandSpec& spec) const {
    std::lock_guard lock(mutex_);
    return handlers_[command_index(spec)];
  }
  const RecordReader* reader(std::string_view type_name) const {
    std::lock_guard lock(mutex_);
    auto it = readers_.find(type_name);
    return it == readers_.end() || !it->second ? nullptr : &it->second;
  }

  Handler replace_handler(const CommandSpec& spec, Handler handler) {
    std::lock_guard lock(mutex_);
    std::swap(handlers_[command_index(spec)], handler);
    return handler;
  }
  RecordReader replace_reader(std::string_view type_name, RecordReader reader) {
    std::lock_guard lock(mutex_);
    RecordReader& slot = readers_[std::string(type_name)];
    std::swap(slot, reader);
    return reader;
  }

 private:
  // A wrong binding is a programming error that must not reach a person as a silent gap.
  [[noreturn]] static void die(const char* what, std::string_view name) {
    std::fprintf(stderr, "[pexa] %s: %.*s\n", what, static_cast<int>(name.size()), name.data());
    std::abort();
  }

  mutable std::mutex mutex_;
  std::vector<Handler> handlers_;
  std::map<std::string, RecordReader, std::less<>> readers_;
};

std::atomic<int> g_async_running{0};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

std::string invalid_type(const Json& v, std::string_view expected) { return invalid_type_text(v, expected); }

struct DecodeFailure {
  std::string reason;
};

void expect_string(const Json& v) {
  if (!v.is_string()) throw DecodeFailure{invalid_type(v, "a string")};
}

void check_string_list(const Json& v) {
  if (!v.is_array()) throw DecodeFailure{invalid_type(v, "a sequence")};
  for (const Json& item : v) expect_string(item);
}

// A file-system path ends at its first NUL byte, so a path with one would silently name
// another file than the one sent.
void expect_path(const Json& v) {
  expect_string(v);
  if (v.get_ref<const std::string&>().find('\0') != std::string::npos)
    throw DecodeFailure{"invalid value: a path with a NUL byte"};
}

void check_integer(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return;
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return;
    throw DecodeFailure{"invalid value: integer `" + v.dump() + "`, expected i64"};
  }
  throw DecodeFailure{invalid_type(v, "i64")};
}

std::any read_record(const Param& p, const Json& v) {
  const RecordReader* reader = registry().reader(p.record);
  // A bound command whose record reader is missing is not usable yet.
  if (!reader) throw Rejection(RejectionCode::NotAvailable);
  try {
    return (*reader)(v);
  } catch (const Rejection&) {
    throw;
  } catch (const std::exception& e) {
    throw DecodeFailure{e.what()};
  }
}

// Decodes one argument from the payload into `args`. Absent and null optional arguments leave
// no entry. The payload's values are moved, not copied.
void decode(const CommandSpec& spec, const Param& p, Payload& payload, Args& args) {
  if (payload.is_bytes) {
    throw DecodeFailure{"command " + std::string(spec.name) + " expected a value for key " +
                        std::string(p.key) + " but a bytes payload was sent"};
  }
  Json* value = nullptr;
  if (payload.json.is_object()) {
    auto it = payload.json.find(p.key);
    if (it != payload.json.end()) value = &*it;
  }
  if (!value || (p.optional && value->is_null())) {
    if (p.optional) return;
    throw DecodeFailure{"command " + std::string(spec.name) + " missing required key " + std::string(p.key)};
  }
  switch (p.kind) {
    case Kind::Text:
      expect_string(*value);
      break;
    case Kind::Path:
      expect_path(*value);
      break;
    case Kind::Integer:
      check_integer(*value);
      break;
    case Kind::Bool:
      if (!value->is_boolean()) throw DecodeFailure{invalid_type(*value, "a boolean")};
      break;
    case Kind::TextList:
      check_string_list(*value);
      break;
    case Kind::PathList:
      if (!value->is_array()) throw DecodeFailure{invalid_type(*value, "a sequence")};
      for (const Json& item : *value) expect_path(item);
      break;
    case Kind::Record:
      args.records_[std::string(p.key)] = read_record(p, *value);
      return;
    case Kind::RecordList: {
      if (!value->is_array()) throw DecodeFailure{invalid_type(*value, "a sequence")};
      std::vector<std::any> items;
      items.reserve(value->size());
      for (const Json& item : *value) items.push_back(read_record(p, item));
      args.records_[std::string(p.key)] = std::move(items);
      return;
    }
  }
  args.values[std::string(p.key)] = std::move(*value);
}

std::string invalid_args_text(const CommandSpec& spec, const Param& p, const std::string& reason) {
  return "invalid args `" + std::string(p.key) + "` for command `" + std::string(spec.name) + "`: " + reason;
}

// Decode, check the caller, run: the whole life of one call, on whichever thread runs it.
Reply run_call(const CommandSpec& spec, const Handler& handler, Payload& payload) {
  try {
    Args args;
    for (const Param& p : spec.params) {
      try {
        decode(spec, p, payload, args);
      } catch (const DecodeFailure& f) {
        return Reply::reject(RejectionCode::InvalidArguments, invalid_args_text(spec, p, f.reason));
      }
    }
    // The call's repository, opened at most once: by the caller check where it reads the trust
    // list, else by a handler that works on it.
    const std::string_view repo_key = caller_repo_key(spec);
    std::optional<std::filesystem::path> repo_path;
    std::optional<RepositoryOnFirstUse> repo;
    if (auto it = args.values.find(repo_key); it != args.values.end() && it->is_string()) {
      repo.emplace(repo_path.emplace(it->get_ref<const std::string&>()));
      args.repository_key_ = repo_key;
      args.repository_ = &*repo;
    }
    if (spec.check != Check::None) {
      const std::filesystem::path path = args.path(repo_key);
      Caller caller = repo ? check_caller(spec.check, path, *repo) : check_caller(spec.check, path);
      args.caller_ = std::move(caller.signer);
    }
    Answer answer = handler(args);
    if (auto* bytes = std::get_if<Bytes>(&answer.value)) return Reply::raw(std::move(*bytes));
    if (auto* text = std::get_if<JsonText>(&answer.value)) {
      Reply r;
      r.json_text = std::move(text->text);
      return r;
    }
    return Reply::ok(std::move(std::get<Json>(answer.value)));
  } catch (const CoreError& e) {
    // Only the text meant for the person goes with the code; the library's detail stays here.
    std::optional<std::string> shown;
    if (!e.shown().empty()) shown = e.shown();
    return Reply::reject(e.kind(), std::move(shown));
  } catch (const Rejection& r) {
    return Reply::reject(r.value());
  } catch (...) {
    return Reply::reject(RejectionCode::CommandFailed);
  }
}

// One thread for the synchronous commands of the window, started on first use and kept for the
// life of the process. Jobs run in the order posted.
class CommandLane {
 public:
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        try {
          std::thread([this] { run(); }).detach();
          started_ = true;
        } catch (const std::system_error&) {
          // No thread to be had: the call runs where it was made, as it would without a lane.
        }
      }
      if (started_) {
        jobs_.push_back(std::move(job));
        ready_.notify_one();
        return;
      }
    }
    job();
  }

 private:
  [[noreturn]] void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

CommandLane& command_lane() {
  static auto* lane = new CommandLane;  // never destroyed: its thread may outlive static teardown
  return *lane;
}

bool dispatch(std::string_view name, Payload& payload, Respond& respond, bool sync_on_lane) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  Handler handler = registry().handler(*spec);
  if (!handler) {
    respond(Reply::reject(RejectionCode::NotAvailable));
    return true;
  }
  if (spec->mode == Mode::Sync && !sync_on_lane) {
    respond(run_call(*spec, handler, payload));
    return true;
  }
  if (spec->mode == Mode::Sync) {
    ++g_async_running;
    command_lane().post([spec, handler = std::move(handler), payload = std::move(payload),
                         respond = std::move(respond)]() mutable {
      struct Answered {
        ~Answered() { --g_async_running; }
      } answered;
      respond(run_call(*spec, handler, payload));
    });
    return true;
  }
  ++g_async_running;
  rt::spawn([spec, handler = std::move(handler), payload = std::move(payload),
             respond = std::move(respond)]() mutable {
    struct Answered {
      ~Answered() { --g_async_running; }
    } answered;
    Reply reply = run_call(*spec, handler, payload);
    respond(std::move(reply));
  });
  return true;
}

}  // namespace

bool invoke_handler(std::string_view name, Payload payload, Respond respond) {
  return dispatch(name, payload, respond, false);
}

bool invoke_handler_on_lane(std::string_view name, Payload payload, Respond respond) {
  return dispatch(name, payload, respond, true);
}

bool async_commands_running() { return g_async_running.load() > 0; }

namespace {

// The window reaches the commands through this entry (platform/page_calls.h), there from the time
// this file's objects load, as the command table's registrations are.
[[maybe_unused]] const bool g_entry_installed =
    (app::install_command_entry({invoke_handler_on_lane, async_commands_running}), true);

}  // namespace

#ifdef PEXA_TEST_BUILD
Handler replace_handler_for_testing(std::string_view name, Handler handler) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error("no such command");
  return registry().replace_handler(*spec, std::move(handler));
}

RecordReader replace_record_reader_for_testing(std::string_view type_name, RecordReader reader) {
  return registry().replace_reader(type_name, std::move(reader));
}
#endif

}  // namespace pexa::cmd
