#include "commands/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "commands/binding.h"

using namespace pexa::cmd;

namespace {

// The command list as the interface relies on it, written independently of the table:
// "name|key: kind, …|handle|mode|check|owner".
// NOLINTBEGIN(bugprone-suspicious-missing-comma): the long rows are split over two lines on purpose
const char* const kExpected[] = {
    "core_version||-|sync|-|1",
    "connected_repo||yes|sync|-|1",
    "app_locale||yes|sync|-|1",
    "set_app_locale|locale: text|yes|sync|-|1",
    "open_repository|path: path|yes|sync|-|3",
    "next_doc_id|path: path, docType: text|-|sync|-|2",
    "new_document|path: path, docType: text, title: text, created: text, supersedes: text?, template: text?, "
    "locale: text, facts: RecordFacts?|yes|async|identity|5",
    "list_templates|locale: text|-|sync|-|2",
    "switch_branch|path: path, branch: text|-|async|-|3",
    "open_document|path: path|-|async|-|2",
    "verify_document|path: path|-|sync|-|4",
    "read_body|path: path|-|async|-|2",
    "render_markdown|markdown: text|-|async|-|2",
    "save_document|repoPath: path, docPath: path, body: text, addresses: list of text, process: text?, "
    "facts: RecordFacts?, baseCommit: text?|yes|async|identity|5",
    "diff_document|repoPath: path, docPath: path|-|sync|-|5",
    "compare_draft_sides|repoPath: path, docId: text|-|sync|-|5",
    "release_document|repoPath: path, docPath: path, releasedOn: text, signedAt: integer, changeNote: "
    "text?|yes|async|release|5",
    "approve_document|repoPath: path, docPath: path, signedAt: integer|yes|async|identity|4",
    "approval_status|repoPath: path, docPath: path|yes|sync|-|4",
    "open_remote_draft|repoPath: path, docId: text|-|sync|-|3",
    "adopt_remote_draft|repoPath: path, docId: text|-|async|-|3",
    "keep_remote_version|repoPath: path, docId: text|yes|async|identity|3",
    "keep_local_version|repoPath: path, docId: text|yes|async|identity|3",
    "discard_remote_draft|repoPath: path, docId: text|-|async|-|3",
    "send_draft_again|repoPath: path, docId: text|-|async|-|3",
    "start_new_version|repoPath: path, docPath: path, bump: text, created: text|yes|async|identity|5",
    "retire_document|repoPath: path, docPath: path, reason: text, created: text|yes|async|identity|5",
    "version_history|repoPath: path, docId: text|-|sync|-|5",
    "set_aside_versions|repoPath: path, docId: text|-|sync|-|5",
    "open_released_version|repoPath: path, docId: text, version: text|-|sync|-|2",
    "my_identity|repoPath: path|yes|sync|-|4",
    "list_signers|repoPath: path|-|sync|-|4",
    "setup_identity|repoPath: path, name: text|yes|async|-|4",
    "set_signer_role|repoPath: path, publicKey: text, role: text|yes|async|admin|4",
    "governance_changes|repoPath: path|-|sync|-|4",
    "accept_governance_changes|repoPath: path|yes|async|admin|4",
    "confirm_signer_role|repoPath: path, publicKey: text|yes|async|admin|4",
    "pin_trust_root|repoPath: path, commit: text|-|async|-|4",
    "connect_remote|repoPath: path, url: text, username: text, token: text|yes|async|admin|3",
    "remote_status|repoPath: path|yes|sync|-|3",
    "sync_now|repoPath: path|-|async|-|3",
    "disconnect_remote|repoPath: path|yes|async|admin|3",
    "restore_company_main|repoPath: path|-|async|admin|3",
    "keep_company_main|repoPath: path, created: text|yes|async|admin|3",
    "readiness|repoPath: path, today: text, locale: text|-|sync|-|6",
    "knowledge_overview|locale: text|-|sync|-|6",
    "knowledge_page|id: text, locale: text|-|sync|-|6",
    "management_review_status|repoPath: path, today: text|-|sync|-|6",
    "release_activity|repoPath: path|-|sync|-|5",
    "audit_capa_status|repoPath: path, today: text|-|sync|-|6",
    "list_actions|repoPath: path|-|sync|-|5",
    "search_documents|repoPath: path, query: text, locale: text?|-|sync|-|2",
    "diagram_sources|docPath: path|-|sync|-|7",
    "export_pdf|docPath: path, strings: ExportStrings, diagrams: list of text, fileName: text|yes|async|-|7",
    "open_exported_pdf||-|async|-|7",
    "show_exported_folder||-|async|-|7",
    "ingest_asset|repoPath: path|yes|async|identity|2",
    "pick_import_files||yes|async|-|1",
    "stat_import_files|paths: list of paths|-|async|-|1",
    "read_import_file|path: path|-|async|-|1",
    "convert_document|repoPath: path, source: path, docType: text, title: text, legacyId: text?, supersedes: "
    "text?, created: text, body: text, hint: text, images: list of ConvertImagePayload|yes|async|identity|5",
    "adopt_document|repoPath: path, source: path, docType: text, title: text, legacyId: text?, created: "
    "text, body: text|yes|async|identity|5",
    "open_asset|repoPath: path, reference: text|-|async|-|2",
    "list_comments|repoPath: path|-|sync|-|5",
    "add_comment|repoPath: path, docId: text, kind: text, text: text, created: text|-|async|-|5",
    "triage_comment|repoPath: path, file: text, status: text, note: text?, resolutionRef: text?, today: "
    "text|-|async|-|5",
    "abandon_draft|repoPath: path, docId: text|-|async|-|5",
    "renumber_draft|repoPath: path, docId: text|yes|async|identity|5",
    "read_company|repoPath: path|-|sync|-|6",
    "start_quality_system|path: path, name: text|yes|async|-|6",
    "save_company|repoPath: path, settings: CompanySettings|yes|async|admin|6",
    "set_exclusion|repoPath: path, clause: text, justification: text, decidedOn: text|yes|async|admin|6",
    "clear_exclusion|repoPath: path, clause: text|yes|async|admin|6",
    "start_domain_verification|repoPath: path, domain: text|yes|async|admin|8",
    "verify_domain|repoPath: path, domain: text, verifiedOn: text|yes|async|admin|8",
    "protect_main|repoPath: path|yes|async|admin|9",
    "protection_status|repoPath: path|-|async|-|9",
    "rotate_team_token|repoPath: path|yes|async|admin|9",
    "create_team_token|repoPath: path|yes|async|admin|9",
    "disconnect_provider|repoPath: path|-|async|-|9",
    "connect_gitlab_pat|repoPath: path, token: text|yes|async|admin|9",
    "connect_gitlab|repoPath: path, locale: text|yes|async|admin|9",
    "provider_status|repoPath: path|-|async|-|9",
    "offboard_wipe|repoPath: path|yes|async|-|8",
    "join_company|today: text|yes|async|-|8",
    "join_verify_code|email: text, code: text|-|async|-|8",
    "join_request_code|email: text, locale: text|-|async|-|8",
    "remove_passkey|repoPath: path, credentialId: text|-|async|-|8",
    "account_credentials|repoPath: path|-|async|-|8",
    "remove_shared_credential|repoPath: path|yes|async|admin|8",
    "shared_credential_status|repoPath: path|-|async|-|8",
    "store_shared_credential|repoPath: path, url: text, username: text, secret: text|yes|async|admin|8",
    "offboard_account|repoPath: path, accountId: text?, email: text, name: text, effective: text, forCause: "
    "bool|yes|async|admin|8",
    "list_members|repoPath: path|-|async|-|8",
    "cancel_invite|repoPath: path, inviteId: text|-|async|-|8",
    "list_invites|repoPath: path|-|async|-|8",
    "invite_member|repoPath: path, name: text, email: text, role: text, locale: text|yes|async|admin|8",
    "account_sign_out|repoPath: path|-|async|-|8",
    "attest_identity|repoPath: path|-|async|-|8",
    "begin_passkey_registration|repoPath: path, locale: text|-|async|-|8",
    "begin_passkey_signin|repoPath: path, locale: text|yes|async|identity|8",
    "verify_login_code|repoPath: path, email: text, code: text|yes|async|identity|8",
    "request_login_code|repoPath: path, email: text, locale: text|-|async|-|8",
    "enable_accounts|repoPath: path, email: text, locale: text|yes|async|admin|8",
    "accounts_status|repoPath: path|-|async|-|8",
};
// NOLINTEND(bugprone-suspicious-missing-comma)

std::string kind_text(const Param& p) {
  std::string k;
  switch (p.kind) {
    case Kind::Text:
      k = "text";
      break;
    case Kind::Path:
      k = "path";
      break;
    case Kind::Integer:
      k = "integer";
      break;
    case Kind::Bool:
      k = "bool";
      break;
    case Kind::TextList:
      k = "list of text";
      break;
    case Kind::PathList:
      k = "list of paths";
      break;
    case Kind::Record:
      k = std::string(p.record);
      break;
    case Kind::RecordList:
      k = "list of " + std::string(p.record);
      break;
  }
  return k + (p.optional ? "?" : "");
}

std::string row(const CommandSpec& c) {
  std::string args;
  for (const Param& p : c.params) {
    if (!args.empty()) args += ", ";
    args += std::string(p.key) + ": " + kind_text(p);
  }
  static const std::map<Check, std::string> checks = {{Check::None, "-"},
                                                      {Check::Identity, "identity"},
                                                      {Check::Admin, "admin"},
                                                      {Check::Release, "release"}};
  return std::string(c.name) + "|" + args + "|" + (c.handle ? "yes" : "-") + "|" +
         (c.mode == Mode::Sync ? "sync" : "async") + "|" + checks.at(c.check) + "|" +
         std::to_string(subsystem(c.owner));
}

TEST(CommandTable, MatchesTheCommandListRowByRow) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), std::size(kExpected));
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(row(table[i]), kExpected[i]) << "row " << i;
}

