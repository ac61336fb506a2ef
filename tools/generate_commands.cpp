// Writes the interface's typed command client (ui/src/lib/generated/commands.ts) from the command
// table: each command's name, the arguments the page sends with their types, and its answer's type.
// The table is the one list of commands, so a renamed command or argument stops type-checking in
// the interface instead of failing for a user.
//
// With "errors" it writes the codes each command may reject with instead
// (ui/src/lib/generated/commandErrors.ts), so that a store's branch on a code the command never
// answers stops type-checking too.
//
// Usage: pexa_generate_commands [errors] <output file>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "commands/table.h"
#include "type_names.h"

namespace {

using pexa::cmd::Kind;

std::string ts_type(const pexa::cmd::Param& p) {
  switch (p.kind) {
    case Kind::Text:
    case Kind::Path:
      return "string";
    case Kind::Integer:
      return "number";
    case Kind::Bool:
      return "boolean";
    case Kind::TextList:
    case Kind::PathList:
      return "string[]";
    case Kind::Record:
      return std::string(p.record);
    case Kind::RecordList:
      return std::string(p.record) + "[]";
  }
  return "never";
}

// What the generated file imports from the wire types.
void collect_type_names(std::string_view type, std::set<std::string>& names) {
  for (const std::string& name : pexa::tools::type_names(type)) names.insert(name);
}

bool write_file(const char* path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) {
    std::cerr << "generate_commands: cannot write " << path << "\n";
    return false;
  }
  return true;
}

int write_errors(const char* path) {
  const auto& table = pexa::cmd::command_table();
  if (pexa::cmd::command_errors_entries() != table.size()) {
    std::cerr << "generate_commands: the list of each command's codes names a command the table lacks\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Generated from the command table (app/src/commands/table.cpp) by tools/generate_commands.cpp;\n"
         "// do not edit. After changing the table: cmake --build <build folder> --target "
         "refresh_command_errors_ts\n"
         "import type { CommandName } from './commands'\n"
         "import type { ErrorCode } from './errorCodes'\n\n"
         "// Every code each command may reject with: its own work's, its caller check's and the\n"
         "// dispatcher's.\n"
         "export const COMMAND_ERROR_CODES = {\n";
  for (const auto& spec : table) {
    if (!pexa::cmd::command_errors_listed(spec)) {
      std::cerr << "generate_commands: the command " << spec.name << " has no list of codes\n";
      return 1;
    }
    std::string line = "  " + std::string(spec.name) + ": [";
    bool first = true;
    for (const auto& code : pexa::cmd::command_errors(spec)) {
      const std::string item = std::string(first ? "" : ", ") + "'" + std::string(code.code()) + "'";
      // Lines kept short enough to read: the codes wrap, indented under the name.
      if (line.size() + item.size() > 110) {
        out << line << (first ? "" : ",") << "\n";
        line = "    '" + std::string(code.code()) + "'";
      } else {
        line += item;
      }
      first = false;
    }
    out << line << "],\n";
  }
  out << "} as const satisfies Record<CommandName, readonly ErrorCode[]>\n\n"
         "// The codes the command N may reject with.\n"
         "export type ErrorCodeOf<N extends CommandName> = (typeof COMMAND_ERROR_CODES)[N][number]\n";
  return write_file(path, out.str()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "errors") return write_errors(argv[2]);
  if (argc != 2) {
    std::cerr << "usage: pexa_generate_commands [errors] <output file>\n";
    return 2;
  }
  const auto& table = pexa::cmd::command_table();
  std::set<std::string> imports;
  std::ostringstream body;
  for (const auto& spec : table) {
    if (spec.answer.empty()) {
      std::cerr << "generate_commands: the command " << spec.name << " names no answer type\n";
      return 1;
    }
    collect_type_names(spec.answer, imports);
    body << "  " << spec.name << ": {\n    args: ";
    if (spec.params.empty()) {
      body << "Record<string, never>";
    } else {
      body << "{";
      for (const auto& p : spec.params) {
        const std::string type = ts_type(p);
        collect_type_names(type, imports);
        body << " " << p.key << (p.optional ? "?: " : ": ") << type << (p.optional ? " | null" : "") << ";";
      }
      body << " }";
    }
    body << "\n    answer: " << spec.answer << "\n  }\n";
  }

  std::ostringstream out;
  out << "// Generated from the command table (app/src/commands/table.cpp) by tools/generate_commands.cpp;\n"
         "// do not edit. After changing the table: cmake --build <build folder> --target "
         "refresh_commands_ts\n";
  out << "import type {\n";
  for (const auto& name : imports) out << "  " << name << ",\n";
  out << "} from '../types/wire'\n\n";
  out << "// Every command the page may call: the arguments it sends and the answer it receives.\n";
  out << "export interface Commands {\n" << body.str() << "}\n\n";
  out << "export type CommandName = keyof Commands\n";

  return write_file(argv[1], out.str()) ? 0 : 1;
}
