// How a subsystem attaches its operations to the command table. The table (names, argument
// keys and kinds, mode, caller check) is declared data in table.cpp; each subsystem's file in
// this folder binds handlers to those names with PEXA_COMMANDS. A declared name without a
// handler answers "not_available".
//
//   PEXA_COMMANDS(bind_document_commands) {
//     b.command("read_body", [](const Args& a) -> Answer {
//       return Answer(pexa::read_body(a.path("path")));
//     });
//   }
//
// A handler runs after its arguments were decoded and its caller check passed. It returns the
// answer (JSON or raw bytes) and fails by throwing CoreError (answered with its code) or
// Rejection (answered with its code and detail).
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/rejections.h"

namespace pexa {
class RepositoryOnFirstUse;
}  // namespace pexa

namespace pexa::cmd {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// A JSON answer already written as its compact text (for answers too large to build as a tree).
struct JsonText {
  std::string text;
};

struct Answer {
  std::variant<Json, Bytes, JsonText> value;
  Answer() : value(Json(nullptr)) {}
  Answer(Json j) : value(std::move(j)) {}      // NOLINT: implicit on purpose
  Answer(Bytes b) : value(std::move(b)) {}     // NOLINT
  Answer(JsonText t) : value(std::move(t)) {}  // NOLINT
};

// A refusal of a command: a code of the table of codes (core/data/errors.txt) with or without a
// detail; a command that refuses with a core code names its ErrorKind. Built from a text, it reads
// that text's code and detail (RejectionValue::from_text): free text passes on as "command_failed"
// with the text as its detail. what() is the text form.
struct Rejection : std::runtime_error {
  explicit Rejection(RejectionValue value) : std::runtime_error(value.text()), value_(std::move(value)) {}
  explicit Rejection(RejectionCode code) : Rejection(RejectionValue(code)) {}
  Rejection(RejectionCode code, std::string_view detail)
      : Rejection(RejectionValue(code, std::string(detail))) {}
  explicit Rejection(ErrorKind kind) : Rejection(RejectionValue(kind)) {}
  Rejection(ErrorKind kind, std::string_view detail) : Rejection(RejectionValue(kind, std::string(detail))) {}
  explicit Rejection(std::string_view text) : Rejection(RejectionValue::from_text(text)) {}
  explicit Rejection(const char* text) : Rejection(std::string_view(text)) {}
  explicit Rejection(const std::string& text) : Rejection(std::string_view(text)) {}

  const RejectionValue& value() const noexcept { return value_; }
  const RejectionKind& kind() const noexcept { return value_.kind; }

 private:
  RejectionValue value_;
};

// Decoded arguments, looked up by their camelCase key. Every accessor is valid only for keys the
// command declares, with the declared kind; the dispatcher has already checked kinds.
class Args {
 public:
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::filesystem::path path(std::string_view key) const;
  std::optional<std::filesystem::path> opt_path(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::vector<std::filesystem::path> path_list(std::string_view key) const;
  // A record decoded by its registered reader (see Binder::record); nullopt when optional and absent.
  template <class T>
  std::optional<T> record(std::string_view key) const {
    auto it = records_.find(std::string(key));
    if (it == records_.end() || !it->second.has_value()) return std::nullopt;
    return std::any_cast<T>(it->second);
  }
  // A list of records, each decoded by the registered reader of its item type.
  template <class T>
  std::vector<T> record_list(std::string_view key) const {
    std::vector<T> out;
    auto it = records_.find(std::string(key));
    if (it == records_.end() || !it->second.has_value()) return out;
    for (const std::any& item : std::any_cast<const std::vector<std::any>&>(it->second)) {
      out.push_back(std::any_cast<T>(item));
    }
    return out;
  }
  // The raw JSON of a key (null when absent).
  const Json& raw(std::string_view key) const;
  // What the caller check established (see commands/caller.h): the checker's signer record, or
  // nullptr for commands without a check or when it is of another type.
  template <class T>
  const T* caller() const {
    return std::any_cast<T>(&caller_);
  }

  // The repository named by the argument `key` as the dispatcher keeps it for this call: opened
  // at most once, by the caller check or by the handler, whichever reads it first. nullptr when
  // the dispatcher keeps none for that key (then the handler opens its own).
  RepositoryOnFirstUse* repository(std::string_view key) const {
    return repository_ && key == repository_key_ ? repository_ : nullptr;
  }

  // Used by the dispatcher while decoding.
  Json values = Json::object();
  std::map<std::string, std::any> records_;
  std::any caller_;
  std::string_view repository_key_;
  RepositoryOnFirstUse* repository_ = nullptr;
};

// A list of records as a JSON array, each item written by its own writer.
template <class T>
Json list_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(Json(item));
  return out;
}

// The mismatch reason record readers and the dispatcher share, e.g.
// "invalid type: string \"123\", expected i64".
std::string invalid_type_text(const Json& found, std::string_view expected);

using Handler = std::function<Answer(const Args&)>;
// Reads one record argument; throws (any std::exception) with the reader's reason on mismatch.
using RecordReader = std::function<std::any(const Json&)>;

class Binder {
 public:
  virtual ~Binder() = default;
  virtual void command(std::string_view name, Handler handler) = 0;
  virtual void record(std::string_view type_name, RecordReader reader) = 0;
};

// Static registration: every binding file in the command library registers itself, with its own
// name as the compiler gives it (__FILE__), so the table's owner of a command can be held to the
// file that binds it.
struct Registration {
  void (*bind)(Binder&);
  std::string_view file;
};
struct Registrar {
  Registrar(void (*fn)(Binder&), std::string_view file);
};
void apply_registrations(Binder& binder);
const std::vector<Registration>& registrations();

}  // namespace pexa::cmd

#define PEXA_COMMANDS(fn)                                               \
  static void fn(::pexa::cmd::Binder& b);                               \
  static const ::pexa::cmd::Registrar fn##_registrar_{&(fn), __FILE__}; \
  static void fn([[maybe_unused]] ::pexa::cmd::Binder& b)