TEST(CommandTable, Counts) {
  int sync = 0, identity = 0, admin = 0, release = 0;
  std::map<int, std::pair<int, int>> by_owner;  // owner -> (sync, async)
  std::set<std::string_view> names;
  for (const CommandSpec& c : command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    sync += c.mode == Mode::Sync;
    identity += c.check == Check::Identity;
    admin += c.check == Check::Admin;
    release += c.check == Check::Release;
    (c.mode == Mode::Sync ? by_owner[subsystem(c.owner)].first : by_owner[subsystem(c.owner)].second)++;
  }
  EXPECT_EQ(names.size(), 105u);
  // Every writer is asynchronous: it may wait for the repository's lock.
  EXPECT_EQ(sync, 30);
  EXPECT_EQ(105 - sync, 75);
  EXPECT_EQ(identity, 13);
  EXPECT_EQ(admin, 22);
  EXPECT_EQ(release, 1);
  std::map<int, std::pair<int, int>> want = {{1, {4, 3}}, {2, {4, 5}},  {3, {3, 11}},
                                             {4, {5, 6}}, {5, {7, 11}}, {6, {6, 4}},
                                             {7, {1, 3}}, {8, {0, 24}}, {9, {0, 8}}};
  EXPECT_EQ(by_owner, want);
}

