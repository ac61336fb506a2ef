// The command table: the 99 commands the page may call, as data. For each: the exact name, the
// argument keys with their kinds in decoding order, whether the command takes the application
// handle, where it runs (sync: on the calling thread; async: as a runtime task), the caller
// check made before its work, the binding file that owns it and the type of its answer.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/rejections.h"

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

// The binding file that holds a command's handler, one per feature, each file within one subsystem
// of the application: Owner::Search is commands/search_commands.cpp (binding_file), in subsystem 2
// (subsystem). A test holds every command's registration to the file its owner names.
enum class Owner {
  App,               // 1 shell: version, locale, the remembered repository
  Import,            // 1 the files picked for an import
  Document,          // 2 document store: reading documents
  Numbering,         // 2 the next document number
  Template,          // 2 the starter templates
  Search,            // 2 document search
  Asset,             // 2 images and attachments
  Repository,        // 3 version control: opening a repository, switching drafts
  RemoteDraft,       // 3 drafts that exist only on the company remote
  Remote,            // 3 the company remote and synchronisation
  Signing,           // 4 signing: signers, identities, governance changes
  Approval,          // 4 approvals
  Verification,      // 4 verifying a release
  Authoring,         // 5 authoring: creating, saving and retiring documents, drafts
  Release,           // 5 releasing a draft
  History,           // 5 versions and releases
  Review,            // 5 what a draft changes
  Comment,           // 5 comments
  Action,            // 5 action items
  ImportDocument,    // 5 converting and adopting imported documents
  Company,           // 6 company settings
  Audit,             // 6 audits, corrective actions and management reviews
  Readiness,         // 6 readiness
  Knowledge,         // 6 the standard's explanation pages
  Export,            // 7 document export
  Account,           // 8 accounts: sign-in, status, company registration
  Passkey,           // 8 passkeys
  Domain,            // 8 company domains
  Join,              // 8 joining a company
  Offboard,          // 8 offboarding
  Membership,        // 8 members and invitations
  SharedCredential,  // 8 the shared repository credential
  Provider,          // 9 repository host: the GitLab connection
  Protection,        // 9 the protection of the released branch
  Oauth,             // 9 the GitLab sign-in in the browser
  TeamToken,         // 9 team tokens
};

// The file below app/src, e.g. "commands/search_commands.cpp".
std::string_view binding_file(Owner owner) noexcept;
// The owning subsystem, 1 to 9: 1 shell, 2 document store and formats, 3 version control and
// synchronisation, 4 signing and approvals, 5 authoring workflow, 6 company settings and
// compliance status, 7 document export, 8 service accounts and company membership, 9 repository
// host connection.
int subsystem(Owner owner) noexcept;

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
  Owner owner;
  // The answer's type as the interface names it (ui/src/lib/types/wire.ts): the typed client
  // generated from this table reads it, the back end never does.
  std::string_view answer;
};

// All 99 commands in their fixed order.
const std::vector<CommandSpec>& command_table();

// The command with exactly this name (bytes, case and length), or nullptr. Allocates nothing.
const CommandSpec* find_command(std::string_view name) noexcept;

// Position of a command in the table (0 to 96).
std::size_t command_index(const CommandSpec& spec) noexcept;

// Every code a command may reject with, in the order of the table of codes: those its own work can
// answer, those of its caller check (no_identity, cannot_manage, cannot_release and what reading
// the trust list can fail with), and the dispatcher's, common to all (an argument that does not
// read, a command without a handler, a failure that names no code). The interface's type of each
// command's codes is generated from it. A code another service sends as it stands
// ("backend_status_503") is none of these: the interface sees it as "unknown".
const std::vector<RejectionKind>& command_errors(const CommandSpec& spec);
// Whether the command's own codes are listed, and how many commands the list names: a list that
// misses a command or names one the table lacks is refused by the generator and the tests.
bool command_errors_listed(const CommandSpec& spec);
std::size_t command_errors_entries();

// The key whose repository the caller check looks at: "repoPath", or "path" where the command
// names its repository folder so.
std::string_view caller_repo_key(const CommandSpec& spec) noexcept;

}  // namespace pexa::cmd
