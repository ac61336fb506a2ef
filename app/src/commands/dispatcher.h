// The command dispatcher: the one entry of every page call whose name is not a framework
// command. It matches the name exactly against the command table, decodes the arguments by key,
// runs the command (sync: on the calling thread; async: as a task on the runtime) and answers
// exactly once through `respond`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/binding.h"

namespace pexa::cmd {

// What the page receives: a JSON answer, raw bytes, or a rejection text.
struct Reply {
  enum class Kind { Json, Bytes, Rejection } kind = Kind::Json;
  Json json;                             // Kind::Json
  std::optional<std::string> json_text;  // Kind::Json written as text already; then `json` is unused
  Bytes bytes;                           // Kind::Bytes
  std::string text;                      // Kind::Rejection
  static Reply ok(Json j) {
    Reply r;
    r.json = std::move(j);
    return r;
  }
  static Reply raw(Bytes b) {
    Reply r;
    r.kind = Kind::Bytes;
    r.bytes = std::move(b);
    return r;
  }
  static Reply reject(std::string t) {
    Reply r;
    r.kind = Kind::Rejection;
    r.text = std::move(t);
    return r;
  }
};

// The text a JSON or rejection reply travels as: {"ok":…} or {"err":…}, compact, UTF-8 kept and
// invalid UTF-8 replaced.
std::string wire_text(Reply r);

// Called exactly once per handled call. For async commands it is called from a runtime thread;
// the caller marshals onto its own loop when it must (the web view does, the test bridge not).
using Respond = std::function<void(Reply)>;

// The payload as the page sent it: a JSON value, or raw bytes (which hold no keys).
struct Payload {
  Json json;  // an object normally; any JSON value is possible
  bool is_bytes = false;
};

// Returns false (and leaves `respond` uncalled) when `name` is none of the 90 commands.
bool invoke_handler(std::string_view name, Payload payload, Respond respond);

// The same, except that a synchronous command runs on the command lane instead of the calling
// thread: one thread that runs synchronous commands one after another in the order they were
// called, so they still never overlap. The window calls this: a long read (the document list of
// a large company, a search with thousands of hits) then never holds up its painting.
bool invoke_handler_on_lane(std::string_view name, Payload payload, Respond respond);

// Whether a command that runs off its calling thread (an asynchronous one, or a synchronous one
// on the command lane) has been called and not yet answered.
bool async_commands_running();

// The framework's text for a name that matches no command.
std::string not_found_text(std::string_view name);

#ifdef PEXA_TEST_BUILD
// Test builds only: swap the handler of a table command (or the reader of a record type) and
// get the previous one back, so tests can drive commands whose owners are not built yet.
Handler replace_handler_for_testing(std::string_view name, Handler handler);
RecordReader replace_record_reader_for_testing(std::string_view type_name, RecordReader reader);
#endif

}  // namespace pexa::cmd
