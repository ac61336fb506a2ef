// The command table: the 97 commands the page may call, as data. For each: the exact name, the
// argument keys with their kinds in decoding order, whether the command takes the application
// handle, where it runs (sync: on the calling thread; async: as a runtime task), the caller
// check made before its work, the subsystem that owns it and the type of its answer.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace pexa::cmd {

enum class Kind {
  Text,        // a JSON string
  Path,        // a JSON string taken as a file-system path, unchanged
  Integer,     // a JSON number that is an integer within signed 64 bits
  Bool,        // true or false
  TextList,    // an array of strings
  PathList,    // an array of strings, as paths
  Record,      // an object read by the reader registered for `record`
  RecordList,  // an array whose items are read by the reader registered for `record`
};

enum class Mode { Sync, Async };

// What the command layer establishes about the caller before the work: nothing, a signer
// identity, an identity whose role is exactly "admin", or one whose role may release.
enum class Check { None, Identity, Admin, Release };

struct Param {
  std::string_view key;
  Kind kind;
  bool optional = false;
  std::string_view record = {};  // the record type's name for Record and RecordList
};

struct CommandSpec {
  std::string_view name;
  std::vector<Param> params;
  bool handle;  // receives the application handle (never sent by the page)
  Mode mode;
  Check check;
  int owner;  // owning subsystem, 1 to 9
  // The answer's type as the interface names it (ui/src/lib/types/wire.ts): the typed client
  // generated from this table reads it, the back end never does.
  std::string_view answer;
};

// All 97 commands in their fixed order.
const std::vector<CommandSpec>& command_table();

// The command with exactly this name (bytes, case and length), or nullptr. Allocates nothing.
const CommandSpec* find_command(std::string_view name) noexcept;

// Position of a command in the table (0 to 96).
std::size_t command_index(const CommandSpec& spec) noexcept;

// The key whose repository the caller check looks at: "repoPath", or "path" where the command
// names its repository folder so.
std::string_view caller_repo_key(const CommandSpec& spec) noexcept;

}  // namespace pexa::cmd
