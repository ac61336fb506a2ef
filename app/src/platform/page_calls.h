// A page call as the window carries it: the payload the page sent, the reply it gets and the text
// that reply travels as; and the entry through which the window hands a call to the command
// table. The command layer installs that entry (commands/dispatcher.cpp) and uses these types
// for its own; the window layer never includes the command layer.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rejections.h"

namespace pexa::cmd {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// What the page receives: a JSON answer, raw bytes, or a rejection.
struct Reply {
  enum class Kind { Json, Bytes, Rejection } kind = Kind::Json;
  Json json;                             // Kind::Json
  std::optional<std::string> json_text;  // Kind::Json written as text already; then `json` is unused
  Bytes bytes;                           // Kind::Bytes
  RejectionValue rejection{RejectionCode::CommandFailed};  // Kind::Rejection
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
  static Reply reject(RejectionValue value) {
    Reply r;
    r.kind = Kind::Rejection;
    r.rejection = std::move(value);
    return r;
  }
  static Reply reject(RejectionKind kind, std::optional<std::string> detail = std::nullopt) {
    return reject(RejectionValue(kind, std::move(detail)));
  }
  // A rejection given in its text form (RejectionValue::from_text).
  static Reply reject(std::string_view text) { return reject(RejectionValue::from_text(text)); }
  // The rejection in its text form, for messages and logs: "<code>" or "<code>:<detail>".
  std::string text() const { return rejection.text(); }
};

// The text a JSON or rejection reply travels as: {"ok":…} or {"err":{"code":…,"detail":…}},
// compact, UTF-8 kept and invalid UTF-8 replaced.
std::string wire_text(Reply r);

// Called exactly once per handled call. For async commands it is called from a runtime thread;
// the caller marshals onto its own loop when it must (the web view does, the test bridge not).
using Respond = std::function<void(Reply)>;

// The payload as the page sent it: a JSON value, or raw bytes (which hold no keys).
struct Payload {
  Json json;  // an object normally; any JSON value is possible
  bool is_bytes = false;
};

// The arguments of a page call as the window's bridge writes them, JSON text; text that does not
// parse counts as no arguments (an empty object).
Json parse_page_arguments(std::string_view text);

// The framework's text for a name that matches no command.
std::string not_found_text(std::string_view name);

}  // namespace pexa::cmd

namespace pexa::app {

// The command table as the window reaches it.
struct CommandEntry {
  // Runs the command `name` the way the window runs them (on the command lane); false, with
  // `respond` uncalled, when no command has that name.
  std::function<bool(std::string_view name, cmd::Payload payload, cmd::Respond respond)> invoke;
  // Whether a command that runs off its calling thread has been called and not yet answered.
  std::function<bool()> running;
};

// Set once while the program's objects are loaded, before any window exists.
void install_command_entry(CommandEntry entry);

// The installed entry's answers; without one no command exists and none is running.
bool invoke_page_command(std::string_view name, cmd::Payload payload, cmd::Respond respond);
bool page_commands_running();

}  // namespace pexa::app