// A newcomer finds a command's handler in the file its owner names, and no owner names a file that
// binds nothing.
TEST(CommandTable, EachCommandIsBoundInTheFileItsOwnerNames) {
  struct Recorder : Binder {
    std::string_view file;
    std::map<std::string, std::string, std::less<>> bound_in;  // command -> file
    void command(std::string_view name, Handler) override { bound_in.emplace(name, file); }
    void record(std::string_view, RecordReader) override {}
  } recorder;
  for (const Registration& r : registrations()) {
    recorder.file = r.file;
    r.bind(recorder);
  }
  std::set<Owner> owners;
  for (const CommandSpec& c : command_table()) {
    owners.insert(c.owner);
    auto it = recorder.bound_in.find(c.name);
    ASSERT_NE(it, recorder.bound_in.end()) << c.name << " is bound nowhere";
    EXPECT_TRUE(it->second.ends_with("/" + std::string(binding_file(c.owner))))
        << c.name << " is bound in " << it->second << ", its owner names " << binding_file(c.owner);
  }
  EXPECT_EQ(owners.size(), static_cast<std::size_t>(Owner::TeamToken) + 1);
}

TEST(CommandTable, KeysAreCamelCaseAndUniquePerCommand) {
  for (const CommandSpec& c : command_table()) {
    std::set<std::string_view> keys;
    for (const Param& p : c.params) {
      EXPECT_TRUE(keys.insert(p.key).second) << c.name << " " << p.key;
      EXPECT_EQ(p.key.find('_'), std::string_view::npos) << c.name << " " << p.key;
      EXPECT_TRUE(p.key[0] >= 'a' && p.key[0] <= 'z') << p.key;
      EXPECT_EQ(p.record.empty(), p.kind != Kind::Record && p.kind != Kind::RecordList) << c.name;
    }
    // Every checked command names the repository the check looks at.
    if (c.check != Check::None) {
      EXPECT_TRUE(keys.count(caller_repo_key(c))) << c.name;
    }
  }
}

