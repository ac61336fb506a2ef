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
#include "platform/page_calls.h"

namespace pexa::cmd {

// Reply, Respond, Payload and wire_text: platform/page_calls.h.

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

#ifdef PEXA_TEST_BUILD
// Test builds only: swap the handler of a table command (or the reader of a record type) and
// get the previous one back, so tests can drive commands whose owners are not built yet.
Handler replace_handler_for_testing(std::string_view name, Handler handler);
RecordReader replace_record_reader_for_testing(std::string_view type_name, RecordReader reader);
#endif

}  // namespace pexa::cmd