TEST(CommandTable, LookupIsExact) {
  for (const CommandSpec& c : command_table()) {
    EXPECT_EQ(find_command(c.name), &c);
    EXPECT_GE(c.name.size(), 8u);
    EXPECT_LE(c.name.size(), 26u);
    EXPECT_NE(c.name.size(), 22u);
    std::string shorter(c.name.substr(0, c.name.size() - 1));
    EXPECT_EQ(find_command(shorter), nullptr) << shorter;
    std::string upper(c.name);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(find_command(upper), nullptr);
    EXPECT_EQ(find_command(std::string(c.name) + " "), nullptr);
  }
  EXPECT_EQ(command_index(*find_command("core_version")), 0u);
  EXPECT_EQ(command_index(*find_command("accounts_status")), 104u);
  EXPECT_EQ(find_command(std::string(1000, 'a')), nullptr);
}

}  // namespace

// The codes of each command: listed for every command and only for those, in the table's order of
// codes without repeats, each holding what every command may answer and what its caller check
// may, and the refusals that commands are known to answer.
TEST(CommandTable, ListsTheCodesOfEachCommand) {
  const auto& table = command_table();
  EXPECT_EQ(command_errors_entries(), table.size());
  const auto has = [](const CommandSpec& spec, RejectionKind code) {
    const auto& codes = command_errors(spec);
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  for (const CommandSpec& spec : table) {
    SCOPED_TRACE(std::string(spec.name));
    EXPECT_TRUE(command_errors_listed(spec));
    std::set<std::string_view> seen;
    for (const RejectionKind& code : command_errors(spec))
      EXPECT_TRUE(seen.insert(code.code()).second) << code.code();
    for (RejectionCode common :
         {RejectionCode::InvalidArguments, RejectionCode::NotAvailable, RejectionCode::CommandFailed})
      EXPECT_TRUE(has(spec, common));
    EXPECT_EQ(has(spec, RejectionCode::NoIdentity),
              spec.check != Check::None || spec.name == "triage_comment" || spec.name == "invite_member");
    EXPECT_EQ(has(spec, RejectionCode::CannotManage),
              spec.check == Check::Admin || spec.name == "invite_member");
    EXPECT_EQ(has(spec, pexa::ErrorKind::CannotRelease), spec.check == Check::Release);
  }
  struct Known {
    std::string_view command;
    RejectionKind code;
  };
  for (const Known& k : std::vector<Known>{
           {"save_document", pexa::ErrorKind::DraftChangedMeanwhile},
           {"save_document", pexa::ErrorKind::DiskFull},
           {"release_document", pexa::ErrorKind::GuidanceRemains},
           {"open_released_version", pexa::ErrorKind::NotReleased},
           {"open_remote_draft", pexa::ErrorKind::NotADraft},
           {"read_import_file", pexa::ErrorKind::ReadFailed},
           {"sync_now", RejectionCode::AccountDeactivated},
           {"join_verify_code", RejectionCode::CodeInvalid},
           {"protection_status", pexa::ErrorKind::NoRemote},
           {"list_members", RejectionCode::Unauthorized},
           {"export_pdf", pexa::ErrorKind::ReleaseUnverified},
       }) {
    const CommandSpec* spec = find_command(k.command);
    ASSERT_NE(spec, nullptr) << k.command;
    EXPECT_TRUE(has(*spec, k.code)) << k.command << " " << k.code.code();
  }
  const CommandSpec* version = find_command("core_version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(command_errors(*version).size(), 3u);
}
